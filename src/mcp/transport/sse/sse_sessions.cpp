/*
 * Keeps the table of open sessions by id, with lookups under a shared lock and changes under an
 * exclusive one. Calls into many sessions work on a copied list, after the table's lock is
 * released.
 */
#include "mcp/transport/sse/sse_sessions.hpp"

#include <mutex>
#include <vector>

namespace orvik::mcp {

bool SseSessions::open(std::shared_ptr<SseSession> session) {
  std::unique_lock lock(mu_);
  // Copied first, because the session pointer is moved away in the next statement.
  const std::string id = session->id();
  return sessions_.try_emplace(id, Entry{std::move(session)}).second;
}

void SseSessions::close(const SseSession& session) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(session.id());
  // Compares the object as well as the id, so a session whose id was refused by open cannot remove
  // the one that holds it.
  if (it != sessions_.end() && it->second.session.get() == &session) sessions_.erase(it);
}

// The caller shares ownership: the session outlives its removal from the table, but refuses offers
// once ended.
std::shared_ptr<SseSession> SseSessions::find(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.session;
}

void SseSessions::markInitialized(const std::string& id) {
  std::unique_lock lock(mu_);
  auto it = sessions_.find(id);
  if (it != sessions_.end()) it->second.initialized = true;
}

bool SseSessions::initialized(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = sessions_.find(id);
  return it != sessions_.end() && it->second.initialized;
}

void SseSessions::notifyInitialized(const Notification& n) {
  std::vector<std::shared_ptr<SseSession>> targets;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, entry] : sessions_) {
      if (entry.initialized) targets.push_back(entry.session);
    }
  }
  // Offers never wait; a full queue drops the notification for that session.
  for (const auto& s : targets) s->offerNotification(n);
}

void SseSessions::finishAll() {
  std::vector<std::shared_ptr<SseSession>> open;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, entry] : sessions_) open.push_back(entry.session);
  }
  // Entries stay in the table here; each goes when close is called for it.
  for (auto& s : open) s->finish();
}

std::size_t SseSessions::size() const {
  std::shared_lock lock(mu_);
  return sessions_.size();
}

}  // namespace orvik::mcp
