#include "support/private_namespace.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvik::testsupport {
namespace {

// private-ns.sh names each namespace it made in a variable, as
// /proc/self/ns/<kind> reads inside it; a process elsewhere reads another one.
bool madePrivate(const char* variable, const char* kind) {
  const char* made = std::getenv(variable);
  std::error_code error;
  const auto own = std::filesystem::read_symlink(std::string("/proc/self/ns/") + kind, error);
  return made != nullptr && !error && own.string() == made;
}

}  // namespace

std::string notInPrivateNamespace(bool network) {
  if (!madePrivate("ORVIK_PRIVATE_MNT_NS", "mnt")) return "not in a private mount namespace";
  if (network && !madePrivate("ORVIK_PRIVATE_NET_NS", "net")) return "not in a private network namespace";
  return {};
}

}  // namespace orvik::testsupport
