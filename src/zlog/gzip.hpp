// Compression of one backup file into its ".gz" twin.
#pragma once

#include <string>

#include "base/error.hpp"

namespace orvik::zlog {

// Compresses `source` into `target` as gzip (default level, no file name in
// the header). The target gets the source's permission bits, owner and
// group. The source is removed only after the target is complete; on a
// failure while compressing or finishing, the target is removed and the
// source stays.
Error gzipFile(const std::string& source, const std::string& target);

}  // namespace orvik::zlog
