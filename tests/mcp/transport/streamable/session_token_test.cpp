// The session id format, checked against an encoder of the test's own: the
// layout byte by byte, and every way an id can be wrong.
#include "mcp/transport/streamable/session_token.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <variant>

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::session_token_test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::array<std::uint8_t, 42>;

// The lifetime is 2,592,000 seconds and the skew 86,400; the boundary cases below go one second to
// either side of these.
constexpr std::chrono::seconds kLifetime = std::chrono::days(30);
constexpr std::chrono::seconds kSkew = 24h;
// A fixed instant passed to every issue and read, so the expiry and skew edges fall on exact
// seconds and do not depend on the machine's clock.
const std::chrono::sys_seconds kNow{std::chrono::seconds(1'790'000'000)};

// Byte i is fill + i, cut to eight bits: keyOf(1) starts 1, 2, 3 and keyOf(2) starts 2, 3, 4.
// Different fills therefore give different keys, the same in each run.
SessionKey keyOf(std::uint8_t fill) {
  SessionKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(fill + i);
  return key;
}

const SessionKey kKey = keyOf(1);

// Encodes without padding. This works because 42 is a multiple of 3: 14 whole groups give 56
// characters, and bytes[i + 2] never runs past the end.
std::string base64url(const Bytes& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, read off six bits at a time from the top. A version byte
    // of 1 followed by a zero byte gives the digits 0 and 16, so the text begins "AQ".
    const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kAlphabet[(group >> shift) & 63]);
  }
  return text;
}

// The inverse of base64url for well-formed text only. It reports no error: a short text leaves the
// remaining bytes zero, so callers that doubt an id must check its length and alphabet first.
Bytes unbase64url(const std::string& text) {
  Bytes bytes{};
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // Whatever is left counts as 63, not only the underscore, so a foreign character passes
    // unnoticed here.
    return c == '-' ? 62 : 63;
  };
  // Both bounds are needed, one for the text read and one for the array written. With 56
  // characters the last round has i = 52 and o = 39, filling bytes 39 to 41.
  for (std::size_t i = 0, o = 0; i + 3 < text.size() && o + 2 < bytes.size(); i += 4, o += 3) {
    const unsigned group =
        (value(text[i]) << 18) | (value(text[i + 1]) << 12) | (value(text[i + 2]) << 6) | value(text[i + 3]);
    bytes[o] = static_cast<std::uint8_t>(group >> 16);
    bytes[o + 1] = static_cast<std::uint8_t>(group >> 8);
    bytes[o + 2] = static_cast<std::uint8_t>(group);
  }
  return bytes;
}

// Bytes 26..41 become the MAC of bytes 0..25 under `key`.
void seal(Bytes& bytes, const SessionKey& key) {
  // HMAC writes the whole 32-byte SHA-256 digest, so it needs a buffer of its own; writing
  // straight into the 16 bytes left in the id would overrun it.
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes.data(), 26, full, &length);
  std::copy_n(full, 16, bytes.begin() + 26);
}

