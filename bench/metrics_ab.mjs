// Summarises the JSON lines of `scripts/bench metrics`: each load with the
// metrics off and on, the two taking turns within each repetition. Prints
// the medians, the ratio of the medians (on / off), and each repetition's
// own ratio, whose spread shows how noisy the machine was.
//
//   node bench/metrics_ab.mjs build-release/bench-metrics.jsonl
import { readFileSync } from 'node:fs';

const records = readFileSync(process.argv[2], 'utf8')
  .split('\n')
  .filter((l) => l.startsWith('{'))
  .map((l) => JSON.parse(l));

const median = (values) => {
  if (values.length === 0) return NaN;
  const v = [...values].sort((a, b) => a - b);
  const m = Math.floor(v.length / 2);
  return v.length % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
};
const fmt = (x, digits = 0) => (Number.isFinite(x) ? x.toFixed(digits) : '-');
const pad = (s, n) => String(s).padStart(n);

const loads = [];
for (const r of records) {
  const key = `${r.transport} ${r.method} ${r.sessions}`;
  if (!loads.includes(key)) loads.push(key);
}

console.log('metrics off against on; rps = round trips per second, latencies in microseconds');
console.log('ratio = on / off of the medians; per run = each repetition\'s on / off, lowest to highest');
console.log('cpu = the service\'s CPU microseconds per round trip (user and system, warm-up included)\n');
console.log(
  ['load', 'off rps', 'on rps', 'ratio', 'per run', 'off cpu', 'on cpu', 'ratio', 'per run', 'off p50', 'on p50', 'off p99', 'on p99', 'failed']
    .map((h, i) => (i === 0 ? h.padEnd(27) : i === 4 || i === 8 ? pad(h, 14) : pad(h, 9)))
    .join(''),
);
// CPU microseconds per round trip: the warm-up's round trips are taken at
// the measured rate.
const cpuPerTrip = (r) => (r.server_cpu_s * 1e6) / (r.rps * (r.seconds + 1));
const spreadOf = (ratios) => {
  const v = [...ratios].filter(Number.isFinite).sort((a, b) => a - b);
  return v.length ? `${fmt(v[0], 2)}..${fmt(v[v.length - 1], 2)}` : '-';
};
for (const key of loads) {
  const of = (state) => records.filter((r) => `${r.transport} ${r.method} ${r.sessions}` === key && r.label === `metrics-${state}`);
  const off = of('off');
  const on = of('on');
  const pick = (runs, field) => median(runs.map((r) => r[field]));
  const pairs = [];
  for (let i = 0; i < Math.min(off.length, on.length); i++) pairs.push([off[i], on[i]]);
  const failed = [...off, ...on].reduce((n, r) => n + r.errors + r.failed_sessions + r.unexpected, 0);
  const cpuOff = median(off.map(cpuPerTrip));
  const cpuOn = median(on.map(cpuPerTrip));
  console.log(
    key.padEnd(27) +
      [
        fmt(pick(off, 'rps')),
        fmt(pick(on, 'rps')),
        fmt(pick(on, 'rps') / pick(off, 'rps'), 3),
        spreadOf(pairs.map(([a, b]) => b.rps / a.rps)),
        fmt(cpuOff, 1),
        fmt(cpuOn, 1),
        fmt(cpuOn / cpuOff, 3),
        spreadOf(pairs.map(([a, b]) => cpuPerTrip(b) / cpuPerTrip(a))),
        fmt(pick(off, 'p50_us')),
        fmt(pick(on, 'p50_us')),
        fmt(pick(off, 'p99_us')),
        fmt(pick(on, 'p99_us')),
        failed,
      ]
        .map((x, i) => (i === 3 || i === 7 ? pad(x, 14) : pad(x, 9)))
        .join(''),
  );
}
