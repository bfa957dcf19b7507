// DNS rebinding played on the wire: after rebinding, a browser sends the
// page's foreign name as both Origin and Host. Such requests are refused on
// both endpoints unless the name is an IP literal, loopback, or this
// machine's own name; requests without Origin are served as before; and a
// refused tool call never reaches the appliance.
import assert from 'node:assert/strict';
import os from 'node:os';
import test from 'node:test';

import { Connection, requestBytes } from './lib/http.mjs';
import { McpSession } from './lib/mcp.mjs';
import { sleep, startStack } from './lib/stack.mjs';

const REFUSAL = /^cross-origin request refused/;
const hostname = os.hostname().toLowerCase();

// `origin` undefined: no Origin header at all.
const cases = [
  { name: 'a foreign name', origin: 'http://evil.example:3000', host: 'evil.example:3000', refused: true },
  { name: 'a foreign name in capitals', origin: 'http://EVIL.Example:3000', host: 'evil.example:3000', refused: true },
  { name: 'a foreign name, default port', origin: 'http://evil.example', host: 'evil.example', refused: true },
  { name: 'a foreign origin against a loopback Host', origin: 'http://evil.example:3000', host: '127.0.0.1:3000', refused: true },
  { name: 'localhost', origin: 'http://localhost:3000', host: 'localhost:3000', refused: false },
  { name: '127.0.0.1', origin: 'http://127.0.0.1:3000', host: '127.0.0.1:3000', refused: false },
  { name: 'another 127/8 address', origin: 'http://127.9.8.7:3000', host: '127.9.8.7:3000', refused: false },
  { name: '[::1]', origin: 'http://[::1]:3000', host: '[::1]:3000', refused: false },
  { name: 'an IPv4 literal', origin: 'http://192.168.1.20:3000', host: '192.168.1.20:3000', refused: false },
  { name: 'an IPv6 literal', origin: 'http://[fd00::20]:3000', host: '[fd00::20]:3000', refused: false },
  { name: "the machine's own name", origin: `http://${hostname}:3000`, host: `${hostname}:3000`, refused: false },
  { name: "the machine's own name + .local", origin: `http://${hostname}.local:3000`, host: `${hostname}.local:3000`, refused: false },
  { name: 'no Origin, a foreign Host', origin: undefined, host: 'evil.example:3000', refused: false },
];

// The head of the reply to GET /sse (and the body unless it is a stream).
async function openStream(c) {
  const conn = await Connection.open();
  try {
    await conn.write(requestBytes('GET', '/sse', { host: c.host, headers: headersOf(c) }));
    const head = await conn.readHead();
    const body = head.status === 200 ? '' : (await conn.readBody(head)).toString();
    return { ...head, body };
  } catch (err) {
    return { status: 0, error: err.message };
  } finally {
    conn.destroy();
  }
}

function headersOf(c) {
  return c.origin === undefined ? {} : { Origin: c.origin };
}

test('Origin and Host naming the same host: refused or served by the host they name', async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());
  const session = await McpSession.open();
  t.after(() => session.close());
  await session.initialize();

  for (const c of cases) {
    await t.test(c.name, async () => {
      const get = await openStream(c);
      const post = await session.post({ jsonrpc: '2.0', id: 77, method: 'ping' }, { host: c.host, headers: headersOf(c) });
      stack.service.assertAlive();
      for (const [endpoint, reply] of [['GET /sse', get], ['POST /message', post]]) {
        if (c.refused) {
          assert.equal(reply.status, 403, `${endpoint}: ${reply.status} ${reply.error ?? ''}`);
          assert.match(reply.headers['content-type'] ?? '', /^text\/plain/, endpoint);
          assert.match(reply.body, REFUSAL, endpoint);
        } else {
          const expected = endpoint === 'GET /sse' ? 200 : 202;
          assert.equal(reply.status, expected, `${endpoint}: ${reply.status} ${reply.error ?? reply.body?.trim()}`);
        }
      }
    });
  }
});

test('tool calls sent through a rebound name never reach the appliance', async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());
  const session = await McpSession.open();
  t.after(() => session.close());
  await session.initialize();
  const rebound = { host: 'evil.example:3000', headers: { Origin: 'http://evil.example:3000' } };

  const replies = [];
  for (const [id, operation] of [[1, 'power-off'], [2, 'led-off']]) {
    const call = {
      jsonrpc: '2.0',
      id,
      method: 'tools/call',
      params: { name: 'orvik_power', arguments: { operation } },
    };
    replies.push({ operation, reply: await session.post(call, rebound) });
  }
  await sleep(1000);
  stack.service.assertAlive();
  assert.deepEqual(stack.standIn.callsTo('Shutdown', 'ChangePowerLed'), [], 'a call sent this way reached the appliance');
  for (const { operation, reply } of replies) {
    assert.equal(reply.status, 403, `${operation}: ${reply.status} ${reply.body.trim()}`);
    assert.match(reply.body, REFUSAL);
  }

  // The stand-in's log is watched: a call sent without Origin shows up.
  const allowed = await session.request('tools/call', {
    name: 'orvik_power',
    arguments: { operation: 'query-led-status' },
  });
  assert.ok(allowed.result, JSON.stringify(allowed));
  assert.equal(stack.standIn.callsTo('QueryInfo').length, 1);
});
