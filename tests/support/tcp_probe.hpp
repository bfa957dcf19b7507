// What a test can see of TCP from outside the code it tests: whether a
// listener answers, for tests that wait for a service's port; and the
// kernel's queues of one connection, for tests that wait until a peer has
// read what was sent to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace orvik::testsupport {

// Whether a TCP connection to `ip` (dotted IPv4) and `port` is accepted.
inline bool canConnect(const char* ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// The kernel's byte counts for one end of a TCP connection.
struct TcpQueues {
  std::size_t unacknowledged = 0;  // written by its owner, not yet acknowledged by the peer
  std::size_t unread = 0;          // received, not yet read by its owner
};

// The queues of the established IPv4 connection end bound to `localPort` and
// connected to `remotePort`, as /proc/net/tcp shows them for this network
// namespace; nullopt when there is none. An end's `unread` shows bytes only
// once they have arrived: wait for the sender's `unacknowledged` to reach
// zero first.
inline std::optional<TcpQueues> tcpQueues(std::uint16_t localPort, std::uint16_t remotePort) {
  constexpr unsigned kEstablished = 0x01;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    // "sl: local_ip:port remote_ip:port st tx_queue:rx_queue ...", in hex
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
    const auto port = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (std::stoul(state, nullptr, 16) != kEstablished || port(local) != localPort || port(remote) != remotePort) {
      continue;
    }
    const auto colon = queues.find(':');
    return TcpQueues{std::stoul(queues.substr(0, colon), nullptr, 16),
                     std::stoul(queues.substr(colon + 1), nullptr, 16)};
  }
  return std::nullopt;
}

}  // namespace orvik::testsupport
