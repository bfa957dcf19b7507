// Reference peer for benchmarks: the official MCP TypeScript SDK's SSE server
// transport on node:http, offering one tool with the same schema as
// orvik_power that answers at once without any device call.
//
//   node server.mjs [PORT]     (default 3001, loopback only)
import http from 'node:http';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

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

const transports = new Map();

http
  .createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (req.method === 'GET' && url.pathname === '/sse') {
      const transport = new SSEServerTransport('/message', res);
      transports.set(transport.sessionId, transport);
      res.on('close', () => transports.delete(transport.sessionId));
      await newServer().connect(transport);
      return;
    }
    if (req.method === 'POST' && url.pathname === '/message') {
      const transport = transports.get(url.searchParams.get('sessionId'));
      if (!transport) {
        res.writeHead(404).end('Session not found');
        return;
      }
      await transport.handlePostMessage(req, res);
      return;
    }
    res.writeHead(404).end('Not found');
  })
  .listen(port, '127.0.0.1', () => console.log(`peer listening on http://127.0.0.1:${port}/sse`));
