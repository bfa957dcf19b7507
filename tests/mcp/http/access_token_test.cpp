/*
 * Checks which Authorization values an access token accepts and what a refused client is told. The
 * two halves are independent: allows() compares a header value with the token it was built from,
 * while unauthorizedReply() is given the header alone and words the 401 from its form. Both are
 * driven by tables of header values and expected results. The tests share no state.
 */
#include "mcp/http/access_token.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvik::mcp {
namespace {

struct HeaderCase {
  std::string_view value;
  bool allowed;
};

TEST(AccessTokenTest, AllowsExactlyTheBearerTokenWithOneSpace) {
  const AccessToken token("s3cr3t-T0ken_~+/=");
  // The last row gives its length because it holds a NUL: 7 bytes of scheme and space, 17 of token
  // and the NUL make 25. Built from the bare literal, the view would end at the NUL and equal the
  // first row, which is allowed.
  const HeaderCase cases[] = {
      {"Bearer s3cr3t-T0ken_~+/=", true},
      {"bearer s3cr3t-T0ken_~+/=", true},  // the scheme is case-insensitive
      {"BEARER s3cr3t-T0ken_~+/=", true},
      {"bEaReR s3cr3t-T0ken_~+/=", true},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Bearer  s3cr3t-T0ken_~+/=", false},  // two spaces
      {"Bearer\ts3cr3t-T0ken_~+/=", false},
      {"Bearers3cr3t-T0ken_~+/=", false},
      {"Bearer s3cr3t-t0ken_~+/=", false},                   // the token is case-sensitive
      {"Bearer s3cr3t-T0ken_~+/", false},                    // a prefix
      {"Bearer s3cr3t-T0ken_~+/==", false},                  // one byte more
      {"Bearer s3cr3t-T0ken_~+/=s3cr3t-T0ken_~+/=", false},  // repeated
      {"Bearer s3cr3t-T0ken_~+/= ", false},
      {" Bearer s3cr3t-T0ken_~+/=", false},
      {"Basic s3cr3t-T0ken_~+/=", false},
      {"Token s3cr3t-T0ken_~+/=", false},
      {"s3cr3t-T0ken_~+/=", false},
      {"Bearer x3cr3t-T0ken_~+/=", false},  // first byte differs
      {"Bearer s3cr3t-T0ken_~+/-", false},  // last byte differs
      {std::string_view("Bearer s3cr3t-T0ken_~+/=\0", 25), false},
  };
  for (const auto& c : cases) {
    // The quotes around the value make leading and trailing spaces visible in a failure message.
    EXPECT_EQ(token.allows(c.value), c.allowed) << '"' << c.value << '"';
  }
}

TEST(AccessTokenTest, ATokenOfOneByteIsComparedOverTheWholeCredential) {
  const AccessToken token("a");
  EXPECT_TRUE(token.allows("Bearer a"));
  EXPECT_FALSE(token.allows("Bearer aa"));  // the token repeated covers a longer credential
  // Same length as the right credential, so only the byte comparison can refuse it; the case
  // before has matching bytes and only its length is wrong.
  EXPECT_FALSE(token.allows("Bearer b"));
}

// One Authorization value and the texts that depend on it. Status and content type are the same
// for each row, so the loop checks them as constants.
struct ReplyCase {
  std::string_view authorization;
  std::string_view wwwAuthenticate;
  std::string_view body;
};

TEST(AccessTokenTest, UnauthorizedReplyNamesAWrongBearerTokenInvalid) {
  constexpr std::string_view kMissing = "unauthorized: a valid access token is required\n";
  constexpr std::string_view kInvalid = "unauthorized: the access token is not valid\n";
  constexpr std::string_view kAskMissing =
      R"(Bearer error_description="a static bearer token is required; this server offers no OAuth")";
  constexpr std::string_view kAskInvalid =
      R"(Bearer error="invalid_token", error_description="the static bearer token is not valid; this server offers no OAuth")";
  // The space after the scheme decides: "Bearer" and "Bearerx" count as no bearer token given, but
  // "Bearer " counts as an empty token, which is a wrong one. Only the second kind gets the
  // invalid_token error code.
  const ReplyCase cases[] = {
      {"", kAskMissing, kMissing},
      {"Basic dXNlcjpwYXNz", kAskMissing, kMissing},
      {"Bearer", kAskMissing, kMissing},
      {"Bearerx", kAskMissing, kMissing},
      {"Bearer wrong", kAskInvalid, kInvalid},
      {"bearer wrong", kAskInvalid, kInvalid},
      {"Bearer ", kAskInvalid, kInvalid},
  };
  for (const auto& c : cases) {
    const UnauthorizedReply reply = unauthorizedReply(c.authorization);
    EXPECT_EQ(reply.status, 401u) << c.authorization;
    EXPECT_EQ(reply.wwwAuthenticate, c.wwwAuthenticate) << c.authorization;
    EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.body) << c.authorization;
  }
}

TEST(AccessTokenTest, TheReplyNeverCarriesTheToken) {
  // The reply is built from a header that holds the token, so echoing the header in either text
  // would show here.
  const UnauthorizedReply reply = unauthorizedReply("Bearer s3cr3t");
  EXPECT_EQ(reply.wwwAuthenticate.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(reply.body.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace orvik::mcp
