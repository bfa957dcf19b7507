// The service manager's notification protocol (as systemd's sd_notify speaks
// it): each message is one datagram of "NAME=value" lines ("READY=1",
// "STATUS=…", "STOPPING=1", "WATCHDOG=1") to a unix datagram socket that the
// manager names in NOTIFY_SOCKET, either a file system path or, written with
// a leading '@', a name in the abstract namespace.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::notify {

class Notifier {
 public:
  // Sends nothing: what a service without a manager listening has.
  Notifier() = default;
  // A socket for messages to `address`: an absolute path, or '@' and an
  // abstract name. Fails, naming the address, for any other form, for one
  // too long for a unix socket address, or when no socket can be made.
  // Nothing is sent yet, so a receiver that is not there is not noticed.
  static Result<Notifier> open(std::string_view address);

  Notifier(Notifier&& other) noexcept;
  Notifier& operator=(Notifier&& other) noexcept;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  ~Notifier();

  // Whether messages go anywhere.
  bool active() const { return fd_ >= 0; }
  // The address as given to open(); empty when inactive.
  const std::string& address() const { return text_; }

  // Sends `message` as one datagram; succeeds without sending when
  // inactive. Never blocks and never raises SIGPIPE: a receiver that is
  // gone, or whose queue is full, fails the send with the reason. Any
  // thread, concurrently.
  Error send(std::string_view message) const;

 private:
  int fd_ = -1;
  sockaddr_un to_{};
  socklen_t toLength_ = 0;
  std::string text_;
};

}  // namespace orvik::notify
