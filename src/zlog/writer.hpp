// Destinations of finished record lines.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::zlog {

// Takes one finished JSON record line (ending in a line feed) per call.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error write(std::string_view line) = 0;
};

// Renders each record as a console line and writes it whole to `fd`: partial
// writes are continued and lines from concurrent callers never mix. A line
// that could only be put out in part (the console stalled) is ended by the
// next line that gets through, so that the two are not glued together.
class ConsoleWriter : public Writer {
 public:
  // `cwd` is the directory callers are shown relative to.
  ConsoleWriter(int fd, std::string cwd) : fd_(fd), cwd_(std::move(cwd)) {}
  Error write(std::string_view line) override;

 private:
  const int fd_;
  const std::string cwd_;
  std::mutex mutex_;      // one line at a time on the console
  bool lineCut_ = false;  // the last line went out only in part
};

// The process's working directory, or "" when it cannot be worked out.
std::string currentDirectory();

}  // namespace orvik::zlog
