// Starts the appliance stand-in and the real service on their fixed paths and
// port, which is only safe inside the private mount and network namespaces
// that tests/support/private-ns.sh --net makes: every start checks that first.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { PORT } from './http.mjs';

const CERTS = '/qivapp/run/certs';
const SOCKET = '/qivapp/run/sys/qiv-apis.socket';
const OUTPUT_KEPT = 64 * 1024;  // bytes of a child's output kept for failure messages

function binary(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (ctest sets it; see tests/reliability/CMakeLists.txt)`);
  return value;
}

// Refuses to go on unless this process runs in the namespaces that
// private-ns.sh made and /qivapp is a tmpfs: the machine's own service paths
// and port stay untouched.
export function requirePrivateNamespace() {
  const how = 'run through tests/support/private-ns.sh --net';
  for (const [kind, made] of [['mnt', process.env.ORVIK_PRIVATE_MNT_NS], ['net', process.env.ORVIK_PRIVATE_NET_NS]]) {
    if (!made || fs.readlinkSync(`/proc/self/ns/${kind}`) !== made) throw new Error(`no private ${kind} namespace: ${how}`);
  }
  const mounts = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n');
  const qivapp = mounts.map((l) => l.split(' ')).filter((f) => f[4] === '/qivapp');
  const fsType = qivapp.length ? qivapp.at(-1)[qivapp.at(-1).indexOf('-') + 1] : undefined;
  if (fsType !== 'tmpfs') throw new Error(`/qivapp is not a private tmpfs: ${how}`);
}

// Raises this process's own open-files limit (attacks hold thousands of
// sockets).
export function raiseOwnFdLimit(wanted) {
  execFileSync('prlimit', ['--pid', String(process.pid), `--nofile=${wanted}:${wanted}`]);
}

// Children still running when this process ends are killed with it, however
// it ends short of SIGKILL.
const liveChildren = new Set();
process.on('exit', () => {
  for (const proc of liveChildren) proc.kill('SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => process.exit(128 + os.constants.signals[signal]));
}

// A child process whose output is kept (the last OUTPUT_KEPT bytes) and
// whose stdout lines can be watched.
class Child {
  constructor(name, argv, { onLine } = {}) {
    this.name = name;
    this.output = '';
    this.proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.proc.pid;
    this.exited = new Promise((resolve) => {
      this.proc.once('exit', (code, signal) => resolve({ code, signal }));
      this.proc.once('error', (err) => {
        this.output += `${argv[0]}: ${err.message}\n`;
        resolve({ code: null, signal: null });
      });
    });
    this.running = true;
    this.exitStatus = null;
    liveChildren.add(this.proc);
    this.exited.then((how) => {
      liveChildren.delete(this.proc);
      this.running = false;
      this.exitStatus = how;
    });
    let partial = '';
    const keep = (text) => {
      this.output = (this.output + text).slice(-OUTPUT_KEPT);
    };
    this.proc.stdout.on('data', (d) => {
      const text = d.toString();
      keep(text);
      if (!onLine) return;
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      for (const line of lines) onLine(line);
    });
    this.proc.stderr.on('data', (d) => keep(d.toString()));
  }

  // Throws, with how it ended and its last output, unless still running.
  assertRunning() {
    if (this.running) return;
    const how = this.exitStatus?.signal ? `killed by ${this.exitStatus.signal}` : `exited ${this.exitStatus?.code}`;
    throw new Error(`${this.name} ${how}; its last output:\n${this.output.slice(-4000)}`);
  }

  // Ends the process; fails when a sanitizer reported anything, also at
  // exit (leaks).
  async stop() {
    if (this.running) {
      this.proc.kill('SIGTERM');
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
    if (/Sanitizer/.test(this.output)) throw new Error(`${this.name} reported:\n${this.output.slice(-8000)}`);
    return this.exitStatus;
  }
}

async function waitUntil(check, what, timeoutMs) {
  const deadline = performance.now() + timeoutMs;
  while (!(await check())) {
    if (performance.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function portAccepts(port) {
  return new Promise((resolve) => {
    const s = net.connect({ host: '127.0.0.1', port });
    s.once('connect', () => {
      s.destroy();
      resolve(true);
    });
    s.once('error', () => resolve(false));
  });
}

// The appliance stand-in on the real socket with mutual TLS. `delays` maps
// a device method (QueryInfo, ChangePowerLed, Shutdown) to milliseconds.
// `calls` lists the device calls received: { method, request }.
export async function startStandIn({ delays = {} } = {}) {
  requirePrivateNamespace();
  if (!fs.existsSync(path.join(CERTS, 'gateway.key'))) {
    execFileSync(binary('ORVIK_DEV_CERTS'), [CERTS], { stdio: 'ignore' });
  }
  fs.mkdirSync(path.dirname(SOCKET), { recursive: true });
  fs.rmSync(SOCKET, { force: true });
  const ready = '/qivapp/run/box-sim.ready';
  fs.rmSync(ready, { force: true });
  const argv = [binary('ORVIK_BOX_SIM_BIN'), '--listen', `unix://${SOCKET}`, '--cert', `${CERTS}/gateway.crt`];
  argv.push('--key', `${CERTS}/gateway.key`, '--ca', `${CERTS}/box.crt`, '--ready-file', ready);
  for (const [method, ms] of Object.entries(delays)) argv.push('--delay', `${method}=${ms}`);

  const calls = [];
  const child = new Child('orvik-box-sim', argv, {
    onLine: (line) => {
      try {
        calls.push(JSON.parse(line));
      } catch {
        // not a call line
      }
    },
  });
  await waitUntil(() => fs.existsSync(ready) || !child.running, 'the stand-in to serve', 20000);
  fs.rmSync(ready, { force: true });
  if (!child.running) throw new Error(`the stand-in exited: ${child.output}`);
  return {
    child,
    calls,
    // Device calls whose method ends with one of `names` ("Shutdown").
    callsTo: (...names) => calls.filter((c) => names.some((n) => c.method.endsWith(`/${n}`))),
    stop: () => child.stop(),
  };
}

