// What /proc tells about a process under attack: memory, threads, open
// descriptors, limits, and which TCP peers it still holds.
import fs from 'node:fs';

const MiB = 1024 * 1024;

// VmRSS and VmHWM in bytes, and the thread count.
export function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => {
    const m = text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'));
    if (!m) throw new Error(`process ${pid} has exited (no ${name} in /proc/${pid}/status)`);
    return Number(m[1]);
  };
  return { rss: field('VmRSS') * 1024, peakRss: field('VmHWM') * 1024, threads: field('Threads') };
}

// Threads the gRPC runtime starts and ends on its own schedule (timer and
// executor pools), by the names it gives them.
const GRPC_RUNTIME_THREAD = /^(grpc_|default-execut|resolver-execut|timer_manager|event_engine|global-execut)/;

// The process's threads, in all and less the gRPC runtime's: the latter are
// those an attack could leave behind (I/O, dispatch and tool-call threads).
export function threads(pid) {
  const tasks = fs.readdirSync(`/proc/${pid}/task`);
  let grpc = 0;
  for (const task of tasks) {
    let name = '';
    try {
      name = fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim();
    } catch {
      continue;  // ended meanwhile
    }
    if (GRPC_RUNTIME_THREAD.test(name)) grpc++;
  }
  return { total: tasks.length, service: tasks.length - grpc };
}

export function fdCount(pid) {
  return fs.readdirSync(`/proc/${pid}/fd`).length;
}

// Starts the peak (VmHWM) over from the current RSS.
export function resetPeakRss(pid) {
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
}

export function openFilesLimit(pid) {
  const text = fs.readFileSync(`/proc/${pid}/limits`, 'utf8');
  const m = text.match(/^Max open files\s+(\S+)\s+(\S+)/m);
  if (!m) throw new Error(`no open-files limit in /proc/${pid}/limits`);
  const value = (s) => (s === 'unlimited' ? Infinity : Number(s));
  return { soft: value(m[1]), hard: value(m[2]) };
}

export function mib(bytes) {
  return (bytes / MiB).toFixed(1);
}

// Socket inodes among the process's descriptors.
function socketInodes(pid) {
  const inodes = new Set();
  for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
    let link;
    try {
      link = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue;  // closed meanwhile
    }
    const m = link.match(/^socket:\[(\d+)\]$/);
    if (m) inodes.add(m[1]);
  }
  return inodes;
}

// The accepted sockets of the listener on `port` in this network namespace:
// { remoteAddress (IPv4 text, mapped addresses unwrapped), remotePort, inode }.
function acceptedSockets(port) {
  const out = [];
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10) continue;
      const localPortHex = f[1].split(':')[1];
      const [remoteHex, remotePortHex] = f[2].split(':');
      if (parseInt(localPortHex, 16) !== port || f[9] === '0') continue;
      if (parseInt(remotePortHex, 16) === 0) continue;  // the listener itself
      out.push({ remoteAddress: ipv4Of(remoteHex), remotePort: parseInt(remotePortHex, 16), inode: f[9] });
    }
  }
  return out;
}

// /proc/net prints each 32-bit word in host (little-endian) byte order.
function ipv4Of(hex) {
  const word = hex.length === 8 ? hex : hex.slice(24);  // ::ffff:a.b.c.d keeps it in the last word
  const bytes = word.match(/../g).map((b) => parseInt(b, 16));
  return bytes.reverse().join('.');
}

// The connections to `port` that process `pid` holds open, by client address.
export function heldConnections(pid, port) {
  const mine = socketInodes(pid);
  return acceptedSockets(port).filter((s) => mine.has(s.inode));
}

// Whether process `pid` still holds the connection whose client end is
// bound to `clientPort`.
export function holdsPeer(pid, port, clientPort) {
  return heldConnections(pid, port).some((s) => s.remotePort === clientPort);
}

// Samples a process every `intervalMs` until stopped; keeps the highest
// thread counts (see threads()) and descriptor count seen.
export function sampler(pid, intervalMs = 20) {
  const peak = { threads: 0, serviceThreads: 0, fds: 0 };
  const take = () => {
    try {
      const t = threads(pid);
      peak.threads = Math.max(peak.threads, t.total);
      peak.serviceThreads = Math.max(peak.serviceThreads, t.service);
      peak.fds = Math.max(peak.fds, fdCount(pid));
    } catch {
      // the process is gone; the test that started it will say so
    }
  };
  take();
  const timer = setInterval(take, intervalMs);
  return {
    stop() {
      clearInterval(timer);
      take();
      return peak;
    },
  };
}
