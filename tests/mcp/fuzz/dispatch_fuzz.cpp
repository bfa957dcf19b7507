// libFuzzer entry point: dispatch must answer any bytes without crashing, and
// every answer must itself be one well-formed JSON value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mcp/json_reader.hpp"
#include "mcp/protocol_server.hpp"

namespace {

orvik::mcp::ProtocolServer& server() {
  static orvik::mcp::ProtocolServer s("fuzz", "0");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = [] {
    using namespace orvik::mcp;
    ToolDefinition def("echo", withDescription("echo"), withString("text", required()));
    server().registerTools({ToolEntry{def, [](const orvik::Context&, const ToolCall& call) {
                                        return ToolReply{ToolResult{{TextItem{"text", call.name}}}, {}};
                                      }}});
    return true;
  }();
  (void)registered;
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  const auto reply = server().dispatch(orvik::Context::background(), message);
  if (reply && !orvik::mcp::parseJson(*reply)) std::abort();
  return 0;
}
