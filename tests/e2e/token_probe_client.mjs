// An official SDK client that connects to orvik-mcp without the access token,
// to see how it fails: at once, with the 401's reason, and whether it goes on
// to OAuth. Every HTTP request it makes is recorded. With --oauth the client
// gets an OAuth provider, as hosts that support OAuth give it; the provider
// records whether the SDK registered a client or sent the user to authorize.
// Prints one JSON object and ends with status 0 once the client has failed or
// connected; 3 past the deadline.
//
//   node token_probe_client.mjs URL --library sdk1|sdk2 [--oauth]
//
// Printed: {"connected":bool,"error":"...","elapsedMs":n,
//           "requests":["POST /mcp 401",...],"registered":bool,"redirected":bool}
import { parseArgs } from "node:util";

const DEADLINE_MS = 20000;

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { library: { type: "string" }, oauth: { type: "boolean" } },
});
const url = new URL(positionals[0] ?? "http://127.0.0.1:3000/mcp");
if (!["sdk1", "sdk2"].includes(values.library)) {
  console.error("e2e: usage: token_probe_client.mjs URL --library sdk1|sdk2 [--oauth]");
  process.exit(2);
}

const seen = { connected: false, error: "", elapsedMs: 0, requests: [], registered: false, redirected: false };

const recordingFetch = async (input, init) => {
  const target = new URL(input instanceof Request ? input.url : String(input));
  const method = init?.method ?? (input instanceof Request ? input.method : "GET");
  const response = await fetch(input, init);
  seen.requests.push(`${method} ${target.pathname} ${response.status}`);
  return response;
};

// What an OAuth-capable host hands the SDK; it holds nothing yet.
const provider = {
  get redirectUrl() {
    return "http://127.0.0.1:1/callback";
  },
  get clientMetadata() {
    return { client_name: "orvik-e2e-token-probe", redirect_uris: ["http://127.0.0.1:1/callback"] };
  },
  clientInformation: () => undefined,
  saveClientInformation: () => {
    seen.registered = true;
  },
  tokens: () => undefined,
  saveTokens: () => {},
  redirectToAuthorization: () => {
    seen.redirected = true;
  },
  saveCodeVerifier: () => {},
  codeVerifier: () => "verifier",
};

async function makeClient() {
  const options = { fetch: recordingFetch, ...(values.oauth ? { authProvider: provider } : {}) };
  if (values.library === "sdk1") {
    const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
    const { StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js");
    return [new Client({ name: "orvik-e2e-token-probe", version: "1.0.0" }), new StreamableHTTPClientTransport(url, options)];
  }
  const { Client, StreamableHTTPClientTransport } = await import("@modelcontextprotocol/client");
  return [new Client({ name: "orvik-e2e-token-probe", version: "1.0.0" }), new StreamableHTTPClientTransport(url, options)];
}

const deadline = setTimeout(() => {
  console.log(JSON.stringify({ ...seen, error: "timed out" }));
  process.exit(3);
}, DEADLINE_MS);

const began = Date.now();
try {
  const [client, transport] = await makeClient();
  await client.connect(transport);
  seen.connected = true;
  await client.close();
} catch (error) {
  seen.error = String(error?.message ?? error);
}
seen.elapsedMs = Date.now() - began;
clearTimeout(deadline);
console.log(JSON.stringify(seen));
process.exit(0);
