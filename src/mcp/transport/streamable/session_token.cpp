/*
 * Packs a session's revision, issue time and form capability into a fixed-size token, seals it
 * with a MAC and writes it in base64url; read() reverses this and gives each failed check its own
 * fault. Both directions rely on the same offsets and on sealed() for the bytes the MAC covers.
 * read() checks spelling, format, MAC, revision and finally the issue time, so claims come only
 * from a token that passed them all. hmacSha256 keeps one keyed OpenSSL context per thread, so
 * concurrent calls share no mutable state.
 */
#include "mcp/transport/streamable/session_token.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "mcp/model/protocol_revision.hpp"

namespace orvik::mcp {
namespace {

constexpr std::size_t kVersionAt = 0;
constexpr std::size_t kIssuedAt = 1;
constexpr std::size_t kRevisionAt = 9;
constexpr std::size_t kNonceAt = 12;
constexpr std::size_t kCapabilitiesAt = 12;  // format 2: the nonce starts a byte later
constexpr std::uint8_t kElicitationFormBit = 0x01;
constexpr std::size_t kMacAt = 26;
constexpr std::size_t kTokenSize = 42;
// These two checks stop the build when an offset or size changes without its counterparts: 42 - 26
// = 16 MAC bytes, and 42 / 3 * 4 = 56 characters.
static_assert(kTokenSize - kMacAt == kSessionMacSize);
static_assert(kTokenSize % 3 == 0 && kTokenSize / 3 * 4 == kSessionIdLength);

using Token = std::array<std::uint8_t, kTokenSize>;

// The bytes the MAC covers: all before it.
std::span<const std::uint8_t> sealed(const Token& token) { return std::span(token).first<kMacAt>(); }

// The order must match sextet(): 'a' sits at index 26, '0' at 52, '-' at 62 and '_' at 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The six bits `c` stands for, or -1.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

std::string encode(const Token& token) {
  std::string text;
  text.reserve(kSessionIdLength);
  for (std::size_t i = 0; i < kTokenSize; i += 3) {
    // Three bytes make 24 bits, read out as four sextets from the top. Bytes 01 00 00 give the
    // sextets 0, 16, 0, 0, written "AQAA".
    const std::uint32_t group = (std::uint32_t{token[i]} << 16) | (std::uint32_t{token[i + 1]} << 8) | token[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 0x3f]);
  }
  return text;
}

std::optional<Token> decode(std::string_view text) {
  if (text.size() != kSessionIdLength) return std::nullopt;
  Token token{};
  // The length check above keeps both indexes in range: the last round has i = 52 and out = 39,
  // ending at text[55] and token[41].
  for (std::size_t i = 0, out = 0; i < text.size(); i += 4, out += 3) {
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int bits = sextet(text[i + j]);
      if (bits < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(bits);
    }
    token[out] = static_cast<std::uint8_t>(group >> 16);
    token[out + 1] = static_cast<std::uint8_t>(group >> 8);
    token[out + 2] = static_cast<std::uint8_t>(group);
  }
  return token;
}

// "YYYY-MM-DD" with YYYY from 2000 to 2255, as three bytes.
std::optional<std::array<std::uint8_t, 3>> packRevision(std::string_view revision) {
  // Reads without a bounds check, so it may be called only after the length has been checked
  // below. A character that is no digit gives -1.
  auto number = [&](std::size_t at, std::size_t digits) -> int {
    int n = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      if (revision[i] < '0' || revision[i] > '9') return -1;
      n = n * 10 + (revision[i] - '0');
    }
    return n;
  };
  if (revision.size() != 10 || revision[4] != '-' || revision[7] != '-') return std::nullopt;
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  // Each part has to fit a byte: year - 2000 is at most 255, and two digits are at most 99.
  // "2025-11-25" becomes 25, 11, 25.
  if (year < 2000 || year > 2255 || month < 0 || day < 0) return std::nullopt;
  return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(year - 2000), static_cast<std::uint8_t>(month),
                                     static_cast<std::uint8_t>(day)};
}

