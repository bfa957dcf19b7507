// The SSE form's sessions: one per open stream, whether its client has
// completed the handshake, and the server notifications passed on to those
// that have.
#pragma once

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "mcp/model/notification.hpp"
#include "mcp/transport/sse/sse_session.hpp"

namespace orvik::mcp {

class SseSessions {
 public:
  // False when the id is taken; the session already there stays.
  bool open(std::shared_ptr<SseSession> session);
  // Forgets `session` (not another of the same id).
  void close(const SseSession& session);
  std::shared_ptr<SseSession> find(const std::string& id) const;

  // An initialize answered on the session's id; false for a session that
  // is not open.
  void markInitialized(const std::string& id);
  bool initialized(const std::string& id) const;

  // Offers a notification to every initialized session, never waiting.
  void notifyInitialized(const Notification& n);
  // Ends every stream once its queued events are written.
  void finishAll();
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<SseSession> session;
    bool initialized = false;
  };
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> sessions_;
};

}  // namespace orvik::mcp