// An id as the format lays it out, sealed under `key`.
std::string forge(std::uint8_t version, std::uint64_t issued, std::array<std::uint8_t, 3> revision,
                  const SessionKey& key = kKey) {
  // Builds the id without going through issue, so tests can seal versions, dates and times that
  // issue would refuse.
  Bytes bytes{};
  bytes[0] = version;
  // Most significant byte first. For kNow, 0x6AB13B80, bytes 1 to 4 are zero and bytes 5 to 8 are
  // 6A, B1, 3B, 80.
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<std::uint8_t>(issued >> (56 - 8 * i));
  std::copy(revision.begin(), revision.end(), bytes.begin() + 9);
  // Fixed filler, 84 up to 175, where an issued id has random bytes; the same arguments thus forge
  // the same id each time.
  for (int i = 12; i < 26; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  // Sealing comes last because the MAC covers all the bytes set above; a change after it would
  // make the id read as forged.
  seal(bytes, key);
  return base64url(bytes);
}

// `id` with its MAC bytes replaced by `mac`.
std::string withMac(const std::string& id, const std::array<std::uint8_t, kSessionMacSize>& mac) {
  // Bytes 0 to 25 stay as they were, so a fault found in the result can come only from the MAC.
  Bytes bytes = unbase64url(id);
  std::copy(mac.begin(), mac.end(), bytes.begin() + 26);
  return base64url(bytes);
}

// A MAC that cannot be computed; it leaves the tag zeroed, as a buffer that
// starts zeroed would be.
bool failingMac(const SessionKey&, std::span<const std::uint8_t>, std::span<std::uint8_t, kSessionMacSize> tag) {
  std::fill(tag.begin(), tag.end(), 0);
  return false;
}

// The count as the id's unsigned field holds it. A time before 1970 would wrap to a huge value.
std::uint64_t at(std::chrono::sys_seconds t) { return static_cast<std::uint64_t>(t.time_since_epoch().count()); }

// Returns the fault of a refused id. If the id was taken, the failure is recorded first and
// malformed is only a filler, so even a test that expects malformed still fails.
SessionIdFault faultOf(const SessionIdReading& reading) {
  if (const auto* fault = std::get_if<SessionIdFault>(&reading)) return *fault;
  ADD_FAILURE() << "the id was taken";
  return SessionIdFault::malformed;
}

class SessionTokenTest : public ::testing::Test {
 protected:
  SessionTokens tokens_{kKey, kLifetime, kSkew};
};

TEST_F(SessionTokenTest, AnIdIsLaidOutAsDocumentedAndReadBack) {
  const struct {
    const char* revision;
    std::array<std::uint8_t, 3> packed;
  } cases[] = {{"2025-11-25", {25, 11, 25}}, {"2025-06-18", {25, 6, 18}}, {"2025-03-26", {25, 3, 26}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.revision);
    const auto id = tokens_.issue(c.revision, kNow);
    // Fatal, since the next lines dereference the id, and the length check after it must hold
    // before unbase64url can be relied on.
    ASSERT_TRUE(id);
    ASSERT_EQ(id->size(), kSessionIdLength);
    EXPECT_EQ(id->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *id;
    const Bytes bytes = unbase64url(*id);
    EXPECT_EQ(bytes[0], 1);
    std::uint64_t issued = 0;
    // Folds the eight bytes back, high byte first, the reverse of the loop in forge.
    for (int i = 1; i <= 8; ++i) issued = (issued << 8) | bytes[i];
    EXPECT_EQ(issued, at(kNow));
    EXPECT_EQ((std::array<std::uint8_t, 3>{bytes[9], bytes[10], bytes[11]}), c.packed);
    // seal rewrites only bytes 26 to 41, so the copy equals the original exactly when the issued
    // MAC matches the one computed here.
    Bytes resealed = bytes;
    seal(resealed, kKey);
    EXPECT_EQ(resealed, bytes) << "the MAC is HMAC-SHA-256 of bytes 0..25, first 16 bytes";

    const auto reading = tokens_.read(*id, kNow);
    ASSERT_TRUE(std::holds_alternative<SessionClaims>(reading));
    const auto& claims = std::get<SessionClaims>(reading);
    EXPECT_EQ(claims.revision, c.revision);
    EXPECT_EQ(claims.issued, kNow);
    EXPECT_TRUE(std::equal(claims.mac.begin(), claims.mac.end(), bytes.begin() + 26));
  }
}

// Key, revision and time are the same for all 1000 ids, so only the random bytes, and the MAC over
// them, can set them apart. The set drops duplicates, and one repeat would leave 999.
TEST_F(SessionTokenTest, EveryIdIsNew) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.insert(tokens_.issue("2025-11-25", kNow).value());
  EXPECT_EQ(ids.size(), 1000u);
}

// Covers well-formed dates outside the accepted revisions as well as near misses: one character
// short and one too long, which a comparison by prefix could let through.
TEST_F(SessionTokenTest, OnlyHandshakeRevisionsGetAnId) {
  for (const char* revision : {"2024-11-05", "2026-07-28", "", "2025-11-2", "2025-11-255", "latest"}) {
    EXPECT_FALSE(tokens_.issue(revision, kNow)) << revision;
  }
}

TEST_F(SessionTokenTest, AFlippedBitInAnyPartIsRefused) {
  const std::string id = tokens_.issue("2025-06-18", kNow).value();
  const Bytes bytes = unbase64url(id);
  const struct {
    const char* part;
    // Half-open ranges that together cover bytes 0 to 41 without a gap.
    std::size_t from, to;
    SessionIdFault fault;
  } parts[] = {
      {"version", 0, 1, SessionIdFault::unknownFormat}, {"issued", 1, 9, SessionIdFault::forged},
      {"revision", 9, 12, SessionIdFault::forged},      {"random bytes", 12, 26, SessionIdFault::forged},
      {"MAC", 26, 42, SessionIdFault::forged},
  };
  for (const auto& p : parts) {
    for (std::size_t i = p.from; i < p.to; ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes altered = bytes;
        // One flip turns version 1 into 0, 3, 5, 9, 17, 33, 65 or 129. Each also breaks the MAC,
        // so expecting unknownFormat there requires the version to be judged before the MAC.
        altered[i] ^= static_cast<std::uint8_t>(1 << bit);
        EXPECT_EQ(faultOf(tokens_.read(base64url(altered), kNow)), p.fault)
            << p.part << " byte " << i << " bit " << bit;
      }
    }
  }
}

