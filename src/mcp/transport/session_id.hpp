// Session ids, for both transport forms.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvik::mcp {

// A random version-4 UUID in lower case (36 characters) drawn from the
// operating system's secure random source. Throws when that source fails.
std::string newSessionId();

// Makes session ids; may throw. Tests replace newSessionId with one.
using SessionIdSource = std::function<std::string()>;

// An id from `source` (newSessionId when empty); nullopt when it throws or
// gives nothing (no secure randomness).
std::optional<std::string> drawSessionId(const SessionIdSource& source);

}  // namespace orvik::mcp
