// One of the official MCP TypeScript SDK clients over Streamable HTTP against
// a running orvik-mcp: lists the tools, then calls orvik_power once for each
// --call OPERATION, and prints what came back as one JSON line:
//   {"revision":...,"tools":[...],"calls":[{"operation":...,"result":{...}}]}
// A call the SDK rejects (it throws, for instance when a result breaks the
// tool's declared schema) ends the script with status 1 and the error: a
// refused operation must come back as a result.
//
//   node policy_client.mjs URL --sdk 1|2 [--negotiation legacy|pin] [--call OPERATION]...
import { parseArgs } from "node:util";

const DEADLINE_MS = 20000;

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    sdk: { type: "string" },
    negotiation: { type: "string", default: "legacy" },
    call: { type: "string", multiple: true, default: [] },
  },
});
const url = new URL(positionals[0] ?? "http://127.0.0.1:3000/mcp");

async function sdk1() {
  const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
  const { StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js");
  const client = new Client({ name: "orvik-e2e-policy-sdk1", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(url);
  await client.connect(transport);
  return {
    client,
    revision: () => transport.protocolVersion,
    close: async () => {
      await transport.terminateSession();
      await client.close();
    },
  };
}

async function sdk2() {
  const { Client, StreamableHTTPClientTransport } = await import("@modelcontextprotocol/client");
  const modes = { legacy: "legacy", pin: { pin: "2026-07-28" } };
  const client = new Client(
    { name: "orvik-e2e-policy-sdk2", version: "1.0.0" },
    { versionNegotiation: { mode: modes[values.negotiation] } },
  );
  const transport = new StreamableHTTPClientTransport(url);
  await client.connect(transport);
  return {
    client,
    revision: () => client.getNegotiatedProtocolVersion(),
    close: async () => {
      if (transport.sessionId !== undefined) await transport.terminateSession();
      await client.close();
    },
  };
}

const deadline = setTimeout(() => {
  console.error("e2e: timed out");
  process.exit(3);
}, DEADLINE_MS);
try {
  const connected = values.sdk === "1" ? await sdk1() : values.sdk === "2" ? await sdk2() : null;
  if (connected === null) throw new Error(`--sdk ${values.sdk}: 1 or 2`);
  const { tools } = await connected.client.listTools();
  const calls = [];
  for (const operation of values.call) {
    const result = await connected.client.callTool({ name: "orvik_power", arguments: { operation } });
    calls.push({ operation, result });
  }
  const revision = connected.revision();
  await connected.close();
  clearTimeout(deadline);
  console.log(JSON.stringify({ revision, tools, calls }));
  process.exit(0);
} catch (error) {
  console.error(`e2e: failed: ${error?.stack ?? error}`);
  process.exit(1);
}
