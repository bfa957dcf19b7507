// The load tool's command line: one run against a server, one JSON line on
// standard output (see load/load.hpp); status 1 when sessions failed.
//
//   mcp_load [--port 3000] [--host 127.0.0.1] [--sessions 8] [--concurrency 1]
//            [--method ping|tools/list|tools/call] [--operation query-led-status]
//            [--seconds 10] [--warmup 1] [--busy-poll] [--pid SERVER_PID] [--label TEXT]
//            [--idle N] [--stalled K] [--stall-posts 8000]                      (sse)
//            [--transport streamable [--path /mcp] [--stateless] [--protocol-version V]]
#include "load/load.hpp"
#include "load/options.hpp"

int main(int argc, char** argv) { return orvik::load::runLoad(orvik::load::parseOptions(argc, argv), stdout); }
