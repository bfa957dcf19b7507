/*
 * Checks how an access token file is read and what gets it refused: content, mode, owner or file
 * type. The tests pass a path and a user id to readTokenFile and get either a token, which is
 * tried with allows() on a full Authorization header value, or an error whose message is compared.
 * Each test works in its own temporary directory.
 */
#include "settings/token_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;

class TokenFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content, mode_t mode) {
    const fs::path path = dir_ / name;
    // Binary mode and the string's own length keep the bytes as given, including the zero byte and
    // the \r\n in the content table.
    std::ofstream(path, std::ios::binary) << content;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path.string();
  }

  testsupport::TempDir temp_;
  const fs::path dir_ = temp_.path();
};

struct ContentCase {
  std::string content;
  const char* presented;  // a header value the token read must allow; null: the file is refused
  std::string why;
};

TEST_F(TokenFileTest, TheTokenIsTheContentWithOneTrailingNewlineRemoved) {
  const std::string badSyntax =
      "does not hold one token of letters, digits and -._~+/ (then = padding) that a client can send as "
      "\"Authorization: Bearer <token>\"; a line end other than one final newline counts too";
  // One final newline is removed and the rest is judged: "\n" leaves nothing and counts as empty,
  // "s3cr3t\n\n" leaves a line end and is bad syntax. The = sign is padding, so a=b is refused,
  // and so is ===, which has nothing before it. The explicit length 6 keeps the zero byte, where a
  // plain literal would stop.
  const ContentCase cases[] = {
      {"s3cr3t", "Bearer s3cr3t", ""},
      {"s3cr3t\n", "Bearer s3cr3t", ""},
      {"aGVsbG8gd29ybGQ=\n", "Bearer aGVsbG8gd29ybGQ=", ""},
      {"A-z0.9_~+/==", "Bearer A-z0.9_~+/==", ""},
      {std::string(kTokenFileLimit, 'x'), nullptr, ""},  // the largest taken; checked below
      {"", nullptr, "empty"},
      {"\n", nullptr, "empty"},
      {std::string(kTokenFileLimit + 1, 'x'), nullptr, "larger than 4096 bytes"},
      {"s3cr3t\n\n", nullptr, badSyntax},
      {"s3cr3t\r\n", nullptr, badSyntax},
      {" s3cr3t", nullptr, badSyntax},
      {"s3cr3t ", nullptr, badSyntax},
      {"two words", nullptr, badSyntax},
      {"===", nullptr, badSyntax},
      {"a=b", nullptr, badSyntax},
      {"t\xc3\xb6ken", nullptr, badSyntax},
      {std::string("to\0ken", 6), nullptr, badSyntax},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = write("token" + std::to_string(n++), c.content, 0600);
    const auto token = readTokenFile(path, ::geteuid());
    if (!c.why.empty()) {
      ASSERT_FALSE(token) << path;
      EXPECT_EQ(token.error().message(), "access token file " + path + ": " + c.why);
      // An empty string is found in any text, and very short contents could match by chance, so
      // just the longer ones are looked for.
      if (c.content.size() > 3) {
        EXPECT_EQ(token.error().message().find(c.content), std::string::npos);
      }
      continue;
    }
    ASSERT_TRUE(token) << token.error().message();
    // The 4096-byte row has no header value here although its file is accepted; its token is tried
    // in the refusal check that follows.
    if (c.presented != nullptr) {
      EXPECT_TRUE(token->allows(c.presented)) << c.presented;
    }
    EXPECT_FALSE(token->allows("Bearer " + c.content + "x"));
  }
  // 4096 characters and a newline make 4097 bytes, one over the limit, though the token by itself
  // would fit.
  const auto largest = readTokenFile(write("largest", std::string(kTokenFileLimit, 'x') + "\n", 0400), ::geteuid());
  EXPECT_FALSE(largest) << "the newline is counted in the limit";
}

TEST_F(TokenFileTest, OnlyTheOwnerMayHaveAnyPermission) {
  // A mode is refused when any of its last six bits is set: 0420 has group write, 0610 and 0601
  // have an execute bit, while 0700 and 0200 have none.
  const struct {
    mode_t mode;
    bool taken;
  } cases[] = {
      {0600, true},  {0400, true},  {0700, true},  {0200, true},  // the owner's bits are the owner's business
      {0640, false}, {0604, false}, {0644, false}, {0660, false}, {0606, false},
      {0610, false}, {0601, false}, {0666, false}, {0777, false}, {0420, false},
  };
  for (const auto& c : cases) {
    // The rows write the same content to the same file, so the result does not change when the
    // mode left by the row before, such as 0400, keeps an ordinary user from rewriting it.
    const std::string path = write("mode", "s3cr3t\n", c.mode);
    const auto token = readTokenFile(path, ::geteuid());
    // 0200 passes the permission rule, but its owner cannot open the file for reading. Root can,
    // so the outcome depends on who runs the test.
    if (c.taken && (c.mode & S_IRUSR) == 0 && ::geteuid() != 0) {
      EXPECT_FALSE(token) << "unreadable to its owner";
      continue;
    }
    if (c.taken) {
      EXPECT_TRUE(token) << std::oct << c.mode << ": " << token.error().message();
      continue;
    }
    ASSERT_FALSE(token) << std::oct << c.mode;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    EXPECT_EQ(token.error().message(), "access token file " + path + ": mode " + mode +
                                           " lets others than its owner read or change it; make it 0600 or 0400 "
                                           "(chmod 600 " +
                                           path + ")");
  }
}

TEST_F(TokenFileTest, AFileOfAnotherUserIsRefused) {
  const std::string path = write("token", "s3cr3t\n", 0600);
  const uid_t other = ::geteuid() + 1;
  const auto token = readTokenFile(path, other);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "access token file " + path + ": owned by uid " + std::to_string(::geteuid()) +
                                         ", not by the service's user (uid " + std::to_string(other) + ")");
}

TEST_F(TokenFileTest, WhatIsNotAReadableRegularFileIsRefused) {
  const std::string missing = (dir_ / "missing").string();
  auto token = readTokenFile(missing, ::geteuid());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "access token file " + missing + ": cannot open: No such file or directory");

  const fs::path directory = dir_ / "directory";
  fs::create_directory(directory);
  ::chmod(directory.c_str(), 0700);
  token = readTokenFile(directory.string(), ::geteuid());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "access token file " + directory.string() + ": not a regular file");

  // A FIFO with no writer: opening must not wait for one.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  token = readTokenFile(fifo.string(), ::geteuid());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message(), "access token file " + fifo.string() + ": not a regular file");

  // 0000 has no bit for the group or others, so the mode rule lets it through and opening the file
  // decides.
  const std::string noAccess = write("no-access", "s3cr3t\n", 0000);
  token = readTokenFile(noAccess, ::geteuid());
  if (::geteuid() == 0) {
    // Root reads it anyway; the owner alone can, as for 0400.
    EXPECT_TRUE(token) << token.error().message();
  } else {
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), "access token file " + noAccess + ": cannot open: Permission denied");
  }
}

TEST_F(TokenFileTest, AFileReachedThroughASymlinkIsCheckedItself) {
  const std::string target = write("target", "s3cr3t\n", 0644);
  const fs::path link = dir_ / "link";
  fs::create_symlink(target, link);
  const auto token = readTokenFile(link.string(), ::geteuid());
  ASSERT_FALSE(token);
  // On Linux a link's own mode reads 0777, so 0644 in the message shows that the target was
  // examined.
  EXPECT_NE(token.error().message().find("mode 0644"), std::string::npos) << token.error().message();
}

}  // namespace
}  // namespace orvik::settings
