// Connection floods against a service with a small descriptor limit: one
// address holding thousands of half-open connections must not lock out a
// client from another address, and when the flood is gone the service's
// threads and descriptors are back where they were.
import assert from 'node:assert/strict';
import test from 'node:test';

import { Connection, PORT } from './lib/http.mjs';
import { listToolsAsNewClient } from './lib/mcp.mjs';
import { fdCount, heldConnections, openFilesLimit, threads } from './lib/proc.mjs';
import { eventually, raiseOwnFdLimit, settle, startStack } from './lib/stack.mjs';

const FD_LIMIT = 1024;
const ATTACKERS = 3000;
const ATTACKER = '127.0.0.1';
const VICTIM = '127.0.0.2';
const VICTIM_DEADLINE_MS = 5000;
const SETTLE_DEADLINE_MS = 30000;

// The caps the service derives from its descriptor limit.
const TOTAL_CAP = Math.min(FD_LIMIT - 64, 32768);
const PER_ADDRESS_CAP = TOTAL_CAP - Math.max(64, Math.floor(TOTAL_CAP / 8));

test('the service raises its soft open-files limit to the hard limit at start', async (t) => {
  const stack = await startStack({ nofile: { soft: 512, hard: 2048 } });
  t.after(() => stack.stop());
  assert.deepEqual(openFilesLimit(stack.service.pid), { soft: 2048, hard: 2048 });
});

// Half of them send nothing, the other half a head that never ends.
async function openAttackers(count) {
  const conns = [];
  const batch = 100;
  for (let i = 0; i < count; i += batch) {
    const opened = await Promise.all(
      Array.from({ length: Math.min(batch, count - i) }, () =>
        Connection.open({ localAddress: ATTACKER, timeoutMs: 5000 }).catch(() => null),
      ),
    );
    for (const c of opened) {
      if (!c) continue;
      if (conns.length % 2 === 1) c.write('GET /sse HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nX-Half: ').catch(() => {});
      conns.push(c);
    }
  }
  return conns;
}

function withDeadline(promise, ms, what) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

test(`${ATTACKERS} half-open connections from one address leave another address served`, async (t) => {
  raiseOwnFdLimit(ATTACKERS * 2 + 1024);
  const stack = await startStack({ nofile: { soft: FD_LIMIT, hard: FD_LIMIT } });
  t.after(() => stack.stop());
  const pid = stack.service.pid;
  // Idle counts are taken once a first client has been served, so that
  // whatever starts on first use is in them.
  await listToolsAsNewClient({ localAddress: VICTIM });
  await settle(2000);
  const idle = { threads: threads(pid).service, fds: fdCount(pid) };

  const attackers = await openAttackers(ATTACKERS);
  t.after(() => attackers.forEach((c) => c.destroy()));
  t.diagnostic(`${attackers.length} attacking connections open from ${ATTACKER}`);

  const victim = await withDeadline(
    listToolsAsNewClient({ localAddress: VICTIM, timeoutMs: VICTIM_DEADLINE_MS }),
    VICTIM_DEADLINE_MS,
    `initialize and tools/list from ${VICTIM}`,
  ).catch((err) => err);

  stack.service.assertAlive();
  const held = heldConnections(pid, PORT);
  const fromAttacker = held.filter((s) => s.remoteAddress === ATTACKER).length;
  const refused = attackers.filter((c) => c.ended);
  const refused503 = refused.filter((c) => c.buffer.toString('latin1').startsWith('HTTP/1.1 503')).length;
  t.diagnostic(`the service holds ${held.length} connections, ${fromAttacker} from ${ATTACKER}`);
  t.diagnostic(`${refused.length} attackers closed by the service, ${refused503} of them with a 503`);
  t.diagnostic(`caps for ${FD_LIMIT} descriptors: ${TOTAL_CAP} in all, ${PER_ADDRESS_CAP} per address`);

  if (victim instanceof Error) throw victim;
  assert.deepEqual(victim, ['orvik_power']);
  assert.ok(fromAttacker <= PER_ADDRESS_CAP, `${fromAttacker} connections held from one address`);
  assert.ok(held.length <= TOTAL_CAP, `${held.length} connections held in all`);
  assert.ok(
    refused.length >= attackers.length - PER_ADDRESS_CAP,
    `only ${refused.length} of the ${attackers.length - PER_ADDRESS_CAP} connections beyond the cap were closed`,
  );
  assert.ok(refused503 > 0, 'no connection beyond the cap was answered 503');

  for (const c of attackers) c.destroy();
  const settled = await eventually(
    () => threads(pid).service <= idle.threads && fdCount(pid) <= idle.fds,
    SETTLE_DEADLINE_MS,
  );
  const now = { threads: threads(pid).service, fds: fdCount(pid) };
  t.diagnostic(`threads (less the gRPC runtime's) and descriptors: idle ${JSON.stringify(idle)}, after the flood ${JSON.stringify(now)}`);
  assert.ok(settled, `threads and descriptors not back to idle: ${JSON.stringify(now)} against ${JSON.stringify(idle)}`);
});
