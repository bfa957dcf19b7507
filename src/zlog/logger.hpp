// The service's structured logger: records begun at a level, given typed
// fields, and completed with a message. Each record becomes one JSON line,
// shown on standard output as a coloured console line and appended to the
// rotating log file when one is configured.
//
//   auto lg = zlog::NewLogger(config);
//   lg.info().str("path", p).int64("bytes", n).err(e).msg("saved");
//
// A record below the process-wide minimum level costs one atomic load; its
// field calls do nothing.
//
// The thread that completes a record only builds its JSON line and queues it
// (queue_limits.hpp gives the bounds); the logger's own writer thread renders
// and writes it, in the order records were queued, so that no caller waits
// for a console or a file. A record that finds the queue full is dropped and
// counted, unless marked with Event::keep; the logger then writes
// {"level":"warn","dropped":N,…,"message":"log records dropped"} in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "zlog/clock.hpp"
#include "zlog/level.hpp"
#include "zlog/queue_limits.hpp"

namespace orvik::zlog {

// The logger's settings.
struct LogConfig {
  std::string LogLevel{};     // minimum level by name; see levelFromConfig
  std::string LogDir{};       // created at start when non-empty
  std::string LogFileName{};  // file inside LogDir; empty: standard output only
  int MaxSize = 0;            // megabytes of 1,048,576 bytes
  int MaxBackups = 0;
  int MaxAge = 0;  // days
};

// What the service leaves at its defaults and tests replace.
struct LoggerOptions {
  int stdoutFd = 1;
  int stderrFd = 2;
  Clock clock = systemClock();
  // Callers on the console are shown relative to this; the working
  // directory at NewLogger when unset.
  std::optional<std::string> cwd{};
  QueueLimits queue{};
  // How long Logger::flush and the destruction of the last Logger copy wait
  // for the writer thread.
  std::chrono::milliseconds drainLimit = kDrainLimit;
};

class Logger;

namespace detail {
class Sink;
}  // namespace detail

// One record under construction. Written by msg() or send(); dropped
// unwritten if neither is called. Must not outlive its Logger.
class Event {
 public:
  Event() = default;
  Event(Event&&) = default;
  Event& operator=(Event&&) = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Event& str(std::string_view key, std::string_view value);
  Event& int64(std::string_view key, std::int64_t value);
  Event& uint64(std::string_view key, std::uint64_t value);
  // NaN and the infinities have no JSON number form and are written as strings.
  Event& dbl(std::string_view key, double value);
  Event& boolean(std::string_view key, bool value);
  // The error's text under "error"; an empty Error adds nothing.
  Event& err(const Error& error);
  // Marks the record must-keep: a full queue does not drop it but takes it
  // into a reserve of its own (queue_limits.hpp). For records whose number
  // the caller bounds, such as one per tool call in flight. Adds no field.
  Event& keep() {
    keep_ = true;
    return *this;
  }

  // Completes the record with `message` (left out when empty) and queues it
  // for writing; never waits for the writers. The record's caller is the
  // statement that completes it.
  void msg(std::string_view message, std::source_location loc = std::source_location::current());
  void send(std::source_location loc = std::source_location::current()) { msg({}, loc); }

  // False for a record below the minimum level.
  bool enabled() const { return sink_ != nullptr; }

 private:
  friend class Logger;
  friend Logger NewLogger(const LogConfig&, LoggerOptions);
  Event(detail::Sink* sink, Level level, bool withCaller);
  void key(std::string_view k);

  detail::Sink* sink_ = nullptr;
  bool withCaller_ = false;  // false only for the directory notice
  bool keep_ = false;
  std::string buf_;
};

// Cheap to copy: copies share the same writers and writer thread. Destroying
// the last copy waits for the records queued to be written, up to the drain
// limit; when the writers are stuck longer, the records left are counted on
// standard error.
class Logger {
 public:
  // A logger without writers: every record it begins is inert. Lets a holder
  // exist before the real logger is handed to it.
  Logger() = default;

  Event trace() { return at(Level::Trace); }
  Event debug() { return at(Level::Debug); }
  Event info() { return at(Level::Info); }
  Event warn() { return at(Level::Warn); }
  Event error() { return at(Level::Error); }
  // Fatal and panic records are written like the others; ending the process
  // afterwards is the caller's decision.
  Event fatal() { return at(Level::Fatal); }
  Event panic() { return at(Level::Panic); }
  Event at(Level level) const;

  // Waits until every record completed before the call (and the report of
  // any dropped before it) has been written, up to the drain limit; false when
  // the writers took longer. For tests that read the output back, and for
  // whoever must know the records are out before going on.
  bool flush() const;

  // Records dropped by a full queue since NewLogger, must-keep ones
  // included; what the "log records dropped" reports add up to. Any thread.
  std::uint64_t droppedRecords() const;

 private:
  friend Logger NewLogger(const LogConfig&, LoggerOptions);
  explicit Logger(std::shared_ptr<detail::Sink> sink) : sink_(std::move(sink)) {}
  std::shared_ptr<detail::Sink> sink_;
};

// Sets the process-wide minimum level from config.LogLevel, creates LogDir
// (0777 before the umask), starts the writer thread and returns the logger.
// Never fails: a directory that cannot be made is reported on standard error
// (at once, by the calling thread) and otherwise ignored; a writer thread
// that cannot be started is tried again by each later record, which until
// then is written by the thread that completes it. The log file is opened by
// the first record that reaches it.
Logger NewLogger(const LogConfig& config, LoggerOptions options = {});

}  // namespace orvik::zlog
