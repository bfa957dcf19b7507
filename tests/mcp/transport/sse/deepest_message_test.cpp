// Built and run only without sanitizers: the test holds the service to the
// stack its threads get in the shipped build, and instrumented frames are
// several times larger.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "mcp/transport/harness.hpp"

namespace orvik::mcp {
namespace {

using namespace sse_test;

TEST(SseTransportStackTest, TheDeepestMessageIsAnsweredWhateverTheDefaultThreadStack) {
  // Threads made without a stack size get 256 KiB from here on: far less than
  // reading, converting, echoing or freeing the deepest accepted value would
  // take if any of them recursed once per nesting level.
  pthread_attr_t saved;
  pthread_attr_t small;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 256 * 1024);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  {
    Harness h;
    Stream s = openStream(h.port());
    const std::string deepest = std::string(9999, '[') + std::string(9999, ']');
    // As deep as the depth limit allows a few levels down the message.
    const std::string deepArray = std::string(9990, '[') + std::string(9990, ']');
    const std::string deepObject = [] {
      std::string o;
      for (int i = 0; i < 9990; ++i) o += R"({"k":)";
      o += "1";
      for (int i = 0; i < 9990; ++i) o += "}";
      return o;
    }();
    struct Case {
      std::string message;
      int status;
    };
    const Case cases[] = {
        // echoed as the id
        {R"({"jsonrpc":"2.0","method":"ping","id":)" + deepest + "}", 202},
        // converted and freed as tool arguments, a progress token, capabilities
        {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"big","arguments":{"a":)" + deepObject +
             "}}}",
         202},
        {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"big","_meta":{"progressToken":)" +
             deepArray + "}}}",
         202},
        {R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
         R"("capabilities":{"experimental":{"x":)" +
             deepObject + "}}}}",
         202},
        // read as a notification's params, and a duplicate member replacing one
        {R"({"jsonrpc":"2.0","method":"notifications/x","params":{"a":)" + deepArray + "}}", 202},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"big","arguments":{"a":)" + deepArray +
             R"(,"a":1}}})",
         202},
    };
    for (int round = 0; round < 2; ++round) {  // on each I/O thread, whichever takes it
      for (const auto& c : cases) {
        RawResponse r = exchange(h.port(), postRequest(s.id, c.message));
        EXPECT_EQ(r.status, c.status) << c.message.substr(0, 80);
        EXPECT_EQ(r.body.find(R"("error")"), std::string::npos) << r.body.substr(0, 200);
      }
    }
    RawResponse r = exchange(h.port(), postRequest(s.id, R"({"jsonrpc":"2.0","method":"ping","id":)" + deepest + "}"));
    EXPECT_EQ(r.body, pong(deepest) + "\n");
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&small);
  pthread_attr_destroy(&saved);
}

}  // namespace
}  // namespace orvik::mcp
