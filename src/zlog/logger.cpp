/*
 * Builds each record as JSON text and hands the finished line to a sink. Logger::at checks the
 * level and returns either an inert Event or one whose buffer holds an open object; field calls
 * append to it, and msg adds the closing fields and emits the line. NewLogger sets the shared
 * level, makes the directory, collects the writers and puts them behind a QueuedSink.
 */
#include "zlog/logger.hpp"

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "zlog/fan_out.hpp"
#include "zlog/file_util.hpp"
#include "zlog/json_format.hpp"
#include "zlog/queued_sink.hpp"
#include "zlog/rotating_file.hpp"
#include "zlog/sink.hpp"
#include "zlog/writer.hpp"

namespace orvik::zlog {
namespace detail {
namespace {

constexpr mode_t kLogDirMode = 0777;

// The plain JSON writer on standard error used before the logger exists.
class StderrSink : public Sink {
 public:
  StderrSink(int fd, Clock clock) : fd_(fd), clock_(std::move(clock)) {}
  // Writes at once on the calling thread. Nothing is queued here, so the keep mark has no effect,
  // and a failed write is ignored.
  void emit(std::string&& line, bool /*keep*/) override { (void)writeAll(fd_, line); }
  std::chrono::system_clock::time_point now() const override { return clock_(); }

 private:
  int fd_;
  Clock clock_;
};

}  // namespace
}  // namespace detail

// The object starts with its level field, which is why key() can put a comma before every later
// key. The brace stays open until msg().
Event::Event(detail::Sink* sink, Level level, bool withCaller) : sink_(sink), withCaller_(withCaller) {
  buf_.reserve(256);
  buf_ += "{\"level\":";
  appendJsonString(buf_, levelText(level));
}

void Event::key(std::string_view k) {
  buf_ += ',';
  appendJsonString(buf_, k);
  buf_ += ':';
}

Event& Event::str(std::string_view k, std::string_view value) {
  if (!sink_) return *this;
  key(k);
  appendJsonString(buf_, value);
  return *this;
}

Event& Event::int64(std::string_view k, std::int64_t value) {
  if (!sink_) return *this;
  key(k);
  buf_ += std::to_string(value);
  return *this;
}

Event& Event::uint64(std::string_view k, std::uint64_t value) {
  if (!sink_) return *this;
  key(k);
  buf_ += std::to_string(value);
  return *this;
}

Event& Event::dbl(std::string_view k, double value) {
  if (!sink_) return *this;
  key(k);
  if (std::isnan(value)) {
    buf_ += "\"NaN\"";
  } else if (std::isinf(value)) {
    buf_ += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    // Without a format argument to_chars gives the shortest text that reads back as the same
    // double. That is at most 24 characters, as in -2.2250738585072014e-308, so the buffer
    // suffices.
    char tmp[32];
    auto [end, ec] = std::to_chars(tmp, tmp + sizeof tmp, value);
    buf_.append(tmp, end);
  }
  return *this;
}

Event& Event::boolean(std::string_view k, bool value) {
  if (!sink_) return *this;
  key(k);
  buf_ += value ? "true" : "false";
  return *this;
}

Event& Event::err(const Error& error) {
  if (!sink_ || !error) return *this;
  return str("error", error.message());
}

void Event::msg(std::string_view message, std::source_location loc) {
  if (!sink_) return;
  // The local copy is needed because sink_ is cleared before the record is complete. key() does
  // not test sink_, so the fields below are still appended, while a second msg() returns early.
  detail::Sink* sink = sink_;
  sink_ = nullptr;  // a record is written at most once
  key("time");
  appendJsonString(buf_, formatRfc3339Local(sink->now()));
  if (withCaller_) {
    key("caller");
    appendJsonString(buf_, std::string(loc.file_name()) + ":" + std::to_string(loc.line()));
  }
  if (!message.empty()) {
    key("message");
    appendJsonString(buf_, message);
  }
  buf_ += "}\n";
  sink->emit(std::move(buf_), keep_);
}

Event Logger::at(Level level) const {
  // Relies on the enum's order: with the minimum at Info (2), Debug (1) yields an inert Event and
  // Warn (3) a live one.
  if (!sink_ || level < globalLevel()) return {};
  return Event(sink_.get(), level, true);
}

bool Logger::flush() const { return !sink_ || sink_->flush(); }

std::uint64_t Logger::droppedRecords() const { return sink_ ? sink_->dropped() : 0; }

Logger NewLogger(const LogConfig& config, LoggerOptions options) {
  setGlobalLevel(levelFromConfig(config.LogLevel));

  if (!config.LogDir.empty()) {
    if (Error e = makeDirs(config.LogDir, detail::kLogDirMode)) {
      detail::StderrSink notice(options.stderrFd, options.clock);
      // This Event is built directly, not through Logger::at, so the level has to be tested here.
      // With "fatal" configured the notice is left out.
      if (Level::Error >= globalLevel()) {
        Event(&notice, Level::Error, false).err(e).msg("Failed to create log directory");
      }
    }
  }

  std::vector<std::unique_ptr<Writer>> writers;
  writers.push_back(std::make_unique<ConsoleWriter>(options.stdoutFd, options.cwd ? *options.cwd : currentDirectory()));
  if (!config.LogFileName.empty()) {
    // MaxSize is widened before the multiplication: 4096 megabytes are 4,294,967,296 bytes, more
    // than a 32-bit int holds.
    RotatingFileConfig file{
        .path = joinClean(config.LogDir, config.LogFileName),
        .maxBytes = std::int64_t{config.MaxSize} * kMegabyte,
        .maxBackups = config.MaxBackups,
        .maxAgeDays = config.MaxAge,
        .compress = true,
        .localTime = false,
    };
    // The clock is not moved here because the QueuedSink below still needs it.
    writers.push_back(std::make_unique<RotatingFile>(std::move(file), options.clock));
  }
  return Logger(std::make_shared<detail::QueuedSink>(std::make_unique<FanOut>(std::move(writers), options.stderrFd),
                                                     std::move(options.clock), options.queue, options.drainLimit));
}

}  // namespace orvik::zlog
