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
  return writeOnce(fd_, *text);
}

std::string currentDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace orvik::zlog
