// Reference peer for benchmarks: the official MCP TypeScript SDK's server
// transports on node:http, offering one tool with the same schema as
// orvik_power that answers at once without any device call.
//
//   GET /sse, POST /message?sessionId=   the SSE server transport
//   POST|DELETE /mcp                     Streamable HTTP, stateful: one server and
//                                        transport per session, JSON responses
//   POST /mcp-stateless                  Streamable HTTP, stateless: a new server and
//                                        transport per request, JSON responses
//
//   node server.mjs [PORT]     (default 3001, loopback only)
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { CallToolRequestSchema, isInitializeRequest, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const port = Number(process.argv[2] ?? 3001);

const tool = {
  name: 'orvik_power',
  description: 'orvik power operation Orvik电源相关操作',
  inputSchema: {
    type: 'object',
    properties: {
      operation: {
        type: 'string',
        description: 'operation to execute on device要在设备上执行的操作',
        enum: ['power-off', 'reboot', 'query-led-status', 'led-off', 'led-on'],
      },
    },
    required: ['operation'],
  },
};

function newServer() {
  const server = new Server({ name: 'peer', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: [tool] }));
  server.setRequestHandler(CallToolRequestSchema, async (req) => ({
    content: [{ type: 'text', text: `operation ${req.params.arguments?.operation} done` }],
  }));
  return server;
}

const jsonError = (res, status, message) =>
  res
    .writeHead(status, { 'Content-Type': 'application/json' })
    .end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message }, id: null }));

// The request body parsed as JSON, as body-parser middleware hands it to the
// transport; undefined when it is not JSON (the transport then answers).
async function readJson(req) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  try {
    return JSON.parse(Buffer.concat(chunks).toString('utf8'));
  } catch {
    return undefined;
  }
}

// Loaded on the first /mcp request, so that the idle footprint measured before
// any load is the SSE server's alone, as it was before this peer spoke
// Streamable HTTP (the module and its web-standard adapter add about 5 MB).
let streamableModule;
const streamableTransport = async (options) => {
  streamableModule ??= await import('@modelcontextprotocol/sdk/server/streamableHttp.js');
  return new streamableModule.StreamableHTTPServerTransport(options);
};

const sseTransports = new Map();
const sessions = new Map(); // Mcp-Session-Id -> StreamableHTTPServerTransport

async function streamableStateful(req, res) {
  const sessionId = req.headers['mcp-session-id'];
  const body = req.method === 'POST' ? await readJson(req) : undefined;
  if (sessionId) {
    const transport = sessions.get(sessionId);
    if (!transport) return jsonError(res, 404, 'Session not found');
    return transport.handleRequest(req, res, body);
  }
  if (req.method !== 'POST' || !isInitializeRequest(body)) {
    return jsonError(res, 400, 'Bad Request: No valid session ID provided');
  }
  const transport = await streamableTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
    onsessioninitialized: (id) => sessions.set(id, transport),
  });
  transport.onclose = () => sessions.delete(transport.sessionId);
  await newServer().connect(transport);
  return transport.handleRequest(req, res, body);
}

async function streamableStateless(req, res) {
  if (req.method !== 'POST') return jsonError(res, 405, 'Method not allowed.');
  const body = await readJson(req);
  const server = newServer();
  const transport = await streamableTransport({ sessionIdGenerator: undefined, enableJsonResponse: true });
  res.on('close', () => {
    transport.close();
    server.close();
  });
  await server.connect(transport);
  return transport.handleRequest(req, res, body);
}

http
  .createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    try {
      if (url.pathname === '/mcp') return await streamableStateful(req, res);
      if (url.pathname === '/mcp-stateless') return await streamableStateless(req, res);
      if (req.method === 'GET' && url.pathname === '/sse') {
        const transport = new SSEServerTransport('/message', res);
        sseTransports.set(transport.sessionId, transport);
        res.on('close', () => sseTransports.delete(transport.sessionId));
        await newServer().connect(transport);
        return;
      }
      if (req.method === 'POST' && url.pathname === '/message') {
        const transport = sseTransports.get(url.searchParams.get('sessionId'));
        if (!transport) {
          res.writeHead(404).end('Session not found');
          return;
        }
        await transport.handlePostMessage(req, res);
        return;
      }
      res.writeHead(404).end('Not found');
    } catch (error) {
      if (!res.headersSent) jsonError(res, 500, `Internal error: ${error}`);
    }
  })
  .listen(port, '127.0.0.1', () => console.log(`peer listening on http://127.0.0.1:${port} (/sse, /mcp, /mcp-stateless)`));
