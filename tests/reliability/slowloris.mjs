// Slow clients that hold a connection without finishing anything: each must
// be closed by the service within its time limit (plus slack), while a
// well-behaved client is served throughout and an event stream whose reader
// is slow keeps its session.
import assert from 'node:assert/strict';
import test from 'node:test';

import { Connection, PORT, requestBytes } from './lib/http.mjs';
import { BODY_LIMIT, McpSession } from './lib/mcp.mjs';
import { holdsPeer } from './lib/proc.mjs';
import { sleep, startStack } from './lib/stack.mjs';

const SLACK_S = 5;
const PING_EVERY_MS = 5000;
// Longer than a stalled reply write may last: a slow stream reader must
// outlive it.
const SLOW_READER_PAUSE_MS = 40000;

const ping = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' });

// A request whose error reply is six times its size (see oversized_replies).
function longMethodBody(id) {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"`;
  return head + '<'.repeat(BODY_LIMIT - head.length - 2) + '"}';
}

// Each attack opens its connection, plays its part and returns the time
// its limit starts from, and how to tell that the service closed it.
const attacks = [
  {
    name: 'a request head trickled one byte a second',
    limitS: 10,
    async play(conn) {
      const head = 'GET /sse HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nX-Slow: ' + 'a'.repeat(200);
      const start = performance.now();
      (async () => {
        for (const byte of head) {
          if (conn.ended) return;
          await conn.write(byte).catch(() => {});
          await sleep(1000);
        }
      })();
      return { start };
    },
  },
  {
    name: 'a fresh connection that sends nothing',
    limitS: 10,
    async play() {
      return { start: performance.now() };
    },
  },
  {
    name: 'a POST whose declared body never comes',
    limitS: 30,
    async play(conn, { victim }) {
      const head = [`POST ${victim.endpoint} HTTP/1.1`, 'Host: 127.0.0.1:3000', 'Content-Type: application/json'];
      await conn.write(head.concat('Content-Length: 100', '', '').join('\r\n'));
      return { start: performance.now() };
    },
  },
  {
    name: 'a keep-alive connection left idle after its reply',
    limitS: 60,
    async play(conn, { victim }) {
      await conn.write(requestBytes('POST', victim.endpoint, { body: ping(9001) }));
      const reply = await conn.readResponse();
      assert.equal(reply.status, 202);
      return { start: performance.now() };
    },
  },
  {
    name: 'pipelined POSTs whose replies are never read',
    limitS: 30,
    async play(conn, { junk, pid }) {
      conn.pause();
      const requests = Array.from({ length: 80 }, (_, i) =>
        requestBytes('POST', junk.endpoint, { body: longMethodBody(5000 + i) }),
      );
      conn.write(Buffer.concat(requests)).catch(() => {});
      // The client never reads, so only the service's descriptor table
      // tells whether it let go.
      const port = conn.localPort;
      return { start: performance.now(), isClosed: () => !holdsPeer(pid, PORT, port) };
    },
  },
];

// Resolves with the seconds from `start` until the service closed the
// connection, or null when it still held it `waitS` seconds after start.
async function secondsUntilClosed(conn, { start, isClosed }, waitS) {
  const deadline = start + waitS * 1000;
  if (isClosed) {
    while (performance.now() < deadline) {
      if (isClosed()) return (performance.now() - start) / 1000;
      await sleep(250);
    }
    return null;
  }
  const closedAt = await conn.closedWithin(Math.max(0, deadline - performance.now()));
  return closedAt === null ? null : (closedAt - start) / 1000;
}

// Pings through the victim's session until stopped; collects failures.
function keepPinging(victim) {
  const failures = [];
  let stopped = false;
  let n = 0;
  const done = (async () => {
    while (!stopped) {
      try {
        const reply = await victim.request('ping', undefined, { timeoutMs: PING_EVERY_MS });
        if (!reply.result) failures.push(`ping ${n}: ${JSON.stringify(reply)}`);
      } catch (err) {
        failures.push(`ping ${n}: ${err.message}`);
      }
      n++;
      await sleep(PING_EVERY_MS);
    }
  })();
  return {
    async stop() {
      stopped = true;
      await done;
      return { failures, pings: n };
    },
  };
}

// A stream not read for longer than a stalled write may last, while its
// queue overflows, then read again: its session must still answer.
async function slowStreamReader(t) {
  const slow = await McpSession.open();
  t.after(() => slow.close());
  await slow.initialize();
  slow.stopReading();
  for (let i = 0; i < 20; i++) {
    const reply = await slow.post(longMethodBody(7000 + i), { timeoutMs: 30000 });
    assert.ok([202, 503].includes(reply.status), `a POST to the slow reader's session: ${reply.status}`);
  }
  await sleep(SLOW_READER_PAUSE_MS);
  slow.resumeReading();
  const reply = await slow.request('ping', undefined, { timeoutMs: 30000 });
  assert.ok(reply.result, `the slow reader's session answered ${JSON.stringify(reply)}`);
}

// The attacks run side by side, each a subtest of its own, beside a client
// that keeps being served.
test('slow and silent connections are closed within their limits; others are served meanwhile', { concurrency: true }, async (t) => {
  const stack = await startStack();
  t.after(() => stack.stop());
  const pid = stack.service.pid;

  const victim = await McpSession.open();
  t.after(() => victim.close());
  await victim.initialize();
  // A stream read and thrown away, for the replies nobody reads.
  const junk = await McpSession.open({ keepEvents: false });
  t.after(() => junk.close());
  await junk.initialize();
  // A stream that carries nothing for longer than any connection limit.
  const quiet = await McpSession.open();
  t.after(() => quiet.close());
  await quiet.initialize();

  const pinger = keepPinging(victim);
  const attacksDone = Promise.all(
    attacks.map((attack) =>
      t.test(`${attack.name}: closed within ${attack.limitS} s (+${SLACK_S} s)`, async (tt) => {
        const conn = await Connection.open();
        try {
          const played = await attack.play(conn, { victim, junk, pid });
          const took = await secondsUntilClosed(conn, played, attack.limitS + SLACK_S);
          tt.diagnostic(took === null ? 'still open' : `closed after ${took.toFixed(1)} s`);
          assert.ok(took !== null, `still open ${attack.limitS + SLACK_S} s later`);
        } finally {
          conn.destroy();
        }
      }),
    ),
  );
  const slowReader = t.test('an event stream whose reader is slow keeps its session', (tt) => slowStreamReader(tt));
  await Promise.all([attacksDone, slowReader]);

  await t.test('a well-behaved client is served throughout', async (tt) => {
    const { failures, pings } = await pinger.stop();
    tt.diagnostic(`${pings} pings`);
    stack.service.assertAlive();
    assert.deepEqual(failures, []);
  });
  await t.test('a stream that carried nothing for a minute keeps its session', async () => {
    const last = await quiet.request('ping');
    assert.ok(last.result, JSON.stringify(last));
  });
});
