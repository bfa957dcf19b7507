/*
 * Renders JSON records as console text and remembers between calls whether the last line was cut.
 */
#include "zlog/writer.hpp"

#include <unistd.h>

#include <climits>

#include "zlog/console_format.hpp"
#include "zlog/file_util.hpp"

namespace orvik::zlog {

Error ConsoleWriter::write(std::string_view line) {
  // NO_COLOR is looked at for every record so that a change applies at once.
  ConsoleStyle style{.colour = !noColorRequested(), .cwd = cwd_};
  auto text = formatConsoleLine(line, style);
  if (!text) return text.error();
  std::lock_guard lock(mutex_);
  std::string_view out = *text;
  std::string ended;
  std::size_t prefix = 0;
  if (lineCut_) {
    ended = "\n" + *text;
    out = ended;
    prefix = 1;
  }
  WriteOutcome done = writeAll(fd_, out);
  // Nothing written leaves the flag alone; with prefix 1, one byte written only ended the old
  // line, so the flag clears.
  if (done.written > 0) lineCut_ = done.written > prefix && done.written < out.size();
  return done.error;
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  // Fails, for example, when the directory has been removed.
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace orvik::zlog
