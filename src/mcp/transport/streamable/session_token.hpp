// Self-validating session ids for the Streamable HTTP endpoint. An id
// carries the revision its session negotiated and the second it was issued,
// authenticated by a MAC under a key, so that any process holding the same
// key knows the ids without a table of them: a restarted service accepts the
// ids it issued before.
//
// Layout: 42 bytes, written as 56 characters of unpadded base64url (RFC 4648
// "URL and filename safe" alphabet; 42 bytes fill whole groups, so every id
// has exactly one spelling):
//   [0]       format version, 1 or 2
//   [1..8]    issued, seconds since the Unix epoch, unsigned big-endian
//   [9..11]   revision YYYY-MM-DD as YYYY - 2000, MM, DD
//   [12..25]  format 1: 14 random bytes: no two sessions share an id
//             format 2: [12] what the client declared it can do (bit 0: ask
//             its user through a form), [13..25] 13 random bytes
//   [26..41]  HMAC-SHA-256 of bytes 0..25 under the key, its first 16 bytes
// Ids of format 1 (all ids issued before format 2 existed, and those of
// clients that declared nothing this service acts on) declare nothing.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace orvik::mcp {

inline constexpr std::size_t kSessionKeySize = 32;
// The MAC's key: secret, and the same across restarts for ids to outlive them.
using SessionKey = std::array<std::uint8_t, kSessionKeySize>;

inline constexpr std::size_t kSessionIdLength = 56;
inline constexpr std::uint8_t kSessionIdFormat = 1;
inline constexpr std::uint8_t kSessionIdFormatWithCapabilities = 2;
inline constexpr std::size_t kSessionMacSize = 16;

// Writes the MAC of `message` under `key` to `tag`; false when it could not be
// computed, and whatever `tag` then holds is no MAC.
using SessionMac = bool (*)(const SessionKey& key, std::span<const std::uint8_t> message,
                            std::span<std::uint8_t, kSessionMacSize> tag);

// The ids' MAC: HMAC-SHA-256, its first kSessionMacSize bytes.
bool hmacSha256(const SessionKey& key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, kSessionMacSize> tag);

// A key from the operating system's secure random source (for a process whose
// ids need not outlive it); nullopt when that source fails.
std::optional<SessionKey> drawSessionKey();

// Why an id is not taken.
enum class SessionIdFault {
  malformed,        // not 56 characters of the base64url alphabet
  unknownFormat,    // a format version other than kSessionIdFormat or kSessionIdFormatWithCapabilities
  forged,           // the MAC does not match: altered, or made under another key
  unverifiable,     // the MAC could not be computed, so the id cannot be trusted
  unknownRevision,  // the revision carried is not a handshake revision served here
  expired,          // issued a lifetime ago or longer
  issuedAhead,      // issued further ahead of this clock than the clocks may differ
};

// What a valid id carries.
struct SessionClaims {
  std::string_view revision;  // one of kSessionRevisions
  std::chrono::sys_seconds issued;
  std::array<std::uint8_t, kSessionMacSize> mac;  // unique per id
  bool elicitationForm = false;                   // the client declared it can ask its user through a form
};

using SessionIdReading = std::variant<SessionClaims, SessionIdFault>;

// Issues and reads ids under one key. Immutable after construction, so any
// thread may use it.
class SessionTokens {
 public:
  // An id is taken from `issued` until `issued + lifetime`, and when issued up
  // to `clockSkew` ahead of the reader's clock (a clock set back a little after
  // a reboot still takes the ids of the minutes before). `mac` seals and
  // checks them; only tests put in another one.
  SessionTokens(const SessionKey& key, std::chrono::seconds lifetime, std::chrono::seconds clockSkew,
                SessionMac mac = hmacSha256);
  ~SessionTokens();
  SessionTokens(const SessionTokens&) = default;
  SessionTokens& operator=(const SessionTokens&) = default;

  // A new id for a session under `revision`; nullopt when it is not a
  // handshake revision, or when the secure random source or the MAC fails.
  // Format 2 when the client declared `elicitationForm`, else format 1.
  std::optional<std::string> issue(std::string_view revision, std::chrono::sys_seconds now,
                                   bool elicitationForm = false) const;
  // The id's claims when it is one of this key's, unaltered and current.
  // An id whose MAC cannot be computed is refused (unverifiable).
  SessionIdReading read(std::string_view id, std::chrono::sys_seconds now) const;

  std::chrono::seconds lifetime() const { return lifetime_; }

 private:
  SessionKey key_;
  std::chrono::seconds lifetime_;
  std::chrono::seconds clockSkew_;
  SessionMac mac_;
};

}  // namespace orvik::mcp
