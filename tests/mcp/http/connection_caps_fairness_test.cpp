// The connection caps under a few addresses' event streams, which have no
// time limit: however they fill the caps, a new address is still served
// while the server holds descriptors.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;

struct Streams {
  std::vector<std::unique_ptr<HttpTestClient>> open;
  int refused = 0;  // 503, or closed before the request was read
};

// Opens up to `count` streams from `from`; the ones served stay open.
void openStreams(std::uint16_t port, const char* from, int count, Streams& out) {
  for (int i = 0; i < count; ++i) {
    try {
      auto client = std::make_unique<HttpTestClient>(port, 0, from);
      client->send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
      // A stream's head has no Content-Length: read alone; a refusal whole.
      if (client->readResponse().status == 200) {
        out.open.push_back(std::move(client));
        continue;
      }
    } catch (const std::exception&) {
    }
    ++out.refused;
  }
}

// Whether a new client from `from` is served a plain request.
bool served(std::uint16_t port, const char* from) {
  try {
    HttpTestClient client(port, 0, from);
    client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    return client.readResponse().status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

HttpServerOptions smallCaps() {
  HttpServerOptions options;
  options.caps = {.total = 64, .perAddress = 48};  // as the descriptor limit gives them: 16 kept for others
  return options;
}

TEST(ConnectionCapsFairnessTest, ThreeAddressesFillingTheCapsLeaveAFourthAndFifthServed) {
  TestServer server({}, smallCaps());
  Streams a, b, c;
  openStreams(server.port(), "127.0.0.3", 40, a);
  openStreams(server.port(), "127.0.0.4", 40, b);
  openStreams(server.port(), "127.0.0.5", 40, c);
  const std::size_t held = a.open.size() + b.open.size() + c.open.size();
  std::cout << "[ figure   ] streams held: " << a.open.size() << " + " << b.open.size() << " + " << c.open.size()
            << " of 64\n";
  EXPECT_LT(held, 64u);
  EXPECT_EQ(a.open.size(), 40u);  // the first is under its cap
  EXPECT_TRUE(served(server.port(), "127.0.0.6"));
  EXPECT_TRUE(served(server.port(), "127.0.0.7"));
  // The streams are still open and the newcomers' connections gone: room for
  // more newcomers.
  EXPECT_EQ(server.handler().streamsOpen(), held);
  EXPECT_TRUE(served(server.port(), "127.0.0.8"));
}

TEST(ConnectionCapsFairnessTest, TwoAddressesTakingEverythingThePerAddressCapAllowsDoNotLockOthersOut) {
  // As with a 1024-descriptor limit: 840 streams from one address and 120
  // from a second would take all 960 places.
  TestServer server({}, smallCaps());
  Streams a, b;
  openStreams(server.port(), "127.0.0.3", 48, a);
  openStreams(server.port(), "127.0.0.4", 16, b);
  EXPECT_EQ(a.open.size(), 48u);
  EXPECT_LT(b.open.size(), 16u);
  for (const char* newcomer : {"127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
    EXPECT_TRUE(served(server.port(), newcomer)) << newcomer;
  }
  // An address with few connections may open a stream too.
  Streams d;
  openStreams(server.port(), "127.0.0.5", 1, d);
  EXPECT_EQ(d.open.size(), 1u);
}

TEST(ConnectionCapsFairnessTest, FortyAddressesHoldingAFewEachBesideABigOneLeaveNewAddressesServed) {
  // Both ends of every connection are in this process, and each test client
  // has a loop of its own.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = std::max<rlim_t>(lim.rlim_cur, std::min<rlim_t>(8192, lim.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &lim);
  ::getrlimit(RLIMIT_NOFILE, &lim);
  ASSERT_GE(lim.rlim_cur, 6000u) << "too few descriptors for the attack";

  HttpServerOptions options;
  options.caps = capsForDescriptorLimit(1024);  // 960 in all, 840 per address
  TestServer server({}, options);
  Streams big;
  openStreams(server.port(), "127.0.0.3", 840, big);
  ASSERT_EQ(big.open.size(), 840u);
  std::vector<Streams> few(40);
  for (int i = 0; i < 40; ++i) {
    const std::string from = "127.0.1." + std::to_string(i + 1);
    openStreams(server.port(), from.c_str(), 3, few[i]);
  }
  for (const char* newcomer : {"127.0.2.1", "127.0.2.2", "127.0.2.3"}) {
    EXPECT_TRUE(served(server.port(), newcomer)) << newcomer;
  }
}

}  // namespace
}  // namespace orvik::mcp
