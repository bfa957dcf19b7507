// Prints what the MCP conformance runner recorded in one output directory
// (node summary.mjs DIR; a server-<scenario>-<time> folder per scenario run):
// one line per check, and for a check that did not succeed its message and
// details (the requests and replies it saw, where the runner keeps them).
// Exits 1 when any check failed. What fails a run is the runner's own
// verdict against its expected-failures baseline, not this summary.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

const dir = process.argv[2];
let failed = 0;
const runs = readdirSync(dir, { withFileTypes: true }).filter((e) => e.isDirectory() && e.name.startsWith("server-"));
for (const run of runs.map((e) => e.name).sort()) {
  const scenario = run.replace(/^server-/, "").replace(/-\d{4}-\d\d-\d\dT.*$/, "");
  const checks = JSON.parse(readFileSync(path.join(dir, run, "checks.json"), "utf8"));
  const counts = {};
  for (const c of checks) counts[c.status] = (counts[c.status] ?? 0) + 1;
  const verdict = counts.FAILURE ? "FAIL" : "PASS";
  failed += counts.FAILURE ? 1 : 0;
  console.log(`${verdict} ${scenario} (${Object.entries(counts).map(([s, n]) => `${n} ${s}`).join(", ")})`);
  for (const c of checks) {
    if (c.status === "INFO") continue;
    console.log(`  ${c.status} ${c.id}: ${c.description}`);
    if (c.status === "SUCCESS") continue;
    if (c.errorMessage) console.log(`    ${c.errorMessage}`);
    if (c.details) console.log(`    details: ${JSON.stringify(c.details)}`);
  }
}
process.exit(failed ? 1 : 0);