// orvik-mcp, optionally under `prlimit --nofile=SOFT:HARD`; resolves once
// port 3000 accepts connections.
export async function startService({ nofile } = {}) {
  requirePrivateNamespace();
  const bin = binary('ORVIK_MCP_BIN');
  const argv = nofile ? ['prlimit', `--nofile=${nofile.soft}:${nofile.hard}`, bin] : [bin];
  const child = new Child('orvik-mcp', argv);
  await waitUntil(async () => !child.running || (await portAccepts(PORT)), 'orvik-mcp to listen', 30000);
  if (!child.running) throw new Error(`orvik-mcp exited: ${child.output}`);
  return {
    child,
    pid: child.pid,
    // Throws unless the service is still running (call after an attack).
    assertAlive: () => child.assertRunning(),
    stop: () => child.stop(),
  };
}

// Stand-in and service together; stop() ends both (service first).
export async function startStack({ delays, nofile } = {}) {
  const standIn = await startStandIn({ delays });
  let service;
  try {
    service = await startService({ nofile });
  } catch (err) {
    await standIn.stop();
    throw err;
  }
  return {
    standIn,
    service,
    async stop() {
      try {
        await service.stop();
      } finally {
        await standIn.stop();
      }
    },
  };
}

// Lets the service's threads and buffers settle after start or an attack.
export function settle(ms = 1000) {
  return new Promise((r) => setTimeout(r, ms));
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls `check` until it returns true or `timeoutMs` passes; returns the
// last result.
export async function eventually(check, timeoutMs, intervalMs = 200) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const ok = await check();
    if (ok || performance.now() > deadline) return ok;
    await sleep(intervalMs);
  }
}
