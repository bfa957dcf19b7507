// What every Streamable HTTP client script checks against a running
// orvik-mcp, whatever the client library: the one tool and its schema, led-on,
// then the LED read back. A script hands in its library's three calls; this
// module reads the command line, holds the deadline, and ends the process:
// status 0 after printing "e2e: ok <revision>", 1 after printing what arrived
// that was not expected (or the error the client threw), 3 past the deadline.
//
//   node <script> [URL] [--token-file PATH] [--negotiation MODE]
//
// URL defaults to http://127.0.0.1:3000/mcp. --token-file names a file whose
// content (less one trailing newline) goes out as `Authorization: Bearer ...`
// on every request; ORVIK_E2E_TOKEN holds the token itself otherwise.
// --negotiation is for scripts whose library chooses how it picks a revision.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

export const DEADLINE_MS = 20000;

export function readOptions() {
  const { values, positionals } = parseArgs({
    allowPositionals: true,
    options: { "token-file": { type: "string" }, negotiation: { type: "string" } },
  });
  const url = new URL(positionals[0] ?? "http://127.0.0.1:3000/mcp");
  let token = process.env.ORVIK_E2E_TOKEN || undefined;
  if (values["token-file"]) token = readFileSync(values["token-file"], "utf8").replace(/\n$/, "");
  const headers = token === undefined ? {} : { Authorization: `Bearer ${token}` };
  return { url, headers, negotiation: values.negotiation };
}

const text = (result) => result.content.map((c) => c.text).join("");

// `client` supplies:
//   connect()                    -> resolves once the client may send requests
//   listTools()                  -> the tools array
//   callTool(name, arguments)    -> the tools/call result
//   revision()                   -> the protocol revision the client uses now
//   close()
export async function checkPowerTool(client) {
  const deadline = setTimeout(() => {
    console.error("e2e: timed out");
    process.exit(3);
  }, DEADLINE_MS);
  try {
    await client.connect();
    const tools = await client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      ["orvik_power"],
      `tools: ${JSON.stringify(tools)}`,
    );
    assert.deepEqual(tools[0].inputSchema.required, ["operation"], `schema: ${JSON.stringify(tools[0].inputSchema)}`);

    const on = await client.callTool("orvik_power", { operation: "led-on" });
    assert.equal(text(on), "operation success 操作成功", `led-on: ${JSON.stringify(on)}`);
    assert.notEqual(on.isError, true, `led-on: ${JSON.stringify(on)}`);
    const status = await client.callTool("orvik_power", { operation: "query-led-status" });
    assert.equal(text(status), "led staus:on", `query-led-status: ${JSON.stringify(status)}`);

    const revision = client.revision();
    await client.close();
    clearTimeout(deadline);
    console.log(`e2e: ok ${revision}`);
    process.exit(0);
  } catch (error) {
    console.error(`e2e: failed: ${error?.stack ?? error}`);
    for (const [key, value] of Object.entries(error ?? {})) console.error(`e2e:   ${key}: ${JSON.stringify(value)}`);
    if (error?.cause) console.error(`e2e:   cause: ${error.cause?.stack ?? error.cause}`);
    process.exit(1);
  }
}
