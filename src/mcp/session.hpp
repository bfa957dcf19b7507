// A client session as the protocol server sees it. The SSE transport owns the
// concrete sessions; the protocol server only offers notifications to them and
// keeps their initialized flag.
#pragma once

#include <boost/json/object.hpp>
#include <string>

namespace orvik::mcp {

// A server-to-client notification waiting to be framed and sent.
struct Notification {
  std::string method;
  boost::json::object params;  // written with members in byte-wise sorted order
};

class Session {
 public:
  virtual ~Session() = default;

  // The session id (36 characters, lower-case UUID).
  virtual const std::string& id() const = 0;

  // Offers a notification to the session's queue without waiting; returns
  // false, dropping it, when 100 are already pending. Safe from any thread.
  virtual bool offerNotification(Notification n) = 0;

  virtual void markInitialized() = 0;
  virtual bool initialized() const = 0;
};

}  // namespace orvik::mcp
