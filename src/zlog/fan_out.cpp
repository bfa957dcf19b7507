#include "zlog/fan_out.hpp"

#include <exception>
#include <string>

#include "zlog/file_util.hpp"

namespace orvik::zlog {

void FanOut::write(std::string_view line) {
  for (const auto& w : writers_) {
    if (silenced()) return;
    Error e;
    try {
      e = w->write(line);
    } catch (const std::exception& ex) {  // no memory to render the line: the next one may fare better
      e = Error(ex.what());
    }
    if (e && !silenced()) notice("zlog: could not write record: " + e.message() + "\n");
  }
}

void FanOut::notice(std::string_view text) const { (void)writeAll(stderrFd_, text); }

}  // namespace orvik::zlog
