// The session key file in the state directory: made once, then read back on
// every start; anything that others could have read or changed is refused.
#include "settings/session_key_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "support/files.hpp"

namespace orvik::settings {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Copies the key byte by byte, so zero bytes are kept and the result can be compared with the raw
// file.
std::string keyText(const mcp::SessionKey& key) { return std::string(key.begin(), key.end()); }

// Gives each test a state directory of its own and the user id its files belong to. Files made
// here are owned by the effective user, so passing me_ + 1 to the loader makes the same file look
// like someone else's.
class SessionKeyFileTest : public ::testing::Test {
 protected:
  fs::path keyPath() const { return dir_.path() / kSessionKeyFileName; }
  void writeKey(const std::string& content, mode_t mode = 0600) {
    writeFile(keyPath(), content);
    ::chmod(keyPath().c_str(), mode);
  }

  TempDir dir_;
  uid_t me_ = ::geteuid();
};

TEST_F(SessionKeyFileTest, TheFirstStartMakesTheKeyAndLaterStartsReadIt) {
  auto made = loadSessionKey(dir_.path(), me_);
  ASSERT_TRUE(made) << made.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(keyPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // 07777 keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so this
  // asks for exactly 0600 and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, me_);
  EXPECT_EQ(readFile(keyPath()), keyText(*made));
  // Nothing else is left in the directory.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  auto again = loadSessionKey(dir_.path(), me_);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *made);

  // A key fixed in the program would pass the checks above; a second directory must get a
  // different one.
  TempDir other;
  auto elsewhere = loadSessionKey(other.path(), me_);
  ASSERT_TRUE(elsewhere);
  EXPECT_NE(*elsewhere, *made);
}

TEST_F(SessionKeyFileTest, AKeyFileInPlaceIsTakenAsItIs) {
  const std::string content(32, '\x5a');
  // What counts is the bits for the group and others: 0400 and 0700 leave them clear just as 0600
  // does.
  for (mode_t mode : {0600, 0400, 0700}) {
    writeKey(content, mode);
    auto key = loadSessionKey(dir_.path(), me_);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(keyText(*key), content);
  }
}

TEST_F(SessionKeyFileTest, KeyFilesThatCannotBeTrustedAreRefusedSayingWhy) {
  const std::string key(32, 'k');
  // The prepare functions run later, inside the loop, and use key by reference. A file of 64 bytes
  // is reported as holding more than 33, while 31 and 0 are reported exactly.
  const struct {
    const char* what;
    std::function<void()> prepare;
    uid_t owner;
    const char* says;
  } cases[] = {
      {"readable by the group", [&] { writeKey(key, 0640); }, me_, "mode 0640 lets others"},
      {"writable by others", [&] { writeKey(key, 0602); }, me_, "mode 0602 lets others"},
      {"another user's", [&] { writeKey(key); }, me_ + 1, "not by the service's user"},
      {"too short", [&] { writeKey(std::string(31, 'k')); }, me_, "holds 31 bytes, not 32"},
      {"too long", [&] { writeKey(std::string(64, 'k')); }, me_, "holds more than 33 bytes, not 32"},
      {"empty", [&] { writeKey(""); }, me_, "holds 0 bytes, not 32"},
      {"a directory", [&] { fs::create_directory(keyPath()); }, me_, "not a regular file"},
      {"a FIFO", [&] { ::mkfifo(keyPath().c_str(), 0600); }, me_, "not a regular file"},
      {"a link to a good key",
       [&] {
         // The target is 32 bytes long, 0600 and ours, so the link itself is the reason for
         // refusal. The access token file differs: there a link is followed and its target
         // checked.
         writeFile(dir_.path() / "elsewhere", key);
         ::chmod((dir_.path() / "elsewhere").c_str(), 0600);
         fs::create_symlink(dir_.path() / "elsewhere", keyPath());
       },
       me_, "cannot open"},
      {"a dangling link", [&] { fs::create_symlink(dir_.path() / "nowhere", keyPath()); }, me_, "cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    // Clears what the row before left, be it file, directory, FIFO or link; making a link or FIFO
    // on top of it would fail. For a link this removes the link and not its target.
    fs::remove_all(keyPath(), ignored);
    c.prepare();
    auto loaded = loadSessionKey(dir_.path(), c.owner);
    ASSERT_FALSE(loaded);
    const std::string& message = loaded.error().message();
    EXPECT_EQ(message.rfind("session key file " + keyPath().string() + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_EQ(message.find(key), std::string::npos) << "the content is never shown";
  }
}

TEST_F(SessionKeyFileTest, AStateDirectoryThatIsNotThereIsRefused) {
  // The directory has to exist already; it is not made on demand.
  auto loaded = loadSessionKey(dir_.path() / "missing", me_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "state directory " + (dir_.path() / "missing").string() +
                                          " (STATE_DIRECTORY): cannot open: No such file "
                                          "or directory");
}

TEST_F(SessionKeyFileTest, TheStateDirectoryComesFromTheEnvironment) {
  std::map<std::string, std::string> env;
  // Captures env by reference, so the changes made to it between the calls below are seen.
  auto lookup = [&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  // There are two layers: the outer result says whether reading failed, the inner one whether
  // there is a key. A state directory that is unset or empty is not an error and gives no key.
  auto none = readSessionKey(lookup, me_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  env["STATE_DIRECTORY"] = "";
  auto empty = readSessionKey(lookup, me_);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty);

  env["STATE_DIRECTORY"] = "relative/dir";
  auto relative = readSessionKey(lookup, me_);
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(), "STATE_DIRECTORY: \"relative/dir\" is not an absolute path");

  // systemd lists one directory per StateDirectory= entry; the first is ours.
  TempDir second;
  env["STATE_DIRECTORY"] = dir_.path().string() + ":" + second.path().string();
  auto key = readSessionKey(lookup, me_);
  ASSERT_TRUE(key) << key.error().message();
  ASSERT_TRUE(*key);
  EXPECT_EQ(readFile(keyPath()), keyText(**key));
  EXPECT_FALSE(fs::exists(second.path() / kSessionKeyFileName));
}

}  // namespace
}  // namespace orvik::settings
