/*
 * Decides whether a new client connection may open, and counts open connections and requests in
 * progress. A descriptor limit is turned into caps, tryTake checks a peer against them and returns
 * a slot, and the slot's destruction leads back through give to forget. One mutex guards the total
 * and both maps, while request counting uses atomics alone.
 */
#include "mcp/http/connection_limiter.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <optional>

namespace orvik::mcp {
namespace {

// Descriptors kept for the log file, the device API, the listener and the
// like; never handed to clients.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kMostConnections = 32768;
constexpr std::size_t kLeastLeftForOthers = 64;

boost::asio::ip::address canonical(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  return a;
}

// The /64 of an IPv6 address (an IPv4 address has none: nullopt).
std::optional<boost::asio::ip::address> prefix64(const boost::asio::ip::address& a) {
  if (!a.is_v6()) return std::nullopt;
  auto bytes = a.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes);
}

}  // namespace

ConnectionCaps capsForDescriptorLimit(std::size_t descriptorLimit) {
  ConnectionCaps caps;
  // A limit of 1024 gives a total of 960, of which 120 are left for others and 840 allowed per
  // address. A limit of 100 gives 50 and 25.
  caps.total = descriptorLimit > 2 * kReservedDescriptors ? descriptorLimit - kReservedDescriptors
                                                          : std::max<std::size_t>(1, descriptorLimit / 2);
  caps.total = std::min(caps.total, kMostConnections);
  const std::size_t leftForOthers = std::max(kLeastLeftForOthers, caps.total / 8);
  caps.perAddress = caps.total > leftForOthers ? caps.total - leftForOthers : std::max<std::size_t>(1, caps.total / 2);
  return caps;
}

std::size_t softDescriptorLimit() {
  rlimit lim{};
  // An unlimited setting also counts as 1024.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<std::size_t>(lim.rlim_cur);
}

std::pair<std::optional<ConnectionLimiter::Slot>, ConnectionLimiter::Refusal> ConnectionLimiter::tryTake(
    boost::asio::ip::address peer) {
  // The slot keeps this form, so give later finds the same map keys.
  peer = canonical(peer);
  std::lock_guard lock(mu_);
  if (open_ >= caps_.total) return {std::nullopt, Refusal::tooManyInTotal};
  const auto prefix = prefix64(peer);
  // Checked before perAddress_ is touched, so a refusal here leaves no entry behind.
  if (prefix) {
    auto it = perPrefix_.find(*prefix);
    if (it != perPrefix_.end() && it->second >= caps_.perAddress) return {std::nullopt, Refusal::tooManyFromAddress};
  }
  std::size_t& fromPeer = perAddress_[peer];
  // Past its cap, or in the reserve while it holds what the reserve allows.
  if (fromPeer >= mayHold(caps_.total - open_)) {
    // The lookup above inserted a zero entry if the address was new.
    if (fromPeer == 0) perAddress_.erase(peer);
    return {std::nullopt, Refusal::tooManyFromAddress};
  }
  ++fromPeer;
  if (prefix) ++perPrefix_[*prefix];
  ++open_;
  // The refusal value means nothing beside a slot. Moving the temporary slot empties it, so its
  // destructor does not call give, which would lock mu_ again.
  return {Slot(this, peer), Refusal::tooManyInTotal};
}

std::optional<ConnectionLimiter::Request> ConnectionLimiter::startRequest(const Slot& slot) {
  ConnectionLimiter* limiter = slot.limiter_;
  // A slot that was moved from has no limiter, so its request counts nothing.
  if (limiter == nullptr) return Request(nullptr);
  limiter->serving_.fetch_add(1);
  Request request(limiter);
  if (limiter->draining_.load()) return std::nullopt;  // uncounted as `request` goes
  return request;
}

std::size_t ConnectionLimiter::open() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ConnectionLimiter::give(const boost::asio::ip::address& a) {
  {
    std::lock_guard lock(mu_);
    forget(a);
  }
  // Called after the lock is released, so the callback may itself call open().
  progressed();
}

void ConnectionLimiter::forget(const boost::asio::ip::address& a) {
  --open_;
  if (const auto prefix = prefix64(a)) {
    auto it = perPrefix_.find(*prefix);
    if (it != perPrefix_.end() && --it->second == 0) perPrefix_.erase(it);
  }
  auto it = perAddress_.find(a);
  if (it == perAddress_.end()) return;
  if (--it->second == 0) perAddress_.erase(it);
}

}  // namespace orvik::mcp
