// A small blocking HTTP/1.1 client for tests: raw bytes out, raw responses
// and SSE chunks in, every operation under a deadline so a hang fails fast
// (by throwing, which fails the test).
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::mcp::testing {

inline constexpr std::chrono::milliseconds kDeadline{5000};

struct RawResponse {
  std::string head;  // status line and headers, through the blank line
  std::string body;  // as sent (Content-Length framing)
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < k.size() && same; ++i) same = std::tolower(k[i]) == std::tolower(name[i]);
      if (same) return v;
    }
    return std::nullopt;
  }
};

class HttpTestClient {
 public:
  // Connects to 127.0.0.1:port, from `from` when given (another loopback
  // address such as 127.0.0.2). A non-zero `receiveBuffer` shrinks the
  // socket's receive buffer first (for stalled-reader tests).
  explicit HttpTestClient(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr) : socket_(ioc_) {
    using boost::asio::ip::tcp;
    socket_.open(tcp::v4());
    if (from != nullptr) socket_.bind({boost::asio::ip::make_address(from), 0});
    if (receiveBuffer > 0) socket_.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
    boost::system::error_code ec;
    socket_.async_connect({boost::asio::ip::make_address("127.0.0.1"), port}, [&](auto e) { ec = e; });
    run("connect");
    if (ec) throw std::runtime_error("connect: " + ec.message());
  }

  void send(std::string_view bytes) {
    boost::system::error_code ec;
    boost::asio::async_write(socket_, boost::asio::buffer(bytes), [&](auto e, std::size_t) { ec = e; });
    run("write");
    if (ec) throw std::runtime_error("write: " + ec.message());
  }

  // Reads one response with a Content-Length body (or none).
  RawResponse readResponse() {
    RawResponse r = readHeadOnly();
    std::size_t length = 0;
    if (auto cl = r.header("Content-Length")) length = std::stoul(*cl);
    while (buffer_.size() < length) fill();
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // Reads a response's status line and headers only (for the stream).
  RawResponse readHeadOnly() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    RawResponse r;
    r.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    std::string_view h = r.head;
    std::size_t line = h.find("\r\n");
    std::string_view status = h.substr(0, line);
    if (status.size() >= 12) r.status = std::stoi(std::string(status.substr(9, 3)));
    h.remove_prefix(line + 2);
    while ((line = h.find("\r\n")) != 0 && line != std::string_view::npos) {
      std::string_view field = h.substr(0, line);
      auto colon = field.find(':');
      std::string_view value = field.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
      h.remove_prefix(line + 2);
    }
    return r;
  }

  // The payload of the next chunk of a chunked body (one SSE event each).
  std::string readChunk() {
    std::size_t eol;
    while ((eol = buffer_.find("\r\n")) == std::string::npos) fill();
    std::size_t size = std::stoul(buffer_.substr(0, eol), nullptr, 16);
    while (buffer_.size() < eol + 2 + size + 2) fill();
    std::string payload = buffer_.substr(eol + 2, size);
    if (buffer_.compare(eol + 2 + size, 2, "\r\n") != 0) throw std::runtime_error("bad chunk framing");
    buffer_.erase(0, eol + 2 + size + 2);
    return payload;
  }

  // True when the server closes the connection (EOF or reset) within the
  // deadline, with no further bytes.
  bool closedByPeer() {
    if (!buffer_.empty()) return false;
    try {
      fill();
    } catch (const ClosedError&) {
      return true;
    }
    return false;
  }

  // Bytes the server sent that no read has taken yet.
  const std::string& pending() const { return buffer_; }

  // The port this end of the connection is bound to.
  std::uint16_t localPort() const { return socket_.local_endpoint().port(); }

  // Closes with a reset, as a client does that abandons its connection.
  void abort() {
    socket_.set_option(boost::asio::socket_base::linger(true, 0));
    socket_.close();
  }

 private:
  struct ClosedError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };

  void fill() {
    char chunk[64 * 1024];
    boost::system::error_code ec;
    std::size_t n = 0;
    socket_.async_read_some(boost::asio::buffer(chunk), [&](auto e, std::size_t got) {
      ec = e;
      n = got;
    });
    run("read");
    if (ec) throw ClosedError("read: " + ec.message());
    buffer_.append(chunk, n);
  }

  // Runs the one pending operation; throws when it misses the deadline.
  void run(const char* what) {
    ioc_.restart();
    ioc_.run_for(kDeadline);
    if (ioc_.stopped()) return;
    socket_.cancel();
    ioc_.restart();
    ioc_.run();
    throw std::runtime_error(std::string(what) + ": deadline passed");
  }

  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;
};

// A POST of `body` to /message?sessionId=<id> (keep-alive).
inline std::string postRequest(std::string_view sessionId, std::string_view body, std::string_view extraHeaders = "") {
  std::string r = "POST /message?sessionId=" + std::string(sessionId) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  r += extraHeaders;
  r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  r += body;
  return r;
}

}  // namespace orvik::mcp::testing
