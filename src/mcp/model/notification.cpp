/*
 * Writes a notification as one JSON-RPC message; a NaN or infinity among its params makes the
 * result an error.
 */
#include "mcp/model/notification.hpp"

#include "mcp/model/json_writer.hpp"
#include "mcp/model/jsonrpc.hpp"

namespace orvik::mcp {

Result<std::string> writeNotification(const Notification& n) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("method").string(n.method);
  w.key("params").value(n.params);
  w.endObject();
  return std::move(w).take();
}

}  // namespace orvik::mcp
