// A raw HTTP/1.1 client connection: the test writes exactly the bytes it
// means (partial heads, missing bodies, pipelined requests) and reads
// responses back when it chooses to.
import net from 'node:net';

export const PORT = 3000;

export class Connection {
  // Resolves once connected; `localAddress` picks the client address
  // (127.0.0.2 is a second one inside the test's namespace).
  static open({ host = '127.0.0.1', port = PORT, localAddress, timeoutMs = 10000 } = {}) {
    return new Promise((resolve, reject) => {
      const socket = net.connect({ host, port, localAddress });
      const timer = setTimeout(() => {
        socket.destroy();
        reject(new Error(`connect to ${host}:${port} timed out`));
      }, timeoutMs);
      const failed = (err) => {
        clearTimeout(timer);
        reject(err);
      };
      socket.once('error', failed);
      socket.once('connect', () => {
        clearTimeout(timer);
        socket.removeListener('error', failed);
        resolve(new Connection(socket));
      });
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.localPort = socket.localPort;
    this.buffer = Buffer.alloc(0);
    this.received = 0;
    this.ended = false;  // the peer finished or reset the connection
    this.error = null;
    this.waiters = new Set();
    // When the socket closed (performance.now()), whoever closed it.
    this.closed = new Promise((resolve) => socket.once('close', () => resolve(performance.now())));
    socket.on('data', (chunk) => {
      this.buffer = this.buffer.length ? Buffer.concat([this.buffer, chunk]) : chunk;
      this.received += chunk.length;
      this.wake();
    });
    socket.on('end', () => {
      this.ended = true;
      this.wake();
    });
    socket.on('error', (err) => {
      this.error = err;
      this.ended = true;
      this.wake();
    });
    socket.on('close', () => {
      this.ended = true;
      this.wake();
    });
  }

  // Resolves when the bytes are handed to the kernel; rejects when the
  // connection is gone.
  write(data) {
    return new Promise((resolve, reject) => {
      if (this.socket.destroyed) return reject(new Error('connection already closed'));
      this.socket.write(data, (err) => (err ? reject(err) : resolve()));
    });
  }

  // Stops reading from the kernel: the peer's writes back up.
  pause() {
    this.socket.pause();
  }

  resume() {
    this.socket.resume();
  }

  destroy() {
    this.socket.destroy();
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  // Waits until take() returns something other than undefined, the peer
  // ends the connection (take() gets a last chance) or the time runs out
  // (never for Infinity).
  async until(take, what, timeoutMs) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      const got = take();
      if (got !== undefined) return got;
      if (this.ended) {
        const reason = this.error ? `: ${this.error.code || this.error.message}` : '';
        throw new Error(`connection closed while waiting for ${what}${reason}`);
      }
      const left = deadline - performance.now();
      if (left <= 0) throw new Error(`timed out waiting for ${what}`);
      await new Promise((resolve) => {
        const done = () => {
          clearTimeout(timer);
          this.waiters.delete(done);
          resolve();
        };
        const timer = Number.isFinite(left) ? setTimeout(done, left) : undefined;
        this.waiters.add(done);
      });
    }
  }

  consume(n) {
    const out = this.buffer.subarray(0, n);
    this.buffer = this.buffer.subarray(n);
    return out;
  }

  // The status line and headers of the next response (names lower-cased).
  async readHead({ timeoutMs = 10000 } = {}) {
    return this.until(
      () => {
        const end = this.buffer.indexOf('\r\n\r\n');
        if (end < 0) return undefined;
        const lines = this.consume(end + 4).toString('latin1').split('\r\n');
        const m = lines[0].match(/^HTTP\/1\.[01] (\d{3})/);
        if (!m) throw new Error(`not an HTTP response: ${JSON.stringify(lines[0])}`);
        const headers = {};
        for (const line of lines.slice(1)) {
          const colon = line.indexOf(':');
          if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
        }
        return { status: Number(m[1]), headers };
      },
      'a response head',
      timeoutMs,
    );
  }

  // The next chunk of a chunked body; null after the last one.
  async readChunk({ timeoutMs = 10000 } = {}) {
    return this.until(
      () => {
        const eol = this.buffer.indexOf('\r\n');
        if (eol < 0) return undefined;
        const size = parseInt(this.buffer.subarray(0, eol).toString('latin1'), 16);
        if (Number.isNaN(size)) throw new Error('malformed chunk size');
        if (this.buffer.length < eol + 2 + size + 2) return undefined;
        this.consume(eol + 2);
        const data = Buffer.from(this.consume(size));
        this.consume(2);
        return size === 0 ? null : data;
      },
      'a body chunk',
      timeoutMs,
    );
  }

  // The body after `head`: by Content-Length, chunked, or up to the close.
  async readBody(head, { timeoutMs = 10000 } = {}) {
    if (head.headers['transfer-encoding']?.toLowerCase() === 'chunked') {
      const parts = [];
      for (let c; (c = await this.readChunk({ timeoutMs })) !== null; ) parts.push(c);
      return Buffer.concat(parts);
    }
    if (head.headers['content-length'] !== undefined) {
      const length = Number(head.headers['content-length']);
      return this.until(
        () => (this.buffer.length >= length ? Buffer.from(this.consume(length)) : undefined),
        `a body of ${length} bytes`,
        timeoutMs,
      );
    }
    await Promise.race([this.closed, new Promise((r) => setTimeout(r, timeoutMs))]);
    return Buffer.from(this.consume(this.buffer.length));
  }

  // The next whole response: { status, headers, body (text) }.
  async readResponse({ timeoutMs = 10000 } = {}) {
    const head = await this.readHead({ timeoutMs });
    const body = await this.readBody(head, { timeoutMs });
    return { ...head, body: body.toString('utf8') };
  }

  // Resolves with the time of the close, or null if it stays open `timeoutMs`.
  closedWithin(timeoutMs) {
    return Promise.race([this.closed, new Promise((r) => setTimeout(() => r(null), timeoutMs))]);
  }
}

// One request on a connection of its own, closed after the response.
export async function exchange(bytes, { localAddress, timeoutMs = 10000 } = {}) {
  const conn = await Connection.open({ localAddress });
  try {
    await conn.write(bytes);
    return await conn.readResponse({ timeoutMs });
  } finally {
    conn.destroy();
  }
}

// The bytes of a request; `headers` is an object of extra header lines.
export function requestBytes(method, target, { host = `127.0.0.1:${PORT}`, headers = {}, body } = {}) {
  const lines = [`${method} ${target} HTTP/1.1`, `Host: ${host}`];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  if (body !== undefined) {
    lines.push('Content-Type: application/json');
    lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  }
  const head = Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1');
  return body === undefined ? head : Buffer.concat([head, Buffer.from(body)]);
}
