// Tool calls whose arguments carry a huge array of tiny values beside the
// operation, many at once, while the appliance answers slowly: every call
// holds its parsed message for as long as the device call takes. Memory and
// threads must stay bounded.
import assert from 'node:assert/strict';
import test from 'node:test';

import { assertRssGrowth } from './lib/bounds.mjs';
import { BODY_LIMIT, McpSession, listToolsAsNewClient } from './lib/mcp.mjs';
import { mib, resetPeakRss, sampler, status, threads } from './lib/proc.mjs';
import { settle, startStack } from './lib/stack.mjs';

const MiB = 1024 * 1024;
const CALLS = 256;
const SESSIONS = 4;
const DEVICE_DELAY_MS = 3000;
const GROWTH_LIMIT = 64 * MiB;
const TOOL_THREADS = 64;

// A tools/call with `count` zeros in "pad" ('fill': as many as a body of
// exactly the body limit holds).
function wideToolCall(id, count) {
  const head =
    `{"jsonrpc":"2.0","id":${id},"method":"tools/call","params":{"name":"orvik_power",` +
    `"arguments":{"operation":"query-led-status","pad":[`;
  const tail = ']}}}';
  if (count !== 'fill') return head + Array(count).fill('0').join(',') + tail;
  const room = BODY_LIMIT - head.length - tail.length;
  const n = Math.floor((room + 1) / 2);
  const values = Array(n).fill('0').join(',');
  return head + values + ' '.repeat(room - values.length) + tail;
}

const cases = [
  { name: 'as many zeros as a body at the limit holds', count: 'fill' },
  { name: 'a thousand zeros', count: 1000 },
];

for (const c of cases) {
  test(`${CALLS} concurrent tool calls with ${c.name} beside the operation, the device slow`, async (t) => {
    const stack = await startStack({ delays: { QueryInfo: DEVICE_DELAY_MS } });
    t.after(() => stack.stop());
    const pid = stack.service.pid;
    const sessions = [];
    t.after(() => sessions.forEach((s) => s.close()));
    for (let i = 0; i < SESSIONS; i++) {
      const s = await McpSession.open({ keepEvents: false });
      sessions.push(s);
      await s.initialize();
    }
    await settle(1500);

    const idle = { ...status(pid), serviceThreads: threads(pid).service };
    resetPeakRss(pid);
    const watch = sampler(pid);
    const replies = await Promise.all(
      Array.from({ length: CALLS }, (_, i) =>
        sessions[i % SESSIONS]
          .post(wideToolCall(1000 + i, c.count), { timeoutMs: 120000 })
          .catch((err) => ({ status: 0, error: err.message })),
      ),
    );
    const peak = watch.stop();
    stack.service.assertAlive();
    const growth = status(pid).peakRss - idle.rss;
    const statuses = {};
    for (const r of replies) statuses[r.status] = (statuses[r.status] ?? 0) + 1;
    t.diagnostic(`body ${wideToolCall(0, c.count).length} bytes; replies ${JSON.stringify(statuses)}`);
    t.diagnostic(`RSS ${mib(idle.rss)} MiB idle, peak +${mib(growth)} MiB`);
    t.diagnostic(`threads ${idle.threads} idle, peak ${peak.threads}; less the gRPC runtime's ${idle.serviceThreads} and ${peak.serviceThreads}`);
    t.diagnostic(`device calls received: ${stack.standIn.callsTo('QueryInfo').length}`);

    // Served, busy for now, or refused for its size in values.
    for (const r of replies) {
      if (r.status === 503) {
        assert.ok(r.headers['retry-after'], '503 without Retry-After');
        continue;
      }
      if (r.status === 413) {
        assert.match(r.headers['content-type'] ?? '', /^text\/plain/, '413 without a plain-text reason');
        continue;
      }
      assert.equal(r.status, 202, `unexpected reply: ${r.status} ${r.error ?? r.body.slice(0, 200)}`);
    }
    assertRssGrowth(t, growth, GROWTH_LIMIT);
    assert.ok(
      peak.serviceThreads <= idle.serviceThreads + TOOL_THREADS,
      `${peak.serviceThreads} threads at the peak against ${idle.serviceThreads} idle: the tool-call pool is not bounded`,
    );
    assert.deepEqual(await listToolsAsNewClient(), ['orvik_power'], 'a new client is served afterwards');
  });
}
