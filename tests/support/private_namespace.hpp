// Whether this process runs in the namespaces that tests/support/private-ns.sh
// made for it: there /qivapp is an empty tmpfs of its own and, with a private
// network namespace, port 3000 on loopback is its own too.
#pragma once

#include <string>

namespace orvik::testsupport {

// Empty when the mount namespace (and, with `network`, the network namespace)
// of this process is one private-ns.sh made; otherwise which one is not.
std::string notInPrivateNamespace(bool network);

}  // namespace orvik::testsupport
