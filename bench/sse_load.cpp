// Load tool for the SSE transport: opens N sessions (each a stream that is
// read to the end) and posts M pings per session over one keep-alive
// connection each, on loopback; reports requests/s and p50/p99 latency.
//
//   sse_load [--sessions N] [--pings M] [--seconds S] [--port P] [--tool OPERATION]
//
// With --tool each request is a tools/call of orvik_power with that operation
// instead of a ping (against a running service, so the device calls are real).
//
// Without --port it serves itself on an ephemeral loopback port. Counts and
// time are bounded; a stuck run is ended by a watchdog.
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mcp/http_server.hpp"
#include "mcp/protocol_server.hpp"
#include "mcp/sse_transport.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A port of 0 means that the tool serves itself. The command line cannot ask for it, since --port
// is clamped to at least 1.
struct Settings {
  int sessions = 16;
  int pings = 2000;
  int seconds = 30;
  int port = 0;
  std::string toolOperation;  // empty: ping
};

// Out-of-range numbers are moved to the nearest bound instead of refused, and text without a
// number reads as 0: with bounds 1 and 256, "999" gives 256 and "abc" gives 1.
int boundedArg(const char* text, int lo, int hi) {
  int v = std::atoi(text);
  return std::clamp(v, lo, hi);
}

// Arguments are taken strictly in pairs, so an unknown flag is skipped together with its value and
// a last argument without a partner is not read.
Settings parseArgs(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--sessions") s.sessions = boundedArg(argv[i + 1], 1, 256);
    if (flag == "--pings") s.pings = boundedArg(argv[i + 1], 1, 100000);
    if (flag == "--seconds") s.seconds = boundedArg(argv[i + 1], 1, 300);
    if (flag == "--port") s.port = boundedArg(argv[i + 1], 1, 65535);
    if (flag == "--tool") s.toolOperation = argv[i + 1];
  }
  return s;
}

tcp::socket connectTo(asio::io_context& ioc, std::uint16_t port) {
  tcp::socket s(ioc);
  s.connect({asio::ip::address_v4::loopback(), port});
  // Turns off Nagle's algorithm, which could hold back small writes and so distort the latencies.
  s.set_option(tcp::no_delay(true));
  return s;
}

// Reads one response with a Content-Length body; returns its status.
int readResponse(tcp::socket& s, std::string& buf) {
  // read_until may take in more than the headers; end marks where they stop, and the surplus in
  // buf is the start of the body.
  std::size_t end = asio::read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n");
  // The status code follows "HTTP/1.1 ", which is nine characters.
  int status = std::atoi(buf.c_str() + 9);
  std::size_t length = 0;
  auto at = buf.find("Content-Length: ");
  // The comparison with end keeps a match inside the body from being taken for the header. Without
  // the header the length stays 0.
  if (at != std::string::npos && at < end) length = std::strtoul(buf.c_str() + at + 16, nullptr, 10);
  if (buf.size() < end + length)
    asio::read(s, asio::dynamic_buffer(buf), asio::transfer_exactly(end + length - buf.size()));
  // Drops exactly this response, so that the next one starts at offset 0, where the status is
  // read.
  buf.erase(0, end + length);
  return status;
}

// Each client thread fills its own element, and main reads them after joining the threads, so no
// lock is needed.
struct SessionResult {
  std::vector<double> latenciesUs;
  int failures = 0;
  std::size_t events = 0;
};

// Opens the stream first, because the session id needed for posting arrives on it. Then one thread
// drains the stream while this one posts on a second connection, one request at a time.
void runSession(std::uint16_t port, const Settings& settings, Clock::time_point until, SessionResult& out) {
  asio::io_context ioc;
  tcp::socket stream = connectTo(ioc, port);
  const std::string get = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  asio::write(stream, asio::buffer(get));
  std::string sbuf;
  // The headers alone end in two line breaks, so waiting for three carries the read on into the
  // endpoint chunk.
  asio::read_until(stream, asio::dynamic_buffer(sbuf), "\r\n\r\n\r\n");  // headers, then the endpoint chunk
  auto at = sbuf.find("sessionId=");
  if (at == std::string::npos) {
    ++out.failures;
    return;
  }
  // Skips the ten characters of "sessionId=" and takes the next 36 as the id.
  std::string id = sbuf.substr(at + 10, 36);

  // Read the stream to the end so that its queue never fills.
  std::atomic<std::size_t> events{0};
  std::thread reader([&] {
    constexpr std::string_view kMarker = "event: message";
    std::string window;  // keeps a marker split across reads whole
    char chunk[16 * 1024];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = stream.read_some(asio::buffer(chunk), ec);
      // This is the thread's way out, reached when the server closes the stream or when the
      // shutdown below ends the read.
      if (ec) return;
      window.append(chunk, n);
      for (auto at = window.find(kMarker); at != std::string::npos; at = window.find(kMarker, at + 1)) ++events;
      window.erase(0, window.size() > kMarker.size() ? window.size() - (kMarker.size() - 1) : 0);
    }
  });

  tcp::socket poster = connectTo(ioc, port);
  std::string pbuf;
  out.latenciesUs.reserve(static_cast<std::size_t>(settings.pings));
  // Stops at whichever comes first, the request count or the deadline. The deadline is checked
  // only between requests, so one already under way is finished.
  for (int i = 0; i < settings.pings && Clock::now() < until; ++i) {
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                       (settings.toolOperation.empty()
                            ? std::string(R"(,"method":"ping"})")
                            : R"(,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":")" +
                                  settings.toolOperation + R"("}}})");
    std::string req = "POST /message?sessionId=" + id +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                      body;
    // The time runs from writing the POST to having read its HTTP response. The JSON-RPC answer
    // arrives separately on the stream and is not part of the latency.
    auto start = Clock::now();
    asio::write(poster, asio::buffer(req));
    int status = readResponse(poster, pbuf);
    auto us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // 202 Accepted is the expected status. Any other counts as a failure, yet its latency is still
    // recorded.
    if (status != 202) ++out.failures;
    out.latenciesUs.push_back(us);
  }
  // The shutdown must come before the join: the reader blocks on a stream that otherwise stays
  // open. Events that have not been read by then are not counted, so the event total can be lower
  // than the number of requests.
  boost::system::error_code ignored;
  stream.shutdown(tcp::socket::shutdown_both, ignored);
  reader.join();
  out.events = events.load();
}

