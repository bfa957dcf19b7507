// Destinations of finished record lines.
#pragma once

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

// Renders each record as a console line and writes it to `fd` in one write.
// Takes no lock: one write per line keeps lines whole on pipes and terminals.
class ConsoleWriter : public Writer {
 public:
  // `cwd` is the directory callers are shown relative to.
  ConsoleWriter(int fd, std::string cwd) : fd_(fd), cwd_(std::move(cwd)) {}
  Error write(std::string_view line) override;

 private:
  int fd_;
  std::string cwd_;
};

// The process's working directory, or "" when it cannot be worked out.
std::string currentDirectory();

}  // namespace orvik::zlog
