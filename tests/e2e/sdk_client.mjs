// Drives a running orvik-mcp with the official MCP client over SSE:
// connect, list tools, switch the LED on, read it back. Exits non-zero on any
// mismatch, printing what arrived.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { SSEClientTransport } from "@modelcontextprotocol/sdk/client/sse.js";
import assert from "node:assert/strict";

const url = new URL(process.argv[2] ?? "http://127.0.0.1:3000/sse");
const deadline = setTimeout(() => {
  console.error("e2e: timed out");
  process.exit(3);
}, 20000);

const client = new Client({ name: "orvik-e2e", version: "1.0.0" });
await client.connect(new SSEClientTransport(url));

const info = client.getServerVersion();
assert.equal(info.name, "Orvik Mcp 🚀");
assert.equal(info.version, "1.0.0");

const { tools } = await client.listTools();
assert.deepEqual(tools.map((t) => t.name), ["orvik_power"]);
assert.deepEqual(tools[0].inputSchema.required, ["operation"]);

const text = (r) => r.content.map((c) => c.text).join("");
const on = await client.callTool({ name: "orvik_power", arguments: { operation: "led-on" } });
assert.equal(text(on), "operation success 操作成功");
const status = await client.callTool({ name: "orvik_power", arguments: { operation: "query-led-status" } });
assert.equal(text(status), "led staus:on");

await client.close();
clearTimeout(deadline);
console.log("e2e: ok");
