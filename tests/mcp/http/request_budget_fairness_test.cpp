// The request budget under one address's attack: hundreds of connections
// that declare a body (by length or chunked) and send none or most of it,
// reopened whenever they are closed. Another address must keep being served.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using http_test::TestServer;
using testing::HttpTestClient;

constexpr std::size_t kAttackers = 512;
constexpr const char* kAttacker = "127.0.0.1";
constexpr const char* kVictim = "127.0.0.2";

// Raises the soft descriptor limit as far as the attack needs (both ends of
// every connection are in this process); the count the limit allows.
std::size_t connectionsAllowed(std::size_t wanted) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return wanted / 4;
  const rlim_t need = 2 * wanted + 256;
  if (lim.rlim_cur < need) {
    lim.rlim_cur = std::min<rlim_t>(need, lim.rlim_max);
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
    (void)::getrlimit(RLIMIT_NOFILE, &lim);
  }
  return std::min<std::size_t>(wanted, (lim.rlim_cur - 256) / 2);
}

// `count` connections from `from`, each sending `bytes` and then nothing;
// one that the server closes (or answers) is opened again after 20 ms.
class Attack {
 public:
  Attack(std::uint16_t port, std::string bytes, std::size_t count, const char* from = kAttacker)
      : port_(port), bytes_(std::move(bytes)), from_(from) {
    for (std::size_t i = 0; i < count; ++i) open(std::make_shared<tcp::socket>(ioc_));
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~Attack() {
    stopping_ = true;
    ioc_.stop();
    thread_.join();
  }
  std::size_t opened() const { return opened_; }
  // Connections that have sent their bytes, counting reopened ones again.
  std::size_t sent() const { return sent_; }

 private:
  void open(std::shared_ptr<tcp::socket> socket) {
    if (stopping_) return;
    boost::system::error_code ec;
    socket->open(tcp::v4(), ec);
    if (!ec) socket->bind({asio::ip::make_address(from_), 0}, ec);
    if (ec) return reopenLater(socket);
    socket->async_connect({asio::ip::make_address("127.0.0.1"), port_}, [this, socket](auto error) {
      if (error) return reopenLater(socket);
      ++opened_;
      asio::async_write(*socket, asio::buffer(bytes_), [this, socket](auto error, std::size_t) {
        if (!error) ++sent_;
        waitForEnd(socket);
      });
    });
  }
  void waitForEnd(std::shared_ptr<tcp::socket> socket) {
    auto scratch = std::make_shared<std::array<char, 4096>>();
    socket->async_read_some(asio::buffer(*scratch), [this, socket, scratch](auto error, std::size_t) {
      if (!error) return waitForEnd(socket);  // a reply: wait for the close
      reopenLater(socket);
    });
  }
  void reopenLater(std::shared_ptr<tcp::socket> socket) {
    boost::system::error_code ignored;
    socket->close(ignored);
    auto timer = std::make_shared<asio::steady_timer>(ioc_, 20ms);
    timer->async_wait([this, timer](auto) { open(std::make_shared<tcp::socket>(ioc_)); });
  }

  asio::io_context ioc_;
  const std::uint16_t port_;
  const std::string bytes_;
  const char* const from_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> opened_{0};
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// The share of `requests` POSTs from kVictim, one per connection, each with
// a body of `bodyBytes` (a ping without them), that were served.
double victimSuccess(std::uint16_t port, int requests, std::size_t bodyBytes = 0) {
  int served = 0;
  const std::string body = bodyBytes > 0 ? std::string(bodyBytes, ' ') : R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (int i = 0; i < requests; ++i) {
    try {
      HttpTestClient client(port, 0, kVictim);
      client.send("POST /work HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body);
      if (client.readResponse().status == 200) ++served;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return static_cast<double>(served) / requests;
}

TEST(RequestBudgetFairnessTest, OneAddressHoldingBodiesOpenLeavesAnotherServed) {
  const std::size_t attackers = connectionsAllowed(kAttackers);
  ASSERT_GE(attackers, 64u) << "too few descriptors for the attack";
  const std::string head = "POST /upload HTTP/1.1\r\nHost: x\r\n";
  struct Case {
    std::string name;
    std::string bytes;
  };
  const Case cases[] = {
      {"64 KiB declared, none sent", head + "Content-Length: 65536\r\n\r\n"},
      {"chunked, nothing sent", head + "Transfer-Encoding: chunked\r\n\r\n"},
      {"64 KiB declared, all but a byte sent", head + "Content-Length: 65536\r\n\r\n" + std::string(65535, ' ')},
      {"chunked, 60 KiB sent", head + "Transfer-Encoding: chunked\r\n\r\nF000\r\n" + std::string(0xF000, ' ') + "\r\n"},
  };
  for (const auto& c : cases) {
    ConnectionRules rules;
    rules.limits.requestBytes = 2 * 1024 * 1024;  // 32 bodies of the limit
    rules.limits.body = 1s;                       // the attack reopens after each
    HttpServerOptions options;
    options.caps = {.total = 4096, .perAddress = 3072};
    TestServer server(std::move(rules), options);
    Attack attack(server.port(), c.bytes, attackers);
    // Every attacking connection has been opened and has sent its part.
    ASSERT_TRUE(testsupport::waitFor([&] { return attack.sent() >= attackers; }, 30s)) << c.name;
    const double success = victimSuccess(server.port(), 100);
    std::cout << "[ figure   ] " << c.name << ": " << attackers << " connections from " << kAttacker << " ("
              << attack.opened() << " opened), requests from " << kVictim << " served: " << success * 100 << " %, "
              << server.handler().budget().used() << " bytes of the budget held at the end\n";
    EXPECT_GE(success, 0.9) << c.name;
  }
}

TEST(RequestBudgetFairnessTest, ManyAddressesEachWithinItsShareLeaveAnotherServed) {
  // Seven addresses could hold seven quarters of the budget: together they
  // fill it down to the reserve kept for addresses that hold little.
  ConnectionRules rules;
  rules.limits.requestBytes = 2 * 1024 * 1024;
  TestServer server(std::move(rules));
  const std::string almostWholeBody =
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n" + std::string(65535, ' ');
  const char* addresses[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14",
                             "127.0.0.15", "127.0.0.16", "127.0.0.17"};
  std::vector<std::unique_ptr<Attack>> attacks;
  for (const char* from : addresses)
    attacks.push_back(std::make_unique<Attack>(server.port(), almostWholeBody, 12, from));
  // Every address has sent its bodies: the budget is as full as they can
  // make it.
  ByteBudget& budget = server.handler().budget();
  const std::size_t reserve = budget.limit() / ByteBudget::kReserveDivisor;
  ASSERT_TRUE(testsupport::waitFor([&] { return budget.used() + reserve + 256 * 1024 >= budget.limit(); }, 10s));
  // An ordinary request of a few KiB, more than the busy addresses leave.
  const double success = victimSuccess(server.port(), 20, 8 * 1024);
  std::cout << "[ figure   ] 7 addresses x 12 held bodies: requests from " << kVictim << " served: " << success * 100
            << " %, " << budget.used() << " of " << budget.limit() << " bytes held\n";
  EXPECT_EQ(success, 1.0);
}

}  // namespace
}  // namespace orvik::mcp
