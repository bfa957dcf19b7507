/*
 * Decides whether a client's record is written in full or only counted, with a list of windows in
 * opening order and a map from client name to list node. note() and owed() first collect the ended
 * windows, then note() classifies the new record; drain() empties the whole state. The mutex is
 * held for all of this.
 */
#include "kit/per_client_coalescer.hpp"

#include <utility>

namespace orvik::kit {

PerClientCoalescer::PerClientCoalescer(Options options) : options_(std::move(options)) {}

void PerClientCoalescer::count(Window& w, Time now) {
  if (w.count == 0) w.first = now;
  w.last = now;
  ++w.count;
}

void PerClientCoalescer::collect(Time now, std::vector<Summary>& out) {
  // Windows are opened at the time of the call that opens them and reopened
  // at the back, so the list stays ordered by opening time. Each is looked at
  // once at most, whatever the window's length.
  for (std::size_t left = windows_.size(); left > 0 && now - windows_.front().opened >= options_.window; --left) {
    auto oldest = windows_.begin();
    if (oldest->count == 0) {
      // The map's key is a view into this node's string, so the map entry has to go before the
      // node.
      byClient_.erase(oldest->client);
      windows_.erase(oldest);
      continue;
    }
    // With a 10 s window opened at 0 s and records counted at 2 s and 7 s, a collect at 12 s
    // reports count 2 and span 5 s, and the next window runs from 12 s.
    out.push_back(summary(*oldest));
    oldest->count = 0;
    oldest->opened = now;
    // splice moves the node without invalidating its iterator or string, so the map entry stays
    // correct.
    windows_.splice(windows_.end(), windows_, oldest);
  }
  if (others_.count > 0 && now - others_.opened >= options_.window) {
    out.push_back(summary(others_));
    others_.count = 0;
  }
}

PerClientCoalescer::Decision PerClientCoalescer::note(std::string_view client) {
  const Time now = options_.clock();
  Decision decision;
  std::lock_guard lock(mutex_);
  // Collecting before the lookup may forget this client, whose record is then written in full, or
  // free a place for a new one.
  collect(now, decision.owed);
  if (auto found = byClient_.find(client); found != byClient_.end()) {
    count(*found->second, now);
    return decision;
  }
  if (windows_.size() < options_.maxClients) {
    windows_.push_back(Window{std::string(client), now, 0, {}, {}});
    byClient_.emplace(windows_.back().client, std::prev(windows_.end()));
    decision.inFull = true;
    return decision;
  }
  if (others_.count == 0) others_.opened = now;
  count(others_, now);
  return decision;
}

std::vector<PerClientCoalescer::Summary> PerClientCoalescer::owed() {
  const Time now = options_.clock();
  std::vector<Summary> out;
  std::lock_guard lock(mutex_);
  collect(now, out);
  return out;
}

std::vector<PerClientCoalescer::Summary> PerClientCoalescer::drain() {
  std::vector<Summary> out;
  std::lock_guard lock(mutex_);
  for (const Window& w : windows_) {
    if (w.count > 0) out.push_back(summary(w));
  }
  if (others_.count > 0) out.push_back(summary(others_));
  byClient_.clear();
  windows_.clear();
  others_.count = 0;
  return out;
}

std::size_t PerClientCoalescer::tracked() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace orvik::kit
