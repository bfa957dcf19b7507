/*
 * Draws session ids and folds a failed draw, whether thrown or empty, into nullopt, so that
 * callers have one case to test.
 */
#include "mcp/transport/session_id.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <exception>

namespace orvik::mcp {

std::string newSessionId() {
  // Draws from getrandom(); sets the version and variant bits.
  boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

std::optional<std::string> drawSessionId(const SessionIdSource& source) {
  try {
    // A default-constructed source tests false and selects the UUID generator.
    std::string id = source ? source() : newSessionId();
    if (id.empty()) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace orvik::mcp
