/*
 * Maps levels to record text and configured names to levels, and holds the process-wide minimum
 * level in one atomic.
 */
#include "zlog/level.hpp"

#include <array>
#include <atomic>
#include <utility>

namespace orvik::zlog {
namespace {

// Starts at the lowest level, so nothing is filtered before setGlobalLevel is called.
std::atomic<Level> gMinLevel{Level::Trace};

}  // namespace

std::string_view levelText(Level level) {
  static constexpr std::array<std::string_view, 7> kTexts = {"trace", "debug", "info", "warn",
                                                             "error", "fatal", "panic"};
  // The enum value is the index, unchecked, so kTexts must follow the enum's order: Level::Warn is
  // 3 and gives "warn".
  return kTexts[static_cast<std::size_t>(level)];
}

Level levelFromConfig(std::string_view name) {
  // "trace" and "panic" are deliberately absent: the configuration cannot
  // select them.
  static constexpr std::array<std::pair<std::string_view, Level>, 5> kTable = {{
      {"debug", Level::Debug},
      {"info", Level::Info},
      {"warn", Level::Warn},
      {"error", Level::Error},
      {"fatal", Level::Fatal},
  }};
  for (const auto& [text, level] : kTable) {
    if (text == name) return level;
  }
  return Level::Info;
}

// Relaxed order is enough because no other data is published through the level.
void setGlobalLevel(Level level) { gMinLevel.store(level, std::memory_order_relaxed); }

Level globalLevel() { return gMinLevel.load(std::memory_order_relaxed); }

}  // namespace orvik::zlog
