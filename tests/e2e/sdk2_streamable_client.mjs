// The official MCP TypeScript SDK 2.x client package over Streamable HTTP
// against a running orvik-mcp (see client_check.mjs for the arguments and the
// checks). --negotiation picks how the client chooses its revision:
//   legacy  (the library's default) initialize, 2025-era only
//   auto    server/discover first, initialize if the server gives no
//           2026-era answer
//   pin     server/discover with 2026-07-28 only, no fallback
import { Client, StreamableHTTPClientTransport } from "@modelcontextprotocol/client";

import { checkPowerTool, readOptions } from "./client_check.mjs";

const { url, headers, negotiation = "legacy" } = readOptions();
const modes = { legacy: "legacy", auto: "auto", pin: { pin: "2026-07-28" } };
if (!(negotiation in modes)) {
  console.error(`e2e: --negotiation ${negotiation}: one of ${Object.keys(modes).join(", ")}`);
  process.exit(2);
}
const client = new Client(
  { name: "orvik-e2e-sdk2", version: "1.0.0" },
  { versionNegotiation: { mode: modes[negotiation] } },
);
const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });

await checkPowerTool({
  connect: () => client.connect(transport),
  listTools: async () => (await client.listTools()).tools,
  callTool: (name, args) => client.callTool({ name, arguments: args }),
  revision: () => client.getNegotiatedProtocolVersion(),
  // A 2025-era connection has a session to end on the server (DELETE).
  close: async () => {
    if (transport.sessionId !== undefined) await transport.terminateSession();
    await client.close();
  },
});
