// A well-behaved MCP client of the two-endpoint SSE transport, on raw
// connections: GET /sse for the event stream, each POST on a connection of
// its own. The attacks use it for their victims and for the sessions whose
// ids they need.
import { Connection, exchange, requestBytes } from './http.mjs';

export const BODY_LIMIT = 65536;

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export class McpSession {
  // Opens a stream and waits for its endpoint event. `keepEvents: false`
  // keeps only the responses that request() waits for and counts the rest
  // (a stream read only to drain it).
  static async open({ localAddress, host, headers = {}, keepEvents = true, timeoutMs = 10000 } = {}) {
    const conn = await Connection.open({ localAddress, timeoutMs });
    await conn.write(requestBytes('GET', '/sse', { host, headers: { Accept: 'text/event-stream', ...headers } }));
    const head = await conn.readHead({ timeoutMs });
    if (head.status !== 200) {
      const body = await conn.readBody(head, { timeoutMs }).catch(() => Buffer.alloc(0));
      conn.destroy();
      throw new Error(`GET /sse answered ${head.status}: ${body.toString().trim()}`);
    }
    const session = new McpSession(conn, localAddress, keepEvents);
    session.pump(head);
    const endpoint = await session.waitFor((e) => e.event === 'endpoint', timeoutMs);
    session.endpoint = endpoint.data;
    session.sessionId = new URL(endpoint.data, 'http://any').searchParams.get('sessionId');
    return session;
  }

  constructor(conn, localAddress, keepEvents) {
    this.conn = conn;
    this.localAddress = localAddress;
    this.keepEvents = keepEvents;
    this.events = [];  // { event, data } not yet taken by waitFor
    this.eventCount = 0;
    this.awaitedIds = new Set();  // request ids whose responses are kept in any case
    this.streamEnded = false;
    this.text = '';
    this.pending = { event: 'message', data: [] };
    this.waiters = new Set();
    this.nextId = 1;
  }

  async pump(head) {
    const chunked = head.headers['transfer-encoding']?.toLowerCase() === 'chunked';
    try {
      for (;;) {
        let data;
        if (chunked) {
          data = await this.conn.readChunk({ timeoutMs: Infinity });
          if (data === null) break;
        } else {
          data = await this.conn.until(
            () => (this.conn.buffer.length ? Buffer.from(this.conn.consume(this.conn.buffer.length)) : undefined),
            'stream bytes',
            Infinity,
          );
        }
        this.parse(data.toString('utf8'));
      }
    } catch {
      // the stream ended; waitFor reports it
    }
    this.streamEnded = true;
    this.wake();
  }

  // Splits lines at CRLF, LF or CR; a blank line ends an event.
  parse(text) {
    this.text += text;
    for (;;) {
      const at = this.text.search(/[\r\n]/);
      if (at < 0) return;
      if (this.text[at] === '\r' && at === this.text.length - 1) return;  // maybe half of a CRLF
      const line = this.text.slice(0, at);
      this.text = this.text.slice(at + (this.text.startsWith('\r\n', at) ? 2 : 1));
      if (line === '') {
        this.dispatch();
        continue;
      }
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') this.pending.event = value;
      if (field === 'data') this.pending.data.push(value);
    }
  }

  dispatch() {
    const { event, data } = this.pending;
    this.pending = { event: 'message', data: [] };
    if (data.length === 0) return;
    this.eventCount++;
    const text = data.join('\n');
    const kept = this.keepEvents || event === 'endpoint' || this.awaitedIds.has(parseJson(text)?.id);
    if (kept) this.events.push({ event, data: text });
    this.wake();
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  // Takes the first stream event that satisfies `pred`.
  async waitFor(pred, timeoutMs = 10000) {
    const deadline = performance.now() + timeoutMs;
    for (;;) {
      const i = this.events.findIndex(pred);
      if (i >= 0) return this.events.splice(i, 1)[0];
      if (this.streamEnded) throw new Error('the event stream ended');
      const left = deadline - performance.now();
      if (left <= 0) throw new Error('timed out waiting for a stream event');
      await new Promise((resolve) => {
        const done = () => {
          clearTimeout(timer);
          this.waiters.delete(done);
          resolve();
        };
        const timer = setTimeout(done, left);
        this.waiters.add(done);
      });
    }
  }

  // One POST on a connection of its own: { status, headers, body }.
  post(message, { localAddress = this.localAddress, host, headers = {}, timeoutMs = 10000 } = {}) {
    const body = typeof message === 'string' ? message : JSON.stringify(message);
    const bytes = requestBytes('POST', this.endpoint, { host, headers: { Connection: 'close', ...headers }, body });
    return exchange(bytes, { localAddress, timeoutMs });
  }

  // A request whose response is taken from the stream.
  async request(method, params, { timeoutMs = 10000 } = {}) {
    const id = this.nextId++;
    const message = { jsonrpc: '2.0', id, method };
    if (params !== undefined) message.params = params;
    this.awaitedIds.add(id);
    try {
      const reply = await this.post(message, { timeoutMs });
      if (reply.status !== 202) throw new Error(`POST ${method} answered ${reply.status}: ${reply.body.trim()}`);
      const event = await this.waitFor((e) => e.event === 'message' && parseJson(e.data)?.id === id, timeoutMs);
      return JSON.parse(event.data);
    } finally {
      this.awaitedIds.delete(id);
    }
  }

  async initialize() {
    const reply = await this.request('initialize', {
      protocolVersion: '2024-11-05',
      capabilities: {},
      clientInfo: { name: 'reliability-suite', version: '1' },
    });
    const note = await this.post({ jsonrpc: '2.0', method: 'notifications/initialized' });
    if (note.status !== 202) throw new Error(`initialized notification answered ${note.status}`);
    return reply;
  }

  // Stops reading the stream: the service's writes to it back up.
  stopReading() {
    this.conn.pause();
  }

  resumeReading() {
    this.conn.resume();
  }

  close() {
    this.conn.destroy();
  }
}

// initialize + tools/list on a new session; the session is closed afterwards.
export async function listToolsAsNewClient({ localAddress, timeoutMs = 10000 } = {}) {
  const session = await McpSession.open({ localAddress, timeoutMs });
  try {
    await session.initialize();
    const list = await session.request('tools/list', undefined, { timeoutMs });
    return list.result.tools.map((t) => t.name);
  } finally {
    session.close();
  }
}
