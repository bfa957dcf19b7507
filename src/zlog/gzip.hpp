// Compression of one backup file into its ".gz" twin.
#pragma once

#include <string>

#include "base/error.hpp"

namespace orvik::zlog {

// Compresses `source` into `target` as gzip (default level, no file name in
// the header). The target gets the source's permission bits, owner and
// group before any data goes in. The source is removed only after the target
// is complete, synced and closed. On any failure, a failure to carry the
// ownership over included, the target is removed and the source stays as it
// was.
Error gzipFile(const std::string& source, const std::string& target);

}  // namespace orvik::zlog
