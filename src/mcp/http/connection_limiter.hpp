// Caps on open client connections, in total and per peer address, so that
// one host cannot take every descriptor and others keep being served.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvik::mcp {

struct ConnectionCaps {
  std::size_t total = 0;
  std::size_t perAddress = 0;
};

// Caps that fit a soft descriptor limit: all but a reserve for the process's
// own files and sockets, at most 32768 in total, and one address may hold all
// but an eighth of them (at least 64 kept for the others).
ConnectionCaps capsForDescriptorLimit(std::size_t descriptorLimit);

// The process's soft RLIMIT_NOFILE (1024 when it cannot be read).
std::size_t softDescriptorLimit();

class ConnectionLimiter {
 public:
  // One open connection, counted until destroyed. Must not outlive the limiter.
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& o) noexcept : limiter_(std::exchange(o.limiter_, nullptr)), address_(o.address_) {}
    Slot& operator=(Slot&& o) noexcept {
      if (this != &o) {
        release();
        limiter_ = std::exchange(o.limiter_, nullptr);
        address_ = o.address_;
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

   private:
    friend class ConnectionLimiter;
    Slot(ConnectionLimiter* l, const boost::asio::ip::address& a) : limiter_(l), address_(a) {}
    void release() {
      if (limiter_ != nullptr) limiter_->give(address_);
      limiter_ = nullptr;
    }
    ConnectionLimiter* limiter_ = nullptr;
    boost::asio::ip::address address_;
  };

  enum class Refusal { tooManyInTotal, tooManyFromAddress };

  explicit ConnectionLimiter(ConnectionCaps caps) : caps_(caps) {}
  ConnectionLimiter(const ConnectionLimiter&) = delete;
  ConnectionLimiter& operator=(const ConnectionLimiter&) = delete;

  // A slot for a connection from `peer`, or why there is none. Any thread.
  // IPv4-mapped IPv6 addresses count as the IPv4 address.
  std::pair<std::optional<Slot>, Refusal> tryTake(boost::asio::ip::address peer);

  std::size_t open() const;
  const ConnectionCaps& caps() const { return caps_; }

 private:
  void give(const boost::asio::ip::address& a);

  const ConnectionCaps caps_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::unordered_map<boost::asio::ip::address, std::size_t> perAddress_;
};

}  // namespace orvik::mcp
