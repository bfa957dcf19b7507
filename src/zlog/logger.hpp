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
};

class Logger;

namespace detail {

// Where completed records go, and the time they are stamped with.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void emit(std::string_view line) const = 0;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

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

  // Completes the record with `message` (left out when empty) and writes it.
  // The record's caller is the statement that completes it.
  void msg(std::string_view message, std::source_location loc = std::source_location::current());
  void send(std::source_location loc = std::source_location::current()) { msg({}, loc); }

  // False for a record below the minimum level.
  bool enabled() const { return sink_ != nullptr; }

 private:
  friend class Logger;
  friend Logger NewLogger(const LogConfig&, LoggerOptions);
  Event(const detail::Sink* sink, Level level, bool withCaller);
  void key(std::string_view k);

  const detail::Sink* sink_ = nullptr;
  bool withCaller_ = false;  // false only for the directory notice
  std::string buf_;
};

// Cheap to copy: copies share the same writers.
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

 private:
  friend Logger NewLogger(const LogConfig&, LoggerOptions);
  explicit Logger(std::shared_ptr<const detail::Sink> sink) : sink_(std::move(sink)) {}
  std::shared_ptr<const detail::Sink> sink_;
};

// Sets the process-wide minimum level from config.LogLevel, creates LogDir
// (0777 before the umask) and returns the logger. Never fails: a directory
// that cannot be made is reported on standard error and otherwise ignored.
// The log file is opened by the first record that reaches it.
Logger NewLogger(const LogConfig& config, LoggerOptions options = {});

}  // namespace orvik::zlog
