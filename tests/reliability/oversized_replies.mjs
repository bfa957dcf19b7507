// Replies larger than their requests, queued for a stream that is never read:
// each POST's `method` is a body-limit's worth of '<', which every error reply
// echoes with each '<' escaped to six bytes (\u003c). Memory must stay
// bounded, and bodies over the limit must be refused before they are read.
import assert from 'node:assert/strict';
import test from 'node:test';

import { assertRssGrowth } from './lib/bounds.mjs';
import { Connection, requestBytes } from './lib/http.mjs';
import { BODY_LIMIT, McpSession, listToolsAsNewClient } from './lib/mcp.mjs';
import { mib, resetPeakRss, status } from './lib/proc.mjs';
import { settle, sleep, startStack } from './lib/stack.mjs';

const MiB = 1024 * 1024;
const POSTS = 40;
const GROWTH_LIMIT = 64 * MiB;
// Refused bodies may cost connection buffers, never their own size.
const REFUSED_GROWTH_LIMIT = 8 * MiB;
const OVERSIZED = 4 * MiB;

// A request of exactly `size` bytes whose method is all '<'.
function longMethodBody(id, size) {
  const head = `{"jsonrpc":"2.0","id":${id},"method":"`;
  const tail = '"}';
  return head + '<'.repeat(size - head.length - tail.length) + tail;
}

// Opens one connection per body and writes them all before reading any
// reply, so that the service holds every reply at once.
async function postAllThenRead(endpoint, bodies, { holdMs }) {
  const conns = await Promise.all(bodies.map(() => Connection.open()));
  for (const c of conns) c.pause();
  await Promise.all(
    conns.map((c, i) =>
      c.write(requestBytes('POST', endpoint, { headers: { Connection: 'close' }, body: bodies[i] })).catch(() => {}),
    ),
  );
  await sleep(holdMs);
  for (const c of conns) c.resume();
  const replies = await Promise.all(
    conns.map((c) => c.readResponse({ timeoutMs: 60000 }).catch((err) => ({ status: 0, error: err.message }))),
  );
  for (const c of conns) c.destroy();
  return replies;
}

// A reply the service may give under memory pressure: served, or refused
// for now with a reason and a time to come back.
function assertServedOrBusy(reply) {
  if (reply.status === 503) {
    assert.match(reply.headers['content-type'] ?? '', /^text\/plain/, '503 without a plain-text reason');
    assert.ok(reply.headers['retry-after'], '503 without Retry-After');
    assert.ok(reply.body.trim().length > 0, '503 without a reason');
    return;
  }
  assert.equal(reply.status, 202, `unexpected reply: ${reply.status} ${reply.error ?? reply.body.slice(0, 200)}`);
}

// The stack, and a session on it whose stream is never read, both closed
// after the test; returns once the service has settled.
async function startWithStalledSession(t) {
  const stack = await startStack();
  t.after(() => stack.stop());
  const stalled = await McpSession.open();
  await stalled.initialize();
  stalled.stopReading();
  t.after(() => stalled.close());
  await settle();
  return { stack, pid: stack.service.pid, stalled };
}

test('forty replies six times the size of their requests, beside a stream never read, stay within 64 MiB', async (t) => {
  const { stack, pid, stalled } = await startWithStalledSession(t);

  const before = status(pid).rss;
  resetPeakRss(pid);
  const bodies = Array.from({ length: POSTS }, (_, i) => longMethodBody(100 + i, BODY_LIMIT));
  const replies = await postAllThenRead(stalled.endpoint, bodies, { holdMs: 2000 });
  stack.service.assertAlive();
  const after = status(pid);
  const growth = after.peakRss - before;
  t.diagnostic(`RSS ${mib(before)} MiB idle, peak ${mib(after.peakRss)} MiB (+${mib(growth)} MiB)`);
  t.diagnostic(`replies: ${JSON.stringify(countBy(replies.map((r) => r.status)))}`);

  for (const reply of replies) assertServedOrBusy(reply);
  for (const reply of replies.filter((r) => r.status === 202)) {
    assert.ok(JSON.parse(reply.body).error, `a method that does not exist must be answered with an error`);
  }
  assertRssGrowth(t, growth, GROWTH_LIMIT);
  assert.deepEqual(await listToolsAsNewClient(), ['orvik_power'], 'a new client is served afterwards');
});

test('four-MiB bodies are refused with 413 and leave memory where it was', async (t) => {
  const { stack, pid, stalled } = await startWithStalledSession(t);

  // One alone first: the flood is sent only to a service that refuses it.
  const [probe] = await postAllThenRead(stalled.endpoint, [longMethodBody(1, OVERSIZED)], { holdMs: 0 });
  stack.service.assertAlive();
  assert.equal(probe.status, 413, `a ${OVERSIZED}-byte body: ${probe.status} ${probe.error ?? ''}`);
  assert.match(probe.headers['content-type'] ?? '', /^text\/plain/);
  assert.equal(probe.body.trim(), `request body too large: the limit is ${BODY_LIMIT} bytes`);

  await settle();
  const before = status(pid).rss;
  resetPeakRss(pid);
  const bodies = Array.from({ length: POSTS }, (_, i) => longMethodBody(100 + i, OVERSIZED));
  const replies = await postAllThenRead(stalled.endpoint, bodies, { holdMs: 2000 });
  stack.service.assertAlive();
  const growth = status(pid).peakRss - before;
  t.diagnostic(`RSS ${mib(before)} MiB before, peak +${mib(growth)} MiB`);
  t.diagnostic(`replies: ${JSON.stringify(countBy(replies.map((r) => r.status)))}`);

  for (const reply of replies) {
    if (reply.status === 503) {
      assertServedOrBusy(reply);
      continue;
    }
    assert.equal(reply.status, 413, `a ${OVERSIZED}-byte body: ${reply.status} ${reply.error ?? ''}`);
  }
  assertRssGrowth(t, growth, REFUSED_GROWTH_LIMIT, 'RSS for refused bodies');
  assert.deepEqual(await listToolsAsNewClient(), ['orvik_power'], 'a new client is served afterwards');
});

function countBy(values) {
  const out = {};
  for (const v of values) out[v] = (out[v] ?? 0) + 1;
  return out;
}
