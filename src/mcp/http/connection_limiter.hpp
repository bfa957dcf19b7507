// Caps on open client connections, in total and per peer address, so that
// a few hosts cannot take every descriptor and others keep being served; and
// the server's count of the requests it is serving, which a graceful stop
// closes and waits for.
#pragma once

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace orvik::mcp {

// An address may hold up to `perAddress` connections, and so may all the
// addresses of one IPv6 /64 together (one host may hold a whole /64). Once
// the server holds `perAddress` in all, the places left up to `total` are a
// reserve that only addresses holding fewer than kFewConnections may take;
// in its last half, addresses holding fewer than two; in its last quarter,
// addresses holding none. However a few addresses fill the rest (with event
// streams, which have no time limit), a new address still finds a place, and
// it takes about half as many addresses as the reserve has places to use it
// up.
struct ConnectionCaps {
  std::size_t total = 0;
  std::size_t perAddress = 0;
};

// What an ordinary client holds at once: a stream and a POST or two (a
// browser opens up to six to one host, but not to an MCP service).
inline constexpr std::size_t kFewConnections = 4;

// Caps that fit a soft descriptor limit: all but a reserve for the process's
// own files and sockets, at most 32768 in total, and one address may hold all
// but an eighth of them (at least 64): that eighth is the reserve of the
// addresses that hold few.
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

    // Whether the server has begun a graceful stop: no request may be
    // dispatched any more.
    bool draining() const { return limiter_ != nullptr && limiter_->draining(); }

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

  // A request being served, counted until destroyed; nullopt from
  // startRequest once the server drains. Must not outlive the limiter.
  class Request {
   public:
    Request(Request&& o) noexcept : limiter_(std::exchange(o.limiter_, nullptr)) {}
    Request& operator=(Request&&) = delete;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request() {
      if (limiter_ == nullptr) return;
      limiter_->serving_.fetch_sub(1);
      limiter_->progressed();
    }

   private:
    friend class ConnectionLimiter;
    explicit Request(ConnectionLimiter* l) : limiter_(l) {}
    ConnectionLimiter* limiter_;
  };

  enum class Refusal { tooManyInTotal, tooManyFromAddress };

  // An address may open another connection while it holds fewer than
  // mayHold(left), `left` being the places free.
  std::size_t mayHold(std::size_t left) const {
    if (left > reserve_) return caps_.perAddress;
    if (left > reserve_ / 2) return std::min(caps_.perAddress, kFewConnections);
    if (left > reserve_ / 4) return std::min<std::size_t>(caps_.perAddress, 2);
    return 1;
  }

  explicit ConnectionLimiter(ConnectionCaps caps)
      : caps_(caps), reserve_(caps.total > caps.perAddress ? caps.total - caps.perAddress : 0) {}
  ConnectionLimiter(const ConnectionLimiter&) = delete;
  ConnectionLimiter& operator=(const ConnectionLimiter&) = delete;

  // A slot for a connection from `peer`, or why there is none. Any thread.
  // IPv4-mapped IPv6 addresses count as the IPv4 address.
  std::pair<std::optional<Slot>, Refusal> tryTake(boost::asio::ip::address peer);

  std::size_t open() const;
  const ConnectionCaps& caps() const { return caps_; }

  // Counts a request about to be dispatched on a connection of `slot`;
  // nullopt once drain() has been called (a slot of no limiter always gets
  // one). Any thread.
  static std::optional<Request> startRequest(const Slot& slot);
  // From now on startRequest refuses. Any thread.
  void drain() { draining_.store(true); }
  // Called whenever a request or a connection ends once drain() has been
  // called, on the thread where it ended: what a drain waits for wakes it.
  // Set before any slot is taken; must not block.
  void onDrainProgress(std::function<void()> progress) { progress_ = std::move(progress); }
  bool draining() const { return draining_.load(); }
  // Requests started and not yet ended.
  std::size_t requestsServing() const { return serving_.load(); }

 private:
  void give(const boost::asio::ip::address& a);
  // Takes `a`'s connection off the counts; mu_ held.
  void forget(const boost::asio::ip::address& a);
  void progressed() const {
    if (draining_.load() && progress_) progress_();
  }

  const ConnectionCaps caps_;
  // Places that only addresses holding few connections may take.
  const std::size_t reserve_;
  // A request counts itself before it looks at the flag, a drain sets the
  // flag before it looks at the count (both sequentially consistent): a
  // request that does not see the drain is seen by it.
  std::atomic<bool> draining_{false};
  std::atomic<std::size_t> serving_{0};
  std::function<void()> progress_;
  mutable std::mutex mu_;
  std::size_t open_ = 0;
  std::unordered_map<boost::asio::ip::address, std::size_t> perAddress_;
  // By IPv6 /64 (the address with its interface part zero).
  std::unordered_map<boost::asio::ip::address, std::size_t> perPrefix_;
};

}  // namespace orvik::mcp
