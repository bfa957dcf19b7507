/*
 * Answers questions about protocol revisions by looking them up in the header's lists or comparing
 * their dates as text.
 */
#include "mcp/model/protocol_revision.hpp"

#include <algorithm>

namespace orvik::mcp {

bool isSessionRevision(std::string_view version) {
  return std::find(kSessionRevisions.begin(), kSessionRevisions.end(), version) != kSessionRevisions.end();
}

bool isStreamableRevision(std::string_view version) {
  return std::find(kStreamableRevisions.begin(), kStreamableRevisions.end(), version) != kStreamableRevisions.end();
}

bool removedInStatelessRevision(std::string_view method) { return method == "initialize" || method == "ping"; }

std::string_view negotiateRevision(std::string_view requested) {
  auto it = std::find(kSessionRevisions.begin(), kSessionRevisions.end(), requested);
  // The list runs newest first, so front is the newest: a request for "2024-11-05", which is not
  // listed, gets "2025-11-25".
  return it != kSessionRevisions.end() ? *it : kSessionRevisions.front();
}

bool definesToolAnnotations(std::string_view version) { return !version.empty() && version >= "2025-03-26"; }

// "2025-03-26" fails here though it passes definesToolAnnotations.
bool definesToolTitle(std::string_view version) { return !version.empty() && version >= "2025-06-18"; }

}  // namespace orvik::mcp
