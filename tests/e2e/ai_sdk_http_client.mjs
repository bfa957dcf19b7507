// The Vercel AI SDK's MCP client (@ai-sdk/mcp) with its own HTTP transport
// against a running orvik-mcp (see client_check.mjs for the arguments and the
// checks). It asks server/discover for revision 2026-07-28 first and falls back
// to initialize only when the server's answer is not a 2026-era one.
import { createMCPClient } from "@ai-sdk/mcp";

import { checkPowerTool, readOptions } from "./client_check.mjs";

const { url, headers } = readOptions();
let client;

await checkPowerTool({
  connect: async () => {
    client = await createMCPClient({
      transport: { type: "http", url: url.href, headers },
      name: "orvik-e2e-ai-sdk",
    });
  },
  listTools: async () => (await client.listTools()).tools,
  callTool: (name, args) => client.callTool({ name, arguments: args }),
  revision: () => client.initializeResult.protocolVersion,
  close: () => client.close(),
});
