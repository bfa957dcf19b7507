// A connection whose handler throws ends alone and is reported once.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp/http/connection.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/http/simple_handler.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

// Throws on "/boom", answers 200 otherwise.
class Throwing final : public http_test::SimpleHandler {
  // A coroutine, because its body has co_return: the exception does not leave the call itself but
  // comes out where the server awaits the result.
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest&, const RequestTarget& target,
                                            ReplyShape shape) override {
    if (target.path == "/boom") throw std::runtime_error("handler failed");
    co_return co_await conn.write(plainTextReply(boost::beast::http::status::ok, "fine", shape));
  }
};

TEST(ConnectionErrorTest, AConnectionThatThrowsIsReportedOnceAndOthersGoOn) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reports;
  HttpServerOptions options;
  // Called while the server runs on another thread, hence the mutex shared with the test. The view
  // is copied into a string, since its text need not outlive the call. What the lambda captures by
  // reference is declared before the server and so outlives it.
  options.onConnectionError = [&](std::string_view what) {
    std::lock_guard lock(mu);
    reports.emplace_back(what);
    cv.notify_all();
  };
  Throwing handler;
  auto server = HttpServer::listen("127.0.0.1:0", handler, options);
  ASSERT_TRUE(server.ok()) << server.error().message();
  // serve() blocks until stop(), so it needs a thread of its own while the test acts as the
  // client.
  std::thread serving([&] { (void)(*server)->serve(); });

  testing::HttpTestClient boom((*server)->port());
  boom.send("GET /boom HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    // The predicate is checked before waiting, so a report that came before this point is not
    // missed.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, testing::kDeadline, [&] { return !reports.empty(); }));
  }
  // Connected only after the report has arrived, so a 200 here shows that the server outlived the
  // failure.
  testing::HttpTestClient fine((*server)->port());
  fine.send("GET /fine HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(fine.readResponse().status, 200);

  (*server)->stop();
  serving.join();
  std::lock_guard lock(mu);
  // Compared after the join, so a second report of the same failure, or one from the good
  // connection or the stop, would make the list differ.
  EXPECT_EQ(reports, std::vector<std::string>{"handler failed"});
}

}  // namespace
}  // namespace orvik::mcp