TEST_F(SessionTokenTest, TextThatIsNotAnIdIsMalformed) {
  const std::string id = tokens_.issue("2025-11-25", kNow).value();
  // The wrong lengths are 0, 55, 52, 57, 112 and 36. The other cases keep 56 characters and break
  // only the alphabet, so a length check alone would not catch them.
  std::string cases[] = {"",
                         id.substr(0, 55),
                         id.substr(0, 52),
                         id + "A",
                         id + id,
                         " " + id.substr(1),
                         id.substr(0, 55) + "=",
                         id.substr(0, 10) + "+" + id.substr(11),
                         id.substr(0, 10) + "/" + id.substr(11),
                         id.substr(0, 10) + std::string(1, '\0') + id.substr(11),
                         id.substr(0, 10) + "\xc3\xa9" + id.substr(12),
                         "00000000-0000-4000-8000-000000000000"};
  for (const auto& text : cases) EXPECT_EQ(faultOf(tokens_.read(text, kNow)), SessionIdFault::malformed) << text;
}

TEST_F(SessionTokenTest, AnotherKeysIdsAreForged) {
  const SessionTokens other(keyOf(2), kLifetime, kSkew);
  EXPECT_EQ(faultOf(tokens_.read(other.issue("2025-11-25", kNow).value(), kNow)), SessionIdFault::forged);
  EXPECT_EQ(faultOf(other.read(tokens_.issue("2025-11-25", kNow).value(), kNow)), SessionIdFault::forged);
}

// A thread keeps its MAC keyed between ids: ids under several keys, read in
// turns on one thread, are each judged under their own key.
TEST_F(SessionTokenTest, KeysTakenInTurnsOnOneThreadEachJudgeTheirOwnIds) {
  const SessionTokens other(keyOf(2), kLifetime, kSkew);
  for (int round = 0; round < 3; ++round) {
    // Forged rather than issued, so no issue call touches the thread's MAC between reads. The
    // readers run in the order own, other, other, own, which covers both a change of key and a
    // repeat of the same one.
    const std::string mine = forge(1, at(kNow), {25, 11, 25});
    const std::string theirs = forge(1, at(kNow), {25, 11, 25}, keyOf(2));
    EXPECT_TRUE(std::holds_alternative<SessionClaims>(tokens_.read(mine, kNow))) << round;
    EXPECT_EQ(faultOf(other.read(mine, kNow)), SessionIdFault::forged) << round;
    EXPECT_TRUE(std::holds_alternative<SessionClaims>(other.read(theirs, kNow))) << round;
    EXPECT_EQ(faultOf(tokens_.read(theirs, kNow)), SessionIdFault::forged) << round;
  }
}

