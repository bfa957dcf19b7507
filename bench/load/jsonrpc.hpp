// The JSON-RPC text the load tool writes and the little it reads back.
#pragma once

#include <string>
#include <string_view>

namespace orvik::load {

// A request (id >= 0) or notification (id < 0); `params` is JSON text or empty.
std::string requestBody(long long id, std::string_view method, std::string_view params);

// The top-level "id" of a response (-1 when it has none or it is null), and
// whether it is an error response. The responses these servers send hold no
// nested "id" or "error" member.
struct ResponseFacts {
  long long id = -1;
  bool error = false;
};
ResponseFacts readResponse(std::string_view json);

}  // namespace orvik::load
