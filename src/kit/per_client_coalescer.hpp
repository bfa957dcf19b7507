// Which records of a kind that one client can repeat at will are written in
// full, and how many of the others to report in their place: the first from a
// client is written, those that follow within a window are only counted, and
// the count is reported once the window has ended. The table of clients is
// bounded, so the coalescing itself holds a bounded amount of memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvik::kit {

// The source of "now" for windows: monotonic, so that a step of the wall
// clock neither ends a window early nor holds one open. Injected by tests.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

inline SteadyClock steadyClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

struct CoalescingOptions {
  // How long a client's later records are only counted; zero: none is, each
  // record is written in full.
  std::chrono::steady_clock::duration window = std::chrono::seconds(10);
  // Clients tracked at once; the records of further clients are counted
  // together (PerClientCoalescer::kOthers) until a tracked client's window
  // lapses quietly.
  std::size_t maxClients = 1024;
  SteadyClock clock = steadyClock();
};

// Every member may be called from any thread.
class PerClientCoalescer {
 public:
  // The client named in the counts of clients beyond the table's bound.
  static constexpr std::string_view kOthers = "others";

  using Options = CoalescingOptions;

  // `count` records of `client` that were counted instead of written, the
  // first and the last of them `span` apart.
  struct Summary {
    std::string client;
    std::uint64_t count = 0;
    std::chrono::steady_clock::duration span{};

    friend bool operator==(const Summary&, const Summary&) = default;
  };

  struct Decision {
    bool inFull = false;        // write this record in full
    std::vector<Summary> owed;  // counts whose window has ended, to write first
  };

  explicit PerClientCoalescer(Options options = {});
  PerClientCoalescer(const PerClientCoalescer&) = delete;
  PerClientCoalescer& operator=(const PerClientCoalescer&) = delete;

  // One more record from `client`. A client whose window lapsed with nothing
  // counted is forgotten, so its next record is written in full again.
  Decision note(std::string_view client);

  // The counts whose window has ended. Called beside records of other
  // kinds, so that the count of a burst that stopped is not held back until
  // its client returns.
  std::vector<Summary> owed();

  // Every count still held, window ended or not; forgets every client. For a
  // stop: nothing counted is lost.
  std::vector<Summary> drain();

  // Clients in the table now (at most maxClients; kOthers not among them).
  std::size_t tracked() const;

 private:
  using Time = std::chrono::steady_clock::time_point;
  struct Window {
    std::string client;
    Time opened;  // when its window began
    std::uint64_t count = 0;
    Time first{};  // of the records counted in it
    Time last{};
  };
  using Windows = std::list<Window>;  // oldest window first

  // Takes out the counts of the windows ended at `now`: a window with a
  // count is reported and opened again at `now` (its client keeps coming);
  // one without is forgotten.
  void collect(Time now, std::vector<Summary>& out);
  static void count(Window& w, Time now);
  static Summary summary(const Window& w) { return {w.client, w.count, w.last - w.first}; }

  const Options options_;
  mutable std::mutex mutex_;  // guards everything below
  Windows windows_;
  std::unordered_map<std::string_view, Windows::iterator> byClient_;  // keys view into windows_
  Window others_{std::string(kOthers), {}, 0, {}, {}};                // opened at its first count
};

}  // namespace orvik::kit
