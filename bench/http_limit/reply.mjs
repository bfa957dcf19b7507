// Asks a Streamable HTTP endpoint for its tools/list response the way mcp_load
// asks (the same headers and request body) and prints the response body byte
// for byte; with --head, its status line and headers instead. With a session
// (initialize, notifications/initialized, tools/list, DELETE) by default; with
// --stateless one tools/list carrying only the version header, as
// `mcp_load --stateless --protocol-version 2025-11-25` sends it (for a server
// that answers fixed bytes). Exits 1 with the reason when a step is refused.
//
//   node bench/http_limit/reply.mjs [--stateless] [--head] http://127.0.0.1:3000/mcp
import http from 'node:http';

const args = process.argv.slice(2);
const stateless = args.includes('--stateless');
const head = args.includes('--head');
const target = args.find((a) => !a.startsWith('--'));
if (!target) {
  console.error('usage: node bench/http_limit/reply.mjs [--stateless] [--head] URL');
  process.exit(2);
}
const url = new URL(target);
const revision = '2025-11-25';
// Keep-alive, as mcp_load's connections are, so that --head shows what a
// loaded server sends; destroyed at the end so that the process can exit.
const agent = new http.Agent({ keepAlive: true });

const fail = (why) => {
  console.error(`reply.mjs: ${url.href}: ${why}`);
  process.exit(1);
};

// One request; resolves to { status, rawHeaders, headers, body } with the
// body as the bytes read.
const request = (method, headers, body = '') =>
  new Promise((resolve, reject) => {
    const options = { method, agent, headers: { ...headers, 'Content-Length': Buffer.byteLength(body) } };
    const req = http.request(url, options, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode, rawHeaders: res.rawHeaders, headers: res.headers, body: Buffer.concat(chunks) }),
      );
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });

// mcp_load's request headers, in its order.
const mcpHeaders = (sessionId, withVersion = true) => ({
  'Content-Type': 'application/json',
  Accept: 'application/json, text/event-stream',
  'Accept-Encoding': 'identity',
  ...(sessionId ? { 'Mcp-Session-Id': sessionId } : {}),
  ...(withVersion ? { 'MCP-Protocol-Version': revision } : {}),
});

const post = async (sessionId, message, withVersion = true) => {
  try {
    return await request('POST', mcpHeaders(sessionId, withVersion), JSON.stringify(message));
  } catch (e) {
    return fail(`${message.method}: ${e.message}`);
  }
};

let sessionId;
if (!stateless) {
  const init = await post(
    undefined,
    {
      jsonrpc: '2.0',
      id: 0,
      method: 'initialize',
      params: { protocolVersion: revision, capabilities: {}, clientInfo: { name: 'mcp_load', version: '1.0.0' } },
    },
    false,
  );
  sessionId = init.headers['mcp-session-id'];
  if (init.status !== 200 || !sessionId) fail(`initialize answered ${init.status} without a session`);
  const initialized = await post(sessionId, { jsonrpc: '2.0', method: 'notifications/initialized' });
  if (initialized.status !== 202) fail(`notifications/initialized answered ${initialized.status}`);
}
const list = await post(sessionId, { jsonrpc: '2.0', id: 1, method: 'tools/list' });
if (sessionId) await request('DELETE', { 'Mcp-Session-Id': sessionId, 'MCP-Protocol-Version': revision }).catch(() => {});
agent.destroy();
if (list.status !== 200) fail(`tools/list answered ${list.status}: ${list.body.toString()}`);

if (head) {
  const lines = [`HTTP ${list.status}`];
  for (let i = 0; i < list.rawHeaders.length; i += 2) lines.push(`${list.rawHeaders[i]}: ${list.rawHeaders[i + 1]}`);
  process.stdout.write(`${lines.join('\n')}\n`);
} else {
  process.stdout.write(list.body);
}