// The handshake revision the three bytes stand for, or nothing.
std::optional<std::string_view> unpackRevision(const std::uint8_t* bytes) {
  // Packs each known revision and compares, rather than formatting the bytes back to text: a date
  // not in the list yields nothing, and the view returned does not depend on the token's lifetime.
  for (std::string_view revision : kSessionRevisions) {
    const auto packed = packRevision(revision);
    if (packed && std::equal(packed->begin(), packed->end(), bytes)) return revision;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// A thread's HMAC context, keyed once: re-initialised with the key it holds,
// a MAC costs no lookup of the algorithm and no key schedule. Keyed again
// only when asked for another key (tests use several). The key's copy is
// wiped when the thread ends.
class ThreadMac {
 public:
  // A failed fetch leaves both pointers null, which compute() reports as false. The initialiser of
  // ctx_ reads mac_, so mac_ must stay declared first.
  ThreadMac() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)), ctx_(mac_ ? EVP_MAC_CTX_new(mac_) : nullptr) {}
  ~ThreadMac() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
    OPENSSL_cleanse(key_.data(), key_.size());
  }
  ThreadMac(const ThreadMac&) = delete;
  ThreadMac& operator=(const ThreadMac&) = delete;

  bool compute(const SessionKey& key, std::span<const std::uint8_t> message,
               std::span<std::uint8_t, kSessionMacSize> tag) {
    if (ctx_ == nullptr || !init(key)) return false;
    // The final call writes the whole 32-byte digest, so it needs this larger buffer; only the
    // first 16 bytes go to `tag`, and `tag` is untouched on failure.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> full{};
    std::size_t length = 0;
    const bool done = EVP_MAC_update(ctx_, message.data(), message.size()) == 1 &&
                      EVP_MAC_final(ctx_, full.data(), &length, full.size()) == 1 && length >= tag.size();
    if (!done) {
      keyed_ = false;  // whatever state a failure left is not trusted again
      return false;
    }
    std::copy_n(full.begin(), tag.size(), tag.begin());
    return true;
  }

 private:
  bool init(const SessionKey& key) {
    // A null key tells OpenSSL to restart the MAC with the key already in the context, which also
    // drops the previous message.
    if (keyed_ && key_ == key) return EVP_MAC_init(ctx_, nullptr, 0, nullptr) == 1;
    // A mutable array, since the parameter constructor takes a non-const pointer; the size 0
    // passed with it means the length is found from the terminator.
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    keyed_ = EVP_MAC_init(ctx_, key.data(), key.size(), params) == 1;
    if (keyed_) key_ = key;
    return keyed_;
  }

  EVP_MAC* mac_;
  EVP_MAC_CTX* ctx_;
  // The key ctx_ was last set up with, meaningful only while keyed_ is true; init() copies it only
  // after OpenSSL accepted it.
  SessionKey key_{};
  bool keyed_ = false;
};

}  // namespace

bool hmacSha256(const SessionKey& key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kSessionMacSize> tag) {
  // One context per thread, because a context holds a message in progress and two threads using it
  // at once would mix their input.
  thread_local ThreadMac mac;
  return mac.compute(key, message, tag);
}

std::optional<SessionKey> drawSessionKey() {
  SessionKey key{};
  // A failed draw must not return `key`, which could still be all zeros and so predictable.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
  return key;
}

SessionTokens::SessionTokens(const SessionKey& key, std::chrono::seconds lifetime, std::chrono::seconds clockSkew,
                             SessionMac mac)
    : key_(key), lifetime_(lifetime), clockSkew_(clockSkew), mac_(mac) {}

