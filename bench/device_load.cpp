// Direct device-API calls, for comparison with the same call made through the
// MCP path: opens the gateway the way the service does (fixed certificate
// paths and socket, mutual TLS; or QIVAPP_API_GATEWAY_ADDRESS) and keeps
// --in-flight calls of BoxService.QueryInfo going back to back, each awaited
// by a coroutine of its own on --io-threads threads: the asynchronous client
// the service's tool uses, on as many threads as the service's I/O. With
// --in-flight 1 a call goes out as soon as the previous reply is in, as an
// MCP client sends its next tool call once it has read the previous answer:
// the baseline for a tool call over one session. --pause-us makes each caller
// sleep that long on a timer between its calls, which no client does; the
// timer's wake-up and every thread on the way gone idle then make the call
// itself slower. Prints one JSON line: calls/s and latency percentiles.
//
//   device_load [--in-flight 1] [--io-threads 2] [--pause-us 0] [--seconds 5] [--warmup 1] [--label TEXT]
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "apisdk/gateway.hpp"
#include "load/flags.hpp"
#include "load/measure.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace orvik;

struct Options {
  int inFlight = 1;
  int ioThreads = 2;  // as the service
  int pauseUs = 0;    // a timer sleep between one caller's calls
  double seconds = 5;
  double warmup = 1;
  std::string label;
};

using Value = const std::string&;

// Numbers are read as atoi and atof read them (a leading number, else 0) and
// brought into range: no value is refused.
const load::Flag<Options> kFlags[] = {
    {"in-flight", true,
     [](Options& o, std::string_view, Value v) { o.inFlight = std::clamp(std::atoi(v.c_str()), 1, 4096); }},
    {"io-threads", true,
     [](Options& o, std::string_view, Value v) { o.ioThreads = std::clamp(std::atoi(v.c_str()), 1, 64); }},
    {"seconds", true,
     [](Options& o, std::string_view, Value v) { o.seconds = std::clamp(std::atof(v.c_str()), 0.1, 3600.0); }},
    {"warmup", true,
     [](Options& o, std::string_view, Value v) { o.warmup = std::clamp(std::atof(v.c_str()), 0.0, 3600.0); }},
    {"pause-us", true,
     [](Options& o, std::string_view, Value v) { o.pauseUs = std::clamp(std::atoi(v.c_str()), 0, 1000000); }},
    {"label", true, [](Options& o, std::string_view, Value v) { o.label = v; }},
};

// Ends the process with status 2 and the reason on a bad command line.
Options parseOptions(int argc, char** argv) {
  Options o;
  if (const std::string refused = load::applyFlags(kFlags, argc, argv, o); !refused.empty()) {
    std::fprintf(stderr, "device_load: %s\n", refused.c_str());
    std::exit(2);
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseOptions(argc, argv);
  auto gateway = apisdk::NewAPIGateway(Context::background());
  if (!gateway) {
    std::fprintf(stderr, "device_load: %s\n", gateway.error().message().c_str());
    return 1;
  }
  apisdk::APIGateway& gw = **gateway;

  const auto start =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
  std::vector<std::vector<std::uint32_t>> latencies(static_cast<std::size_t>(o.inFlight));
  std::atomic<long long> errors{0};
  boost::asio::io_context ioc(o.ioThreads);
  const auto caller = [&](std::size_t slot) -> boost::asio::awaitable<void> {
    const Context ctx = Context::background();
    boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
    for (;;) {
      const auto sent = Clock::now();
      if (sent >= end) co_return;
      auto reply = co_await gw.Box.QueryInfo(ctx, apisdk::Empty(), boost::asio::use_awaitable);
      const auto done = Clock::now();
      if (sent >= start) {
        if (!reply) ++errors;
        latencies[slot].push_back(
            static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(done - sent).count()));
      }
      if (o.pauseUs > 0) {
        pause.expires_after(std::chrono::microseconds(o.pauseUs));
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
    }
  };
  for (int i = 0; i < o.inFlight; ++i) {
    boost::asio::co_spawn(ioc, caller(static_cast<std::size_t>(i)), boost::asio::detached);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < o.ioThreads; ++t) threads.emplace_back([&ioc] { ioc.run(); });
  for (auto& t : threads) t.join();

  std::vector<std::uint32_t> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  const load::Percentiles p = load::percentiles(all);
  std::printf(
      "{\"label\":\"%s\",\"call\":\"BoxService.QueryInfo\",\"in_flight\":%d,\"pause_us\":%d,\"seconds\":%.2f,\"calls\":"
      "%zu,"
      "\"rps\":%.0f,\"p50_us\":%.0f,\"p90_us\":%.0f,\"p99_us\":%.0f,\"max_us\":%.0f,\"errors\":%lld}\n",
      o.label.c_str(), o.inFlight, o.pauseUs, o.seconds, all.size(), static_cast<double>(all.size()) / o.seconds, p.p50,
      p.p90, p.p99, p.max, errors.load());
  gw.Close();
  return errors.load() == 0 ? 0 : 1;
}
