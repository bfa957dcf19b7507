// The key that authenticates the /mcp session ids, kept in the service's
// state directory so that the ids a service issued are taken after it
// restarts (mcp/transport/streamable/session_token.hpp).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "mcp/transport/streamable/session_token.hpp"
#include "settings/service_settings.hpp"

namespace orvik::settings {

// Set by systemd for a unit with StateDirectory= (a colon-separated list; the
// first is taken).
inline constexpr const char* kStateDirectoryEnv = "STATE_DIRECTORY";
inline constexpr const char* kSessionKeyFileName = "session-key";

// The key in `directory`/session-key, made first when there is none: 32
// bytes from the secure random source in a file of mode 0600, written whole
// or not at all (a file of its own, synced, then linked into place, and the
// directory synced). Refused, with an error naming the path and what is
// wrong (never the content): a directory that cannot be opened; a key file
// that is not a regular file, is not owned by `owner`, has any group or other
// permission bit, does not hold exactly 32 bytes, or cannot be read or made.
Result<mcp::SessionKey> loadSessionKey(const std::filesystem::path& directory, uid_t owner);

// The key in the directory STATE_DIRECTORY names, which must be absolute;
// nothing when the variable is unset or empty (ids then end with the process).
Result<std::optional<mcp::SessionKey>> readSessionKey(const EnvironmentLookup& lookup, uid_t owner);

// From this process's environment, for this process's effective user.
Result<std::optional<mcp::SessionKey>> readSessionKey();

}  // namespace orvik::settings
