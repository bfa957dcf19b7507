// One official SDK client object across a restart of orvik-mcp: it connects
// over Streamable HTTP, switches the LED on, prints
//   e2e: first call ok <session id>
// then waits until the file named by --resume-file exists (the test restarts
// the service meanwhile), and reads the LED on the same client object,
// without connecting again. Then it prints "e2e: ok <revision> <session id>"
// and ends with status 0; with 1 after printing what failed; 3 past the
// deadline.
//
//   node restart_client.mjs URL --library sdk1|sdk2 --resume-file PATH
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { parseArgs } from "node:util";

const DEADLINE_MS = 60000;

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { library: { type: "string" }, "resume-file": { type: "string" } },
});
const url = new URL(positionals[0] ?? "http://127.0.0.1:3000/mcp");
const resumeFile = values["resume-file"];
if (!resumeFile || !["sdk1", "sdk2"].includes(values.library)) {
  console.error("e2e: usage: restart_client.mjs URL --library sdk1|sdk2 --resume-file PATH");
  process.exit(2);
}

// The library's client and transport; `revision` reads what was negotiated.
async function makeClient(library) {
  if (library === "sdk1") {
    const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
    const { StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js");
    const client = new Client({ name: "orvik-e2e-restart-sdk1", version: "1.0.0" });
    const transport = new StreamableHTTPClientTransport(url);
    return { client, transport, revision: () => transport.protocolVersion };
  }
  const { Client, StreamableHTTPClientTransport } = await import("@modelcontextprotocol/client");
  const client = new Client({ name: "orvik-e2e-restart-sdk2", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(url);
  return { client, transport, revision: () => client.getNegotiatedProtocolVersion() };
}

const text = (result) => result.content.map((c) => c.text).join("");

const deadline = setTimeout(() => {
  console.error("e2e: timed out");
  process.exit(3);
}, DEADLINE_MS);

try {
  const { client, transport, revision } = await makeClient(values.library);
  await client.connect(transport);
  const on = await client.callTool({ name: "orvik_power", arguments: { operation: "led-on" } });
  assert.equal(text(on), "operation success 操作成功", `led-on: ${JSON.stringify(on)}`);
  const session = transport.sessionId;
  assert.ok(session, "no session id after initialize");
  console.log(`e2e: first call ok ${session}`);

  while (!existsSync(resumeFile)) await sleep(50);

  const status = await client.callTool({ name: "orvik_power", arguments: { operation: "query-led-status" } });
  assert.equal(text(status), "led staus:on", `query-led-status: ${JSON.stringify(status)}`);
  assert.equal(transport.sessionId, session, "the client took another session");
  const negotiated = revision();
  await transport.terminateSession();
  await client.close();
  clearTimeout(deadline);
  console.log(`e2e: ok ${negotiated} ${session}`);
  process.exit(0);
} catch (error) {
  console.error(`e2e: failed: ${error?.stack ?? error}`);
  for (const [key, value] of Object.entries(error ?? {})) console.error(`e2e:   ${key}: ${JSON.stringify(value)}`);
  process.exit(1);
}
