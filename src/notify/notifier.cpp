/*
 * Turns a textual address into a unix datagram socket address and sends messages to it. open()
 * checks and stores the address before it makes the socket, which stays unconnected, so send()
 * passes the destination with the message. A negative fd_ marks a notifier that sends nothing;
 * default construction and being moved from both lead there, and the destructor then has nothing
 * to close.
 */
#include "notify/notifier.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>

namespace orvik::notify {
namespace {

Error addressError(std::string_view address, std::string_view why) {
  return Error("notification socket \"" + std::string(address) + "\": " + std::string(why));
}

}  // namespace

Result<Notifier> Notifier::open(std::string_view address) {
  Notifier n;
  n.to_.sun_family = AF_UNIX;
  const bool abstract = !address.empty() && address.front() == '@';
  if (!abstract && (address.empty() || address.front() != '/')) {
    return addressError(address, "neither an absolute path nor an abstract name (@name)");
  }
  if (abstract && address.size() == 1) return addressError(address, "an abstract name without a name");
  // A path ends in a NUL within sun_path; an abstract name is its bytes
  // after a leading NUL, without a terminator, and the address length says
  // where it ends.
  const std::size_t room = sizeof(n.to_.sun_path) - (abstract ? 0 : 1);
  if (address.size() > room) return addressError(address, "too long for a unix socket address");
  // The kernel would end a path at its first NUL and so use a different file; in an abstract name
  // a NUL is an ordinary byte.
  if (!abstract && address.find('\0') != std::string_view::npos) {
    return addressError(address, "a path with a NUL byte");
  }
  std::memcpy(n.to_.sun_path, address.data(), address.size());
  // The '@' copied to byte 0 gives way to the NUL that marks an abstract name, so the name's own
  // bytes already sit in place.
  if (abstract) n.to_.sun_path[0] = '\0';
  // Past the offset of sun_path, "/a/b" counts 5 bytes with its terminator and "@ab" counts 3. A
  // length too long for an abstract name would make trailing zeros part of it.
  n.toLength_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));

  n.fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (n.fd_ < 0) return addressError(address, "socket: " + std::generic_category().message(errno));
  n.text_ = std::string(address);
  return n;
}

// Taking fd_ and leaving -1 behind keeps one owner for the descriptor, so it is closed once;
// open() relies on this when it returns its local.
Notifier::Notifier(Notifier&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      to_(other.to_),
      toLength_(std::exchange(other.toLength_, 0)),
      text_(std::move(other.text_)) {
  other.text_.clear();
}

Notifier& Notifier::operator=(Notifier&& other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) ::close(fd_);
  fd_ = std::exchange(other.fd_, -1);
  to_ = other.to_;
  toLength_ = std::exchange(other.toLength_, 0);
  text_ = std::move(other.text_);
  other.text_.clear();
  return *this;
}

Notifier::~Notifier() {
  if (fd_ >= 0) ::close(fd_);
}

Error Notifier::send(std::string_view message) const {
  if (fd_ < 0) return {};
  iovec part{const_cast<char*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_un*>(&to_);
  msg.msg_namelen = toLength_;
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  for (;;) {
    if (::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0) return {};
    // Only an interrupted call is repeated; a full queue (EAGAIN) goes back to the caller.
    if (errno != EINTR) break;
  }
  // Saved first, because building the text may allocate and change errno.
  const int failure = errno;
  return Error("notification socket " + text_ + ": sendmsg: " + std::generic_category().message(failure), failure);
}

}  // namespace orvik::notify
