// One of the official MCP TypeScript SDK clients over Streamable HTTP against
// a running orvik-mcp, with a person's answer played by its elicitation
// handler: calls orvik_power once for each --call OPERATION and prints one
// JSON line:
//   {"revision":...,"prompts":[{...params}],"calls":[{"operation":...,"result":{...}} | {"operation":...,"error":{...}}],
//    "progress":N}
//
//   node confirm_client.mjs URL --sdk 1|2|ai [--negotiation legacy|pin]
//        [--answer accept|false|decline|cancel|never|none] [--progress] [--call OPERATION]...
//
// --answer: accept ticks the box; false accepts with it unticked; decline and
// cancel are the person's other choices; never leaves the prompt unanswered;
// none declares no elicitation capability at all. --progress asks for
// progress notifications (and resets the request timeout on each).
import { parseArgs } from "node:util";

const DEADLINE_MS = 40000;

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    sdk: { type: "string" },
    negotiation: { type: "string", default: "legacy" },
    answer: { type: "string", default: "accept" },
    progress: { type: "boolean", default: false },
    call: { type: "string", multiple: true, default: [] },
  },
});
const url = new URL(positionals[0] ?? "http://127.0.0.1:3000/mcp");
const prompts = [];
let progress = 0;

function answer(params) {
  prompts.push(params);
  switch (values.answer) {
    case "accept":
      return { action: "accept", content: { confirm: true } };
    case "false":
      return { action: "accept", content: { confirm: false } };
    case "decline":
      return { action: "decline" };
    case "cancel":
      return { action: "cancel" };
    case "never":
      return new Promise(() => {});
    default:
      throw new Error(`--answer ${values.answer}`);
  }
}

const capabilities = values.answer === "none" ? {} : { elicitation: { form: {} } };

async function sdk1() {
  const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
  const { StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js");
  const { ElicitRequestSchema } = await import("@modelcontextprotocol/sdk/types.js");
  const client = new Client({ name: "orvik-e2e-confirm-sdk1", version: "1.0.0" }, { capabilities });
  if (values.answer !== "none") client.setRequestHandler(ElicitRequestSchema, (request) => answer(request.params));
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
    { name: "orvik-e2e-confirm-sdk2", version: "1.0.0" },
    { capabilities, versionNegotiation: { mode: modes[values.negotiation] } },
  );
  if (values.answer !== "none") client.setRequestHandler("elicitation/create", (request) => answer(request.params));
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

// The Vercel AI SDK's MCP client, with its own transport.
async function aiSdk() {
  const { createMCPClient, ElicitationRequestSchema } = await import("@ai-sdk/mcp");
  const client = await createMCPClient({
    transport: { type: "http", url: url.href },
    name: "orvik-e2e-confirm-ai-sdk",
    capabilities,
  });
  if (values.answer !== "none") client.onElicitationRequest(ElicitationRequestSchema, (request) => answer(request.params));
  return {
    client: { callTool: (params) => client.callTool(params) },
    revision: () => client.initializeResult?.protocolVersion,
    close: () => client.close(),
  };
}

const deadline = setTimeout(() => {
  console.error("e2e: timed out");
  process.exit(3);
}, DEADLINE_MS);
try {
  const connect = { 1: sdk1, 2: sdk2, ai: aiSdk }[values.sdk];
  const connected = connect ? await connect() : null;
  if (connected === null) throw new Error(`--sdk ${values.sdk}: 1, 2 or ai`);
  const calls = [];
  const options = values.progress
    ? { onprogress: () => ++progress, resetTimeoutOnProgress: true, timeout: 30000 }
    : { timeout: 30000 };
  for (const operation of values.call) {
    try {
      const result = await connected.client.callTool({ name: "orvik_power", arguments: { operation } }, undefined, options);
      calls.push({ operation, result });
    } catch (error) {
      calls.push({ operation, error: { code: error?.code, message: String(error?.message ?? error) } });
    }
  }
  const revision = connected.revision();
  await connected.close();
  clearTimeout(deadline);
  console.log(JSON.stringify({ revision, prompts, calls, progress }));
  process.exit(0);
} catch (error) {
  console.error(`e2e: failed: ${error?.stack ?? error}`);
  process.exit(1);
}