// Copies of this class hold their own key, and each wipes its own.
SessionTokens::~SessionTokens() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::optional<std::string> SessionTokens::issue(std::string_view revision, std::chrono::sys_seconds now,
                                                bool elicitationForm) const {
  // Times before 1970 are refused because the cast to unsigned below would turn them into enormous
  // values.
  if (!isSessionRevision(revision) || now.time_since_epoch().count() < 0) return std::nullopt;
  const auto packed = packRevision(revision);
  if (!packed) return std::nullopt;
  Token token{};
  token[kVersionAt] = elicitationForm ? kSessionIdFormatWithCapabilities : kSessionIdFormat;
  const auto issued = static_cast<std::uint64_t>(now.time_since_epoch().count());
  for (std::size_t i = 0; i < 8; ++i) token[kIssuedAt + i] = static_cast<std::uint8_t>(issued >> (56 - 8 * i));
  std::copy(packed->begin(), packed->end(), token.begin() + kRevisionAt);
  // Fills bytes 12 to 25 for both formats. In format 2 the next step overwrites byte 12, leaving
  // 13 random bytes; in the opposite order the capability bit would be lost.
  if (RAND_bytes(token.data() + kNonceAt, static_cast<int>(kMacAt - kNonceAt)) != 1) return std::nullopt;
  if (elicitationForm) token[kCapabilitiesAt] = kElicitationFormBit;
  if (!mac_(key_, sealed(token), std::span(token).last<kSessionMacSize>())) return std::nullopt;
  return encode(token);
}

SessionIdReading SessionTokens::read(std::string_view id, std::chrono::sys_seconds now) const {
  const auto token = decode(id);
  if (!token) return SessionIdFault::malformed;
  const std::uint8_t format = (*token)[kVersionAt];
  // The format byte is read before the MAC check but is covered by it, so an id changed from
  // format 1 to 2 still fails as forged.
  if (format != kSessionIdFormat && format != kSessionIdFormatWithCapabilities) return SessionIdFault::unknownFormat;
  // Nothing else is read before the MAC holds.
  std::array<std::uint8_t, kSessionMacSize> expected{};
  if (!mac_(key_, sealed(*token), expected)) return SessionIdFault::unverifiable;
  // Compared in constant time, so the duration does not reveal how many leading bytes matched.
  if (CRYPTO_memcmp(expected.data(), token->data() + kMacAt, kSessionMacSize) != 0) return SessionIdFault::forged;
  const auto revision = unpackRevision(token->data() + kRevisionAt);
  if (!revision) return SessionIdFault::unknownRevision;

  std::uint64_t issuedRaw = 0;
  for (std::size_t i = 0; i < 8; ++i) issuedRaw = (issuedRaw << 8) | (*token)[kIssuedAt + i];
  // Compared without overflow: an issue time beyond what the clock can hold
  // is ahead of any clock.
  const auto latest = now + clockSkew_;
  // The sign is tested first so that the cast keeps the value. With now at 1000 and a skew of 60,
  // an issue time of 1060 passes and 1061 is ahead. Whatever passes also fits the signed seconds
  // below.
  if (latest.time_since_epoch().count() < 0 ||
      issuedRaw > static_cast<std::uint64_t>(latest.time_since_epoch().count())) {
    return SessionIdFault::issuedAhead;
  }
  const std::chrono::sys_seconds issued{std::chrono::seconds(static_cast<std::int64_t>(issuedRaw))};
  // The end is exclusive: issued at 1000 with a lifetime of 3600, an id is good at 4599 and
  // expired at 4600.
  if (now >= issued + lifetime_) return SessionIdFault::expired;

  SessionClaims claims{*revision, issued, {}};
  std::copy_n(token->begin() + kMacAt, kSessionMacSize, claims.mac.begin());
  // In format 1 this byte is random, so without the format test about half of those ids would seem
  // to declare the capability.
  claims.elicitationForm =
      format == kSessionIdFormatWithCapabilities && ((*token)[kCapabilitiesAt] & kElicitationFormBit) != 0;
  return claims;
}

}  // namespace orvik::mcp
