// The official MCP TypeScript SDK 1.x client over Streamable HTTP against a
// running orvik-mcp (see client_check.mjs for the arguments and the checks).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

import { checkPowerTool, readOptions } from "./client_check.mjs";

const { url, headers } = readOptions();
const client = new Client({ name: "orvik-e2e-sdk1", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(url, { requestInit: { headers } });

await checkPowerTool({
  connect: () => client.connect(transport),
  listTools: async () => (await client.listTools()).tools,
  callTool: (name, args) => client.callTool({ name, arguments: args }),
  revision: () => transport.protocolVersion,
  // Ends the session on the server too (DELETE with the session id).
  close: async () => {
    await transport.terminateSession();
    await client.close();
  },
});