// Reorders v only as far as needed to put the wanted rank in place. The rank is rounded down: with
// ten values, p = 0.99 gives 0.99 * 9 = 8.91 and so index 8.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  const Settings settings = parseArgs(argc, argv);
  // One deadline for all sessions, fixed before the server starts, so start-up and connecting use
  // up part of it.
  const auto until = Clock::now() + std::chrono::seconds(settings.seconds);

  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    // Sleeps in steps of 100 ms so that a finished run is noticed quickly. The default 30 seconds
    // give (30 + 30) * 10 = 600 steps, about a minute.
    for (int i = 0; i < (settings.seconds + 30) * 10 && !finished; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished) {
      std::fprintf(stderr, "sse_load: stuck, giving up\n");
      // Leaves without running destructors or joining threads, since a stuck thread could block
      // either.
      std::_Exit(1);
    }
  });

  std::optional<orvik::mcp::ProtocolServer> protocol;
  std::optional<orvik::mcp::SseTransport> transport;
  std::unique_ptr<orvik::mcp::HttpServer> server;
  std::thread serving;
  std::uint16_t port = static_cast<std::uint16_t>(settings.port);
  if (port == 0) {
    protocol.emplace("Orvik Mcp 🚀", "1.0.0");
    transport.emplace(*protocol);
    auto listening = orvik::mcp::HttpServer::listen("127.0.0.1:0", *transport);
    if (!listening) {
      std::fprintf(stderr, "%s\n", listening.error().message().c_str());
      return 2;
    }
    server = std::move(listening.value());
    port = server->port();
    serving = std::thread([&] { server->serve(); });
  }

  // Sized in full before any thread starts and not resized afterwards, because the threads hold
  // references to its elements.
  std::vector<SessionResult> results(static_cast<std::size_t>(settings.sessions));
  auto start = Clock::now();
  std::vector<std::thread> clients;
  for (auto& r : results) {
    clients.emplace_back([&, port] {
      // A refused first connection, for example, throws out of runSession. An exception leaving a
      // thread's function would end the process, so it is reported and counted against this
      // session.
      try {
        runSession(port, settings, until, r);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "session failed: %s\n", e.what());
        ++r.failures;
      }
    });
  }
  for (auto& c : clients) c.join();
  // Covers opening and closing the sessions as well as the requests, so the rate reported includes
  // that overhead.
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  int failures = 0;
  std::size_t events = 0;
  for (auto& r : results) {
    // Pooled so that the percentiles are taken over all requests and not averaged between
    // sessions.
    all.insert(all.end(), r.latenciesUs.begin(), r.latenciesUs.end());
    failures += r.failures;
    events += r.events;
  }
  std::size_t requests = all.size();
  std::printf(
      "sessions %d, requests %zu in %.2f s: %.0f requests/s, p50 %.0f us, p99 %.0f us, failures %d, "
      "stream events seen %zu\n",
      settings.sessions, requests, elapsed, static_cast<double>(requests) / elapsed, percentile(all, 0.50),
      percentile(all, 0.99), failures, events);

  if (server) {
    // serve() runs on the other thread, so it is told to stop before the join, and the server is
    // destroyed only once that thread has ended.
    server->stop();
    serving.join();
    server.reset();
  }
  // Set before the join, or the watchdog would wait out its time and end the process with status
  // 1.
  finished = true;
  watchdog.join();
  return failures == 0 ? 0 : 1;
}
