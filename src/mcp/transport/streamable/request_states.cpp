/*
 * Makes and redeems single-use states: fixed-size blocks written in hex, sealed by a MAC over
 * their first bytes and the caller's binding. issue() records nothing in the object; take() checks
 * spelling, format, MAC and expiry, and only then locks to consult the nonces already taken. The
 * set answers whether a nonce was seen and the deque, sorted by expiry, tells which to forget;
 * both change together under the mutex. The key is set at construction and left alone until the
 * destructor wipes it, so it is read without the lock.
 */
#include "mcp/transport/streamable/request_states.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/algorithm/hex.hpp>
#include <iterator>
#include <vector>

namespace orvik::mcp {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kExpiryAt = 1;
constexpr std::size_t kNonceAt = 9;
constexpr std::size_t kMacAt = 25;
constexpr std::size_t kStateSize = kMacAt + kSessionMacSize;

using State = std::array<std::uint8_t, kStateSize>;

// The MAC over the state's sealed bytes followed by the binding: a state
// made for one call does not verify for another.
bool seal(const SessionKey& key, const State& state, std::string_view binding,
          std::span<std::uint8_t, kSessionMacSize> tag) {
  // The sealed part has a fixed length of 25 bytes and comes first, so the binding needs no length
  // or separator to be told apart from it.
  std::vector<std::uint8_t> message(state.begin(), state.begin() + kMacAt);
  message.insert(message.end(), binding.begin(), binding.end());
  return hmacSha256(key, message, tag);
}

std::string hex(const State& state) {
  std::string text;
  text.reserve(state.size() * 2);
  boost::algorithm::hex_lower(state.begin(), state.end(), std::back_inserter(text));
  return text;
}

// Upper-case digits are rejected, which leaves each state exactly one accepted spelling.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<State> unhex(std::string_view text) {
  if (text.size() != kStateSize * 2) return std::nullopt;
  State state{};
  for (std::size_t i = 0; i < kStateSize; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example 'a' and '3' give 10 << 4 | 3 = 0xa3.
    state[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return state;
}

std::int64_t millis(RequestStates::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

RequestStates::RequestStates(Clock::duration lifetime, std::size_t seenLimit)
    : key_(drawSessionKey()), lifetime_(lifetime), seenLimit_(seenLimit) {}

RequestStates::~RequestStates() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

std::optional<std::string> RequestStates::issue(std::string_view binding, Clock::time_point now) const {
  if (!key_) return std::nullopt;
  State state{};
  state[0] = kFormat;
  // A negative count would become a huge unsigned expiry, hence the floor at 0.
  const auto expiry = static_cast<std::uint64_t>(std::max<std::int64_t>(0, millis(now + lifetime_)));
  for (std::size_t i = 0; i < 8; ++i) state[kExpiryAt + i] = static_cast<std::uint8_t>(expiry >> (56 - 8 * i));
  if (RAND_bytes(state.data() + kNonceAt, static_cast<int>(kMacAt - kNonceAt)) != 1) return std::nullopt;
  // Sealing comes last because the MAC covers the format, expiry and nonce written above.
  if (!seal(*key_, state, binding, std::span(state).last<kSessionMacSize>())) return std::nullopt;
  return hex(state);
}

RequestStates::Taken RequestStates::take(std::string_view text, std::string_view binding, Clock::time_point now) {
  if (!key_) return Taken::refused;
  const auto state = unhex(text);
  if (!state || (*state)[0] != kFormat) return Taken::refused;
  std::array<std::uint8_t, kSessionMacSize> expected{};
  if (!seal(*key_, *state, binding, expected)) return Taken::refused;
  if (CRYPTO_memcmp(expected.data(), state->data() + kMacAt, kSessionMacSize) != 0) return Taken::refused;
  std::uint64_t expiryRaw = 0;
  for (std::size_t i = 0; i < 8; ++i) expiryRaw = (expiryRaw << 8) | (*state)[kExpiryAt + i];
  // A state is over at its expiry: one marked 5000 is refused once the clock reads 5000 ms.
  if (static_cast<std::int64_t>(expiryRaw) <= millis(now)) return Taken::refused;
  const Clock::time_point expiry{std::chrono::milliseconds(static_cast<std::int64_t>(expiryRaw))};
  Nonce nonce{};
  std::copy_n(state->begin() + kNonceAt, nonce.size(), nonce.begin());

  // Looking the nonce up and inserting it share one hold of the lock; otherwise two concurrent
  // retries could both find it absent.
  std::lock_guard lock(mu_);
  // Those expired can never verify again: no need to remember them.
  while (!seenInOrder_.empty() && seenInOrder_.front().first <= now) {
    seen_.erase(seenInOrder_.front().second);
    seenInOrder_.pop_front();
  }
  if (seen_.count(nonce) != 0) return Taken::refused;
  // A full table leaves the nonce unrecorded, so the same state can be presented again. A nonce
  // already seen is refused above even when the table is full.
  if (seen_.size() >= seenLimit_) return Taken::full;
  seen_.insert(nonce);
  // Every state lives equally long, so expiries come in the order of issue,
  // nearly that of taking; one out of order is forgotten a little late.
  const auto at = std::upper_bound(seenInOrder_.begin(), seenInOrder_.end(), expiry,
                                   [](Clock::time_point t, const auto& entry) { return t < entry.first; });
  seenInOrder_.insert(at, {expiry, nonce});
  return Taken::taken;
}

// Counts expired nonces too until a later take() sweeps them out.
std::size_t RequestStates::seenCount() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

}  // namespace orvik::mcp
