// The service manager's side of the notification protocol, for tests: a unix
// datagram socket of the test's own, bound to a path or an abstract name,
// that collects each message as it arrived.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/wait_for.hpp"

namespace orvik::notify::testing {

class DatagramReceiver {
 public:
  // Bound to a socket file in a temporary directory of its own.
  static DatagramReceiver atPath() { return DatagramReceiver(Kind::path); }
  // Bound to a name in the abstract namespace, unique to this process.
  static DatagramReceiver abstract() { return DatagramReceiver(Kind::abstract); }
  // Bound to `path` (whose directory someone else keeps), say where another
  // receiver was before.
  static DatagramReceiver at(std::string path) { return DatagramReceiver(Kind::path, std::move(path)); }

  DatagramReceiver(DatagramReceiver&& other) noexcept
      : dir_(std::move(other.dir_)), address_(std::move(other.address_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  DatagramReceiver& operator=(DatagramReceiver&&) = delete;
  ~DatagramReceiver() { vanish(); }

  // As NOTIFY_SOCKET names it: the path, or '@' and the abstract name.
  const std::string& address() const { return address_; }

  // The next message, or nothing when none comes within `limit`.
  std::optional<std::string> receive(std::chrono::milliseconds limit = testsupport::kWaitLimit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    return receiveNow();
  }
  // Every message queued now, oldest first.
  std::vector<std::string> drain() {
    std::vector<std::string> all;
    while (auto message = receiveNow()) all.push_back(std::move(*message));
    return all;
  }

  // Closes the socket and removes its file: a receiver that went away.
  void vanish() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (address_.front() == '/') ::unlink(address_.c_str());
  }

 private:
  enum class Kind { path, abstract };

  explicit DatagramReceiver(Kind kind, std::string path = {}) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (kind == Kind::path) {
      if (path.empty()) {
        dir_ = std::make_unique<testsupport::TempDir>();
        path = *dir_ / "notify.sock";
      }
      address_ = std::move(path);
      std::memcpy(addr.sun_path, address_.c_str(), address_.size() + 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size() + 1);
    } else {
      static std::atomic<int> next{0};
      address_ = "@orvik-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(next++);
      std::memcpy(addr.sun_path + 1, address_.data() + 1, address_.size() - 1);
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
    }
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
      throw std::runtime_error("notification receiver " + address_ + ": " + std::strerror(errno));
    }
  }

  std::optional<std::string> receiveNow() {
    std::string message(4096, '\0');
    const ssize_t n = ::recv(fd_, message.data(), message.size(), MSG_DONTWAIT);
    if (n < 0) return std::nullopt;
    message.resize(static_cast<std::size_t>(n));
    return message;
  }

  std::unique_ptr<testsupport::TempDir> dir_;
  std::string address_;
  int fd_ = -1;
};

}  // namespace orvik::notify::testing
