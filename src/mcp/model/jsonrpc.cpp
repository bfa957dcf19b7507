#include "mcp/model/jsonrpc.hpp"

#include "mcp/model/json_writer.hpp"

namespace orvik::mcp {

std::string writeErrorResponse(const boost::json::value& id, int code, std::string_view message) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("id").value(id);
  w.key("error").beginObject().key("code").integer(code).key("message").string(message).endObject();
  w.endObject();
  // Ids come from the reader and hold only finite numbers, so this cannot fail.
  return w.text();
}

}  // namespace orvik::mcp
