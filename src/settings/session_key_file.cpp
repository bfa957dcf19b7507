/*
 * Loads the session key from the state directory, creating it on first use. The directory is
 * opened once, and the look-up, creation and reading go through that descriptor, so they act on
 * one directory even if its path changes meanwhile. A fresh key is not returned from memory: the
 * file just made is read back through the same checks as an existing one. Two processes starting
 * together thus both take the key that was linked first.
 */
#include "settings/session_key_file.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "settings/secret_file.hpp"

namespace orvik::settings {
namespace {

// Added only where the file itself is at fault; removing it would not cure a failed system call.
constexpr std::string_view kFixHint =
    "; remove it to have a new key made at the next start (the /mcp sessions issued before then end)";

std::string errnoText(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

Error refused(const std::filesystem::path& path, std::string_view why, bool hint = false) {
  return Error("session key file " + path.string() + ": " + std::string(why) + (hint ? std::string(kFixHint) : ""));
}

// Wipes key material when it goes out of scope, on every path out, in a way
// the compiler may not drop as a dead store.
class WipeOnExit {
 public:
  // Holds a view, not a copy, so it must be declared after the array it wipes: locals are
  // destroyed in reverse order.
  explicit WipeOnExit(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

 private:
  std::span<std::uint8_t> bytes_;
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file in the directory open as `dir`: a new key in a file of
// this process's own, linked into place; when another process linked its key
// first, that one stays. Errors name `path`.
Error makeKeyFile(int dir, const std::filesystem::path& path) {
  mcp::SessionKey key{};
  // Stands before the first random byte is drawn, so the failure return in the loop wipes a partly
  // filled key too.
  const WipeOnExit wipeKey(key);
  for (std::size_t got = 0; got < key.size();) {
    // getrandom may return fewer bytes than asked, hence the running count. With no flags it waits
    // until the kernel's random source is ready.
    const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(path, errnoText("cannot draw a new key"));
    got += static_cast<std::size_t>(n);
  }
  const std::string temporary = std::string(kSessionKeyFileName) + ".new." + std::to_string(::getpid());
  (void)::unlinkat(dir, temporary.c_str(), 0);  // left by an earlier process of the same id
  // Failures after the open are stored, not returned, so that the temporary name is still removed
  // below. Their text is built at once, before another call can change errno.
  Error failure;
  {
    const FileDescriptor file(
        ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (file.get() < 0) return refused(path, errnoText("cannot make it"));
    // The umask can take bits away from the mode given to openat, while fchmod sets exactly 0600.
    // The order of the chain matters: the final name appears only after the whole key is synced.
    // linkat, unlike rename, does not replace an existing file, so EEXIST means another process
    // was first and counts as success.
    if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
      failure = refused(path, errnoText("cannot set its mode"));
    } else if (!writeAll(file.get(), key.data(), key.size()) || ::fsync(file.get()) != 0) {
      failure = refused(path, errnoText("cannot write it"));
    } else if (::linkat(dir, temporary.c_str(), dir, kSessionKeyFileName, 0) != 0 && errno != EEXIST) {
      failure = refused(path, errnoText("cannot put it in place"));
    }
  }
  (void)::unlinkat(dir, temporary.c_str(), 0);
  if (failure) return failure;
  // Without this a crash could lose the new directory entry although the file's content was
  // synced.
  if (::fsync(dir) != 0) return refused(path, errnoText("cannot sync its directory"));
  return {};
}

Result<mcp::SessionKey> readKeyFile(int dir, const std::filesystem::path& path, uid_t owner) {
  // Non-blocking and not through a link, so that a FIFO or a link put in the
  // file's place cannot hold start-up or lead elsewhere.
  const FileDescriptor file(
      ::openat(dir, kSessionKeyFileName, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  // ELOOP is what O_NOFOLLOW gives for a symbolic link, and removing the link cures that.
  if (file.get() < 0) return refused(path, errnoText("cannot open"), errno == ELOOP);
  if (const auto fault = checkSecretFile(file.get(), owner)) {
    return refused(path, fault->text, fault->kind != SecretFileFault::Kind::cannotStat);
  }
  // The spare byte makes a longer file yield a length other than the key's, so it is refused
  // rather than cut short.
  std::array<std::uint8_t, mcp::kSessionKeySize + 1> content{};
  const WipeOnExit wipeContent(content);
  const auto read = readAtMost(file.get(), content.data(), content.size());
  if (!read) return refused(path, read.error().message());
  const std::size_t length = *read;
  if (length != mcp::kSessionKeySize) {
    return refused(path,
                   "holds " + std::string(length > mcp::kSessionKeySize ? "more than " : "") + std::to_string(length) +
                       " bytes, not " + std::to_string(mcp::kSessionKeySize),
                   true);
  }
  mcp::SessionKey key{};
  std::copy_n(content.begin(), key.size(), key.begin());
  return key;
}

}  // namespace

Result<mcp::SessionKey> loadSessionKey(const std::filesystem::path& directory, uid_t owner) {
  const auto path = directory / kSessionKeyFileName;
  const FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return Error("state directory " + directory.string() + " (" + kStateDirectoryEnv +
                 "): " + errnoText("cannot open"));
  }
  struct stat st {};
  // Not following links makes a dangling link count as present: no key is made, and the reader
  // refuses the link.
  if (::fstatat(dir.get(), kSessionKeyFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return refused(path, errnoText("cannot stat"));
    if (Error e = makeKeyFile(dir.get(), path)) return e;
  }
  return readKeyFile(dir.get(), path, owner);
}

Result<std::optional<mcp::SessionKey>> readSessionKey(const EnvironmentLookup& lookup, uid_t owner) {
  const char* value = lookup(kStateDirectoryEnv);
  if (value == nullptr || *value == '\0') return std::optional<mcp::SessionKey>();
  const std::string_view list = value;
  // Without a colon, find gives npos and substr takes the whole text. "/var/lib/a:/var/lib/b"
  // gives "/var/lib/a".
  const std::filesystem::path directory(list.substr(0, list.find(':')));
  // A list that begins with a colon gives an empty path, which is refused here as well.
  if (!directory.is_absolute()) {
    return Error(std::string(kStateDirectoryEnv) + ": \"" + directory.string() + "\" is not an absolute path");
  }
  auto key = loadSessionKey(directory, owner);
  if (!key) return key.error();
  return std::optional<mcp::SessionKey>(*key);
}

Result<std::optional<mcp::SessionKey>> readSessionKey() {
  return readSessionKey([](const char* name) { return std::getenv(name); }, ::geteuid());
}

}  // namespace orvik::settings
