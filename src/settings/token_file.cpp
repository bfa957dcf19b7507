/*
 * Opens the named file once, has the open descriptor checked, reads it within a limit and accepts
 * the content only as one well-formed token. Each stage returns at its first failure, so nothing
 * is read from a file whose type, owner or mode was refused.
 */
#include "settings/token_file.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "settings/secret_file.hpp"

namespace orvik::settings {
namespace {

Error refused(const std::string& path, std::string_view why) {
  return Error("access token file " + path + ": " + std::string(why));
}

bool isB64TokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

// b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool isB64Token(std::string_view token) {
  // Padding counts only at the end: "ab==" leaves "ab" to check, "a=b" fails at the inner =, and
  // "==" leaves nothing and is refused.
  std::size_t end = token.size();
  while (end > 0 && token[end - 1] == '=') --end;
  if (end == 0) return false;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isB64TokenChar(token[i])) return false;
  }
  return true;
}

}  // namespace

Result<mcp::AccessToken> readTokenFile(const std::string& path, uid_t owner) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold start-up.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return refused(path, std::string("cannot open: ") + std::strerror(errno));
  if (auto fault = checkSecretFile(file.get(), owner)) {
    // Only this fault can be cured by a chmod, so only it gets the advice.
    if (fault->kind == SecretFileFault::Kind::openMode)
      fault->text += "; make it 0600 or 0400 (chmod 600 " + path + ")";
    return refused(path, fault->text);
  }

  // The spare byte tells a full file from an oversized one: 4096 bytes read as 4096 and pass, 5000
  // read as 4097. A final newline counts towards the limit.
  std::string content(kTokenFileLimit + 1, '\0');
  const auto read = readAtMost(file.get(), content.data(), content.size());
  if (!read) return refused(path, read.error().message());
  const std::size_t length = *read;
  if (length > kTokenFileLimit) {
    return refused(path, "larger than " + std::to_string(kTokenFileLimit) + " bytes");
  }
  content.resize(length);
  // "abc\r\n" keeps its \r and "abc\n\n" keeps one \n, so both fail the token test below.
  if (content.ends_with('\n')) content.pop_back();
  if (content.empty()) return refused(path, "empty");
  if (!isB64Token(content)) {
    return refused(path,
                   "does not hold one token of letters, digits and -._~+/ (then = padding) that a client can send "
                   "as \"Authorization: Bearer <token>\"; a line end other than one final newline counts too");
  }
  return mcp::AccessToken(std::move(content));
}

}  // namespace orvik::settings
