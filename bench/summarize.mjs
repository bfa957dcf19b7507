// Summarises the JSON lines of scripts/bench: medians over the repetitions,
// orvik-mcp against the peer, and each goal with the figures it rests on.
//
//   node bench/summarize.mjs build/bench-results.jsonl
import { readFileSync } from 'node:fs';

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.startsWith('{'));
const records = lines.map((l) => JSON.parse(l));

const median = (values) => {
  if (values.length === 0) return NaN;
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const pick = (filter) => records.filter((r) => Object.entries(filter).every(([k, v]) => r[k] === v));
const med = (filter, field) => median(pick(filter).map((r) => r[field]));
const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
// The columns of two servers' runs side by side: sessions, round trips/s of
// each and their ratio, p50 and p99 of each.
const sideBySide = (o, p, sessions) => [
  sessions,
  fmt(med(o, 'rps')),
  fmt(med(p, 'rps')),
  fmt(med(o, 'rps') / med(p, 'rps'), 2),
  fmt(med(o, 'p50_us')),
  fmt(med(o, 'p99_us')),
  fmt(med(p, 'p50_us')),
  fmt(med(p, 'p99_us')),
];
const pad = (s, n) => String(s).padStart(n);

console.log('medians of the repetitions; rps = round trips per second, latencies in microseconds\n');
for (const poll of ['epoll', 'busy']) {
  console.log(`load tool mode: ${poll}`);
  console.log(
    ['method', 'sessions', 'orvik rps', 'peer rps', 'ratio', 'orvik p50', 'orvik p99', 'peer p50', 'peer p99']
      .map((h, i) => (i === 0 ? h.padEnd(11) : pad(h, 10)))
      .join(''),
  );
  for (const method of ['ping', 'tools/list', 'tools/call']) {
    for (const sessions of [1, 8, 64, 1000]) {
      const base = { transport: 'sse', method, sessions, poll, idle: 0, stalled: 0 };
      const o = { ...base, label: 'orvik' };
      const p = { ...base, label: 'peer' };
      if (pick(o).length === 0 && pick(p).length === 0) continue;
      console.log(
        method.padEnd(11) +
          sideBySide(o, p, sessions)
            .map((x) => pad(x, 10))
            .join(''),
      );
    }
  }
  console.log();
}

// Streamable HTTP (POST /mcp). With sessions: orvik at 2025-11-25 against the
// peer's stateful transport with JSON responses. Stateless: orvik at the
// per-request revision 2026-07-28 against the peer's new server and transport
// per request (it speaks at most 2025-11-25, without a session).
const mcpModes = [
  { mode: 'stateful', stateless: false },
  { mode: 'stateless', stateless: true },
];
const mcpRun = (label, stateless, method, sessions) => ({
  transport: 'streamable',
  label,
  stateless,
  method,
  sessions,
  poll: 'epoll',
});
const growthMb = (filter) => fmt(median(pick(filter).map((r) => r.rss_kb_max - r.rss_kb_start)) / 1024, 1);
if (pick({ transport: 'streamable' }).length) {
  // RSS as growth during the run: earlier runs (10,000 streams, the peer's
  // garbage) leave each server's RSS where they took it.
  console.log('Streamable HTTP, load tool mode: epoll; +MB = server RSS growth during the run, thr = threads at most');
  console.log(
    [
      'mode',
      'method',
      'sessions',
      'orvik rps',
      'peer rps',
      'ratio',
      'orvik p50',
      'orvik p99',
      'peer p50',
      'peer p99',
      'orvik +MB',
      'peer +MB',
      'orvik thr',
    ]
      .map((h, i) => (i < 2 ? h.padEnd(11) : pad(h, 10)))
      .join(''),
  );
  for (const { mode, stateless } of mcpModes) {
    for (const method of ['tools/list', 'tools/call']) {
      for (const sessions of [1, 8, 64]) {
        const o = mcpRun('orvik', stateless, method, sessions);
        const p = mcpRun('peer', stateless, method, sessions);
        if (pick(o).length === 0 && pick(p).length === 0) continue;
        console.log(
          mode.padEnd(11) +
            method.padEnd(11) +
            [
              ...sideBySide(o, p, sessions),
              growthMb(o),
              growthMb(p),
              fmt(med(o, 'threads_max')),
            ]
              .map((x) => pad(x, 10))
              .join(''),
        );
      }
    }
  }
  console.log();
}

// orvik's tool call over SSE and over /mcp (with a session), run one after the
// other for the same number of sessions.
const sseCall = (sessions) => ({ transport: 'sse', label: 'orvik-sse', method: 'tools/call', sessions, poll: 'epoll' });
const mcpCall = (sessions) => mcpRun('orvik', false, 'tools/call', sessions);
const callSessions = [1, 8, 64].filter((n) => pick(sseCall(n)).length && pick(mcpCall(n)).length);
if (callSessions.length) {
  console.log('orvik tools/call, SSE against /mcp');
  console.log(
    ['sessions', 'SSE rps', '/mcp rps', 'SSE p50', '/mcp p50', 'SSE p99', '/mcp p99'].map((h) => pad(h, 10)).join(''),
  );
  for (const n of callSessions) {
    console.log(
      [
        n,
        fmt(med(sseCall(n), 'rps')),
        fmt(med(mcpCall(n), 'rps')),
        fmt(med(sseCall(n), 'p50_us')),
        fmt(med(mcpCall(n), 'p50_us')),
        fmt(med(sseCall(n), 'p99_us')),
        fmt(med(mcpCall(n), 'p99_us')),
      ]
        .map((x) => pad(x, 10))
        .join(''),
    );
  }
  console.log();
}

// This machine's HTTP limit: nginx answering orvik's tools/list response from
// memory, loaded right after orvik's tools/list over /mcp with sessions, with
// the same request body on as many connections. A share is orvik's figure as
// a part of the limit's: round trips/s over nginx's, and for latency nginx's
// p50 over orvik's (1 would be as fast as the limit).
const limitRun = (sessions) => ({ transport: 'streamable', label: 'nginx', method: 'tools/list', sessions });
const limitSessions = [1, 8, 64].filter((n) => pick(limitRun(n)).length);
const rpsShare = (filter, n) => med(filter, 'rps') / med(limitRun(n), 'rps');
const p50Share = (filter, n) => med(limitRun(n), 'p50_us') / med(filter, 'p50_us');
// Each repetition's share, run beside run: the spread the median hides.
const shareByRun = (filter, n, field) => {
  const [runs, limits] = [pick(filter), pick(limitRun(n))];
  return limits
    .map((l, i) => (field === 'rps' ? runs[i]?.rps / l.rps : l.p50_us / runs[i]?.p50_us))
    .map((x) => fmt(x, 2))
    .join(', ');
};
if (limitSessions.length) {
  console.log(
    "/mcp tools/list against this machine's HTTP limit (nginx answering the same bytes from memory); " +
      'share = orvik rps / nginx rps, and nginx p50 / orvik p50',
  );
  console.log(
    ['sessions', 'orvik rps', 'nginx rps', 'share', 'peer rps', 'peer share', 'orvik p50', 'nginx p50', 'share', 'peer p50', 'peer share']
      .map((h) => pad(h, 11))
      .join(''),
  );
  for (const n of limitSessions) {
    const [o, p] = [mcpRun('orvik', false, 'tools/list', n), mcpRun('peer', false, 'tools/list', n)];
    console.log(
      [
        n,
        fmt(med(o, 'rps')),
        fmt(med(limitRun(n), 'rps')),
        fmt(rpsShare(o, n), 2),
        fmt(med(p, 'rps')),
        fmt(rpsShare(p, n), 3),
        fmt(med(o, 'p50_us')),
        fmt(med(limitRun(n), 'p50_us')),
        fmt(p50Share(o, n), 2),
        fmt(med(p, 'p50_us')),
        fmt(p50Share(p, n), 3),
      ]
        .map((x) => pad(x, 11))
        .join(''),
    );
  }
  console.log();
}

// A tool call over one session beside its parts, run one right after the
// other in each repetition: the device call made directly, one at a time as a
// client makes its calls, and a ping over the same transport. What remains is
// the tool call's own cost on the MCP path.
const parts = (transport, method) => ({ label: 'orvik-parts', transport, method, sessions: 1 });
const device = med({ label: 'direct', in_flight: 1 }, 'p50_us');
const partsRows = [
  ['SSE', 'sse'],
  ['/mcp', 'streamable'],
].filter(([, t]) => pick(parts(t, 'tools/call')).length);
const remainder = (t) => med(parts(t, 'tools/call'), 'p50_us') - (device + med(parts(t, 'ping'), 'p50_us'));
// Each repetition's remainder, from its own three runs.
const remainderByRun = (t) => {
  const [calls, devices, pings] = [pick(parts(t, 'tools/call')), pick({ label: 'direct', in_flight: 1 }), pick(parts(t, 'ping'))];
  return calls.map((c, i) => fmt(c.p50_us - (devices[i]?.p50_us + pings[i]?.p50_us))).join(', ');
};
if (partsRows.length) {
  console.log('tool call over one session against its parts, p50 in microseconds');
  console.log(
    ['transport', 'tool call', 'device', 'ping', 'call - (device + ping)']
      .map((h, i) => (i ? pad(h, i === 4 ? 26 : 12) : h.padEnd(10)))
      .join(''),
  );
  for (const [name, t] of partsRows) {
    console.log(
      name.padEnd(10) +
        [med(parts(t, 'tools/call'), 'p50_us'), device, med(parts(t, 'ping'), 'p50_us'), remainder(t)]
          .map((x, i) => pad(fmt(x), i === 3 ? 26 : 12))
          .join(''),
    );
  }
  const paced = med({ label: 'direct-paced', in_flight: 1 }, 'p50_us');
  if (Number.isFinite(paced)) {
    console.log(
      `the device call with a 120 us timer sleep between calls, which no client makes: p50 ${fmt(paced)} us against ${fmt(device)}`,
    );
  }
  console.log();
}

const goals = [];
const goal = (text, value, target, ok) => goals.push({ text, value, target, ok });
for (const poll of ['epoll', 'busy']) {
  for (const method of ['ping', 'tools/list']) {
    const base = { transport: 'sse', method, poll, idle: 0, stalled: 0 };
    const r64 = med({ ...base, sessions: 64, label: 'orvik' }, 'rps') / med({ ...base, sessions: 64, label: 'peer' }, 'rps');
    goal(`${method} rps at 64 sessions, orvik/peer (${poll})`, fmt(r64, 2), '>= 5', r64 >= 5);
    const p99 = med({ ...base, sessions: 8, label: 'orvik' }, 'p99_us') / med({ ...base, sessions: 8, label: 'peer' }, 'p99_us');
    goal(`${method} p99 at 8 sessions, orvik/peer (${poll})`, fmt(p99, 2), '<= 0.20', p99 <= 0.2);
  }
  const call = { transport: 'sse', method: 'tools/call', poll, idle: 0, stalled: 0, sessions: 64 };
  const rc = med({ ...call, label: 'orvik' }, 'rps') / med({ ...call, label: 'peer' }, 'rps');
  goal(`tools/call rps at 64 sessions (real device path), orvik/peer (${poll})`, fmt(rc, 2), '>= 2', rc >= 2);
}
const idle = (label) => median(pick({ transport: 'sse', label, sessions: 0, idle: 0 }).map((r) => r.rss_kb_end));
const idleRatio = idle('orvik') / idle('peer');
goal(`idle RSS, orvik ${fmt(idle('orvik') / 1024, 1)} MB / peer ${fmt(idle('peer') / 1024, 1)} MB`, fmt(idleRatio, 2), '<= 0.20', idleRatio <= 0.2);
const after = (label) => median(pick({ label }).map((r) => r.rss_kb_end));
console.log(
  `RSS idle again after the whole set: orvik ${fmt(after('orvik-after') / 1024, 1)} MB, peer ${fmt(after('peer-after') / 1024, 1)} MB`,
);
const streams = { label: 'orvik-streams' };
if (pick(streams).length) {
  const held = pick(streams)[0].open_streams - pick(streams)[0].sessions;
  const rss = med(streams, 'rss_kb_max');
  goal(`RSS with ${held} open streams (MB)`, fmt(rss / 1024, 1), '<= 100', rss <= 100 * 1024);
  const plain = { transport: 'sse', label: 'orvik', method: 'ping', sessions: 8, poll: 'epoll', idle: 0, stalled: 0 };
  const [p50, p99] = [med(streams, 'p50_us'), med(streams, 'p99_us')];
  goal(
    `ping p50/p99 at 8 sessions beside those streams, against none`,
    `${fmt(p50)}/${fmt(p99)} vs ${fmt(med(plain, 'p50_us'))}/${fmt(med(plain, 'p99_us'))}`,
    'about equal',
    p99 <= 1.5 * med(plain, 'p99_us'),
  );
}
for (const s of pick({ label: 'peer-streams' })) {
  console.log(`peer with ${s.open_streams - s.sessions} open streams: RSS ${fmt(s.rss_kb_max / 1024, 1)} MB`);
}
const plainRun = (method, sessions) => ({
  transport: 'sse',
  label: 'orvik',
  method,
  sessions,
  poll: 'epoll',
  idle: 0,
  stalled: 0,
});
for (const [name, t] of partsRows) {
  const [call, ping] = [med(parts(t, 'tools/call'), 'p50_us'), med(parts(t, 'ping'), 'p50_us')];
  // The goal rests on SSE, where it was set; /mcp is shown beside it.
  const isGoal = t === 'sse';
  goals.push({
    text: `tools/call p50 - (device p50 + ping p50) over ${name}, one session (${fmt(call)} - (${fmt(device)} + ${fmt(ping)}) us; by repetition ${remainderByRun(t)})`,
    value: fmt(remainder(t)),
    target: isGoal ? '<= 25' : 'for comparison',
    ok: isGoal ? remainder(t) <= 25 : null,
  });
}
const direct64 = med({ label: 'direct', in_flight: 64 }, 'rps');
const viaMcp64 = med(plainRun('tools/call', 64), 'rps');
goal(
  `tools/call at 64 sessions over direct calls at 64 in flight (${fmt(viaMcp64)} vs ${fmt(direct64)} calls/s)`,
  fmt(viaMcp64 / direct64, 2),
  '>= 0.8',
  viaMcp64 / direct64 >= 0.8,
);
const stalled = med({ label: 'orvik-stalled' }, 'p99_us');
const unstalled = med({ label: 'orvik-unstalled' }, 'p99_us');
const stalledRuns = pick({ label: 'orvik-stalled' });
const filled = stalledRuns.length > 0 && stalledRuns.every((r) => r.stalled_events_read < r.stalled_posts);
const readBack = stalledRuns.map((r) => `${r.stalled_events_read} of ${r.stalled_posts}`).join(', ');
goal(
  `p99 at 8 sessions beside a stalled reader, against none (us); its queue filled (events read back: ${readBack})`,
  `${fmt(stalled)} vs ${fmt(unstalled)}`,
  'within noise',
  filled && stalled <= 1.25 * unstalled,
);
const best = Math.max(...[1, 8, 64].map((sessions) => med(plainRun('ping', sessions), 'rps')));
const knee = med(plainRun('ping', 1000), 'rps');
goal(`ping rps at 1,000 sessions over the best (${fmt(knee)} / ${fmt(best)})`, fmt(knee / best, 2), '>= 0.70', knee / best >= 0.7);

if (pick({ transport: 'streamable' }).length) {
  for (const { mode, stateless } of mcpModes) {
    for (const method of ['tools/list', 'tools/call']) {
      // The goals rest on tools/list with sessions; the rest is shown beside them.
      const isGoal = method === 'tools/list' && !stateless;
      const rps =
        med(mcpRun('orvik', stateless, method, 64), 'rps') / med(mcpRun('peer', stateless, method, 64), 'rps');
      const p99 =
        med(mcpRun('orvik', stateless, method, 8), 'p99_us') / med(mcpRun('peer', stateless, method, 8), 'p99_us');
      goals.push({
        text: `/mcp ${mode} ${method} rps at 64 sessions, orvik/peer`,
        value: fmt(rps, 2),
        target: isGoal ? '>= 5' : 'for comparison',
        ok: isGoal ? rps >= 5 : null,
      });
      goals.push({
        text: `/mcp ${mode} ${method} p99 at 8 sessions, orvik/peer`,
        value: fmt(p99, 3),
        target: isGoal ? '<= 0.10' : 'for comparison',
        ok: isGoal ? p99 <= 0.1 : null,
      });
      if (method !== 'tools/list' || stateless || !limitSessions.includes(64) || !limitSessions.includes(8)) continue;
      const [o64, o8] = [mcpRun('orvik', false, method, 64), mcpRun('orvik', false, method, 8)];
      goals.push({
        text: `/mcp ${mode} ${method} rps at 64 sessions, share of the HTTP limit (${fmt(med(o64, 'rps'))} vs nginx ${fmt(med(limitRun(64), 'rps'))}; by repetition ${shareByRun(o64, 64, 'rps')})`,
        value: fmt(rpsShare(o64, 64), 2),
        target: 'for comparison',
        ok: null,
      });
      goals.push({
        text: `/mcp ${mode} ${method} p50 at 8 sessions, share of the HTTP limit (nginx ${fmt(med(limitRun(8), 'p50_us'))} vs ${fmt(med(o8, 'p50_us'))} us; by repetition ${shareByRun(o8, 8, 'p50')})`,
        value: fmt(p50Share(o8, 8), 2),
        target: 'for comparison',
        ok: null,
      });
    }
  }
  for (const n of callSessions) {
    const [sseRps, mcpRps] = [med(sseCall(n), 'rps'), med(mcpCall(n), 'rps')];
    const [sseP50, mcpP50] = [med(sseCall(n), 'p50_us'), med(mcpCall(n), 'p50_us')];
    goal(
      `tools/call at ${n} session${n === 1 ? '' : 's'} over /mcp against SSE: rps ${fmt(mcpRps)} vs ${fmt(sseRps)}, p50 ${fmt(mcpP50)} vs ${fmt(sseP50)} us`,
      `${fmt(mcpRps / sseRps, 2)} / ${fmt(mcpP50 / sseP50, 2)}`,
      'rps ratio >= 1, p50 ratio <= 1',
      mcpRps >= sseRps && mcpP50 <= sseP50,
    );
  }
  const unclosed = pick({ transport: 'streamable', stateless: false }).filter((r) => r.closed_sessions < r.sessions);
  if (unclosed.length) console.log(`${unclosed.length} runs over /mcp left sessions that a DELETE did not end`);
}

console.log('\ngoals');
for (const g of goals) {
  const tag = g.ok === null ? 'info' : g.ok ? 'met ' : 'MISS';
  console.log(`${tag}  ${g.text}: ${g.value} (${g.ok === null ? g.target : `goal ${g.target}`})`);
}
const failures = records.filter((r) => r.errors || r.missing || r.unexpected || r.failed_sessions);
if (failures.length) {
  console.log(`\n${failures.length} runs reported errors, missing or unexpected responses, or failed sessions`);
}