TEST_F(SessionTokenTest, SealedIdsAreJudgedByWhatTheyCarry) {
  // Times are unsigned, as in the id. UINT64_MAX turned into signed seconds would be -1 and look
  // long expired, yet the table demands issuedAhead.
  const std::uint64_t now = at(kNow);
  const std::uint64_t life = static_cast<std::uint64_t>(kLifetime.count());
  const std::uint64_t skew = static_cast<std::uint64_t>(kSkew.count());
  const struct {
    const char* what;
    std::string id;
    // Empty means the id must be taken. An age of 2,591,999 seconds is still taken and 2,592,000
    // is expired, while a lead of exactly 86,400 is allowed and one second more is not.
    std::optional<SessionIdFault> fault;
  } cases[] = {
      {"as issued", forge(1, now, {25, 11, 25}), std::nullopt},
      {"format 0", forge(0, now, {25, 11, 25}), SessionIdFault::unknownFormat},
      {"format 3", forge(3, now, {25, 11, 25}), SessionIdFault::unknownFormat},
      {"format 255", forge(255, now, {25, 11, 25}), SessionIdFault::unknownFormat},
      {"the SSE form's revision", forge(1, now, {24, 11, 5}), SessionIdFault::unknownRevision},
      {"the stateless revision", forge(1, now, {26, 7, 28}), SessionIdFault::unknownRevision},
      {"no date at all", forge(1, now, {25, 2, 30}), SessionIdFault::unknownRevision},
      {"last second of its life", forge(1, now - life + 1, {25, 3, 26}), std::nullopt},
      {"expired this second", forge(1, now - life, {25, 3, 26}), SessionIdFault::expired},
      {"issued in 1970", forge(1, 0, {25, 3, 26}), SessionIdFault::expired},
      {"ahead by the clock skew", forge(1, now + skew, {25, 6, 18}), std::nullopt},
      {"ahead by more", forge(1, now + skew + 1, {25, 6, 18}), SessionIdFault::issuedAhead},
      {"far future", forge(1, now + 100 * life, {25, 6, 18}), SessionIdFault::issuedAhead},
      {"beyond any clock", forge(1, UINT64_MAX, {25, 6, 18}), SessionIdFault::issuedAhead},
      {"another key's", forge(1, now, {25, 11, 25}, keyOf(9)), SessionIdFault::forged},
      {"an all-zero MAC", withMac(forge(1, now, {25, 11, 25}), {}), SessionIdFault::forged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reading = tokens_.read(c.id, kNow);
    if (c.fault) {
      EXPECT_EQ(faultOf(reading), *c.fault);
    } else {
      EXPECT_TRUE(std::holds_alternative<SessionClaims>(reading));
    }
  }
}

TEST_F(SessionTokenTest, AnIdLivesItsLifetimeFromIssueHoweverItIsUsed) {
  const std::string id = tokens_.issue("2025-11-25", kNow).value();
  EXPECT_TRUE(std::holds_alternative<SessionClaims>(tokens_.read(id, kNow + kLifetime - 1s)));
  // The successful read one second earlier must not have extended the id's life.
  EXPECT_EQ(faultOf(tokens_.read(id, kNow + kLifetime)), SessionIdFault::expired);
  // A reader whose clock is behind the issuer's (set back after a reboot).
  EXPECT_TRUE(std::holds_alternative<SessionClaims>(tokens_.read(id, kNow - kSkew)));
  // The skew bound is inclusive: exactly one day ahead was taken just above, one second more is
  // refused.
  EXPECT_EQ(faultOf(tokens_.read(id, kNow - kSkew - 1s)), SessionIdFault::issuedAhead);
}

TEST_F(SessionTokenTest, WhenTheMacFailsNoIdIsIssuedAndNoneTaken) {
  // Shares the key and limits of tokens_, so the failing MAC function is the only difference.
  const SessionTokens failing(kKey, kLifetime, kSkew, failingMac);
  EXPECT_FALSE(failing.issue("2025-11-25", kNow));
  const struct {
    const char* what;
    std::string id;
  } cases[] = {
      {"issued under the same key", tokens_.issue("2025-11-25", kNow).value()},
      {"an all-zero MAC", withMac(forge(1, at(kNow), {25, 11, 25}), {})},
  };
  // The fault is unverifiable, not forged, because nothing could be compared. The all-zero MAC
  // equals the tag failingMac leaves behind, so a reader that ignored the false return would
  // accept that id.
  for (const auto& c : cases) EXPECT_EQ(faultOf(failing.read(c.id, kNow)), SessionIdFault::unverifiable) << c.what;
}

TEST_F(SessionTokenTest, NoIdBeforeTheEpoch) {
  // In the unsigned time field, -1 would become the largest value there is, so issue has to refuse
  // it.
  EXPECT_FALSE(tokens_.issue("2025-11-25", std::chrono::sys_seconds{-1s}));
}

TEST(SessionKeyTest, DrawnKeysDiffer) {
  const auto a = drawSessionKey(), b = drawSessionKey();
  // Both draws must have succeeded before they are dereferenced; a failed draw is an empty result.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace orvik::mcp::session_token_test
