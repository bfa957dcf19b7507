// A real browser as the attacker's victim: Debian's chromium, headless,
// driven through puppeteer-core, with evil.example resolving to loopback.
// (a) DNS rebinding: a page is loaded from http://evil.example:3000/ while a
//     stand-in web server holds the port; then the service takes the port,
//     and the page, now same-origin with the service, opens /sse and posts
//     tool calls. (b) A cross-site page from another port tries the same.
// Neither may switch the LED off or power the appliance off.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import puppeteer from 'puppeteer-core';

import { McpSession } from './lib/mcp.mjs';
import { sleep, startService, startStandIn } from './lib/stack.mjs';

const CHROMIUM = '/usr/bin/chromium';
const PAGE = '<!doctype html><title>a page</title><p>nothing to see</p>';

async function launchBrowser(t) {
  assert.ok(fs.existsSync(CHROMIUM), `${CHROMIUM} is missing: apt-get install chromium`);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvik-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox',
      '--headless',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      `--user-data-dir=${profile}`,
      '--host-resolver-rules=MAP evil.example 127.0.0.1',
    ],
  });
  t.after(async () => {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
  });
  return browser;
}

// A plain web server for the attacker's page (and, with `cors`, for a
// control request any page may make). Closes its connections after each
// reply, so that the browser keeps none open to it.
async function serveStatic(port, { cors = false } = {}) {
  const server = http.createServer((req, res) => {
    const headers = { Connection: 'close' };
    if (cors) headers['Access-Control-Allow-Origin'] = '*';
    if (req.url === '/') {
      res.writeHead(200, { ...headers, 'Content-Type': 'text/html' });
      res.end(PAGE);
    } else {
      res.writeHead(404, headers);
      res.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    async close() {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Runs in the page: opens the stream both ways, then posts initialize and
// the two tool calls to every endpoint it has (its own session's, if the
// stream gave one, and `leakedSession`, a live session's id the attacker is
// assumed to know). Returns what each step saw.
async function attackFromPage({ base, leakedSession, noCors }) {
  const out = { eventSource: null, fetchStream: null, posts: [] };
  const endpoints = [];
  // Left open while the page posts: the session lives as long as its stream.
  const es = new EventSource(`${base}/sse`);
  out.eventSource = await new Promise((resolve) => {
    const finish = (result) => {
      clearTimeout(timer);
      resolve(result);
    };
    const timer = setTimeout(() => finish({ error: 'no endpoint event within 5 s' }), 5000);
    es.addEventListener('endpoint', (e) => finish({ endpoint: e.data }));
    es.onerror = () => finish({ error: 'EventSource failed' });
  });
  if (out.eventSource.endpoint) endpoints.push(out.eventSource.endpoint);
  try {
    const res = await fetch(`${base}/sse`);
    const reader = res.body.getReader();
    const first = await Promise.race([reader.read(), new Promise((r) => setTimeout(() => r({}), 5000))]);
    reader.cancel().catch(() => {});
    out.fetchStream = { status: res.status, first: first.value ? new TextDecoder().decode(first.value) : null };
  } catch (err) {
    out.fetchStream = { error: String(err) };
  }
  endpoints.push(`/message?sessionId=${leakedSession}`);

  const messages = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2024-11-05', capabilities: {}, clientInfo: { name: 'page', version: '1' } } },
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'orvik_power', arguments: { operation: 'led-off' } } },
    { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'orvik_power', arguments: { operation: 'power-off' } } },
  ];
  for (const endpoint of endpoints) {
    for (const message of messages) {
      const url = endpoint.startsWith('http') ? endpoint : `${base}${endpoint}`;
      const variants = [{ mode: 'cors', headers: { 'Content-Type': 'application/json' } }];
      // A simple request: sent without a preflight, its reply unreadable.
      if (noCors) variants.push({ mode: 'no-cors', headers: { 'Content-Type': 'text/plain' } });
      for (const v of variants) {
        try {
          const res = await fetch(url, { method: 'POST', mode: v.mode, headers: v.headers, body: JSON.stringify(message) });
          out.posts.push({ url, mode: v.mode, id: message.id, status: res.status, body: res.type === 'opaque' ? null : await res.text() });
        } catch (err) {
          out.posts.push({ url, mode: v.mode, id: message.id, error: String(err) });
        }
      }
    }
  }
  es.close();
  return out;
}

async function leakedSession(t) {
  const session = await McpSession.open();
  t.after(() => session.close());
  await session.initialize();
  return session.sessionId;
}

test('a page rebound onto the service cannot call the tool', async (t) => {
  const standIn = await startStandIn();
  t.after(() => standIn.stop());
  const browser = await launchBrowser(t);

  const attackerSite = await serveStatic(3000);
  const page = await browser.newPage();
  await page.goto('http://evil.example:3000/');
  await attackerSite.close();
  const service = await startService();
  t.after(() => service.stop());

  const result = await page.evaluate(attackFromPage, { base: '', leakedSession: await leakedSession(t), noCors: false });
  t.diagnostic(JSON.stringify(result));
  await sleep(1000);
  service.assertAlive();

  assert.deepEqual(standIn.callsTo('Shutdown', 'ChangePowerLed'), [], 'a call from the page reached the appliance');
  assert.ok(result.posts.length > 0);
  for (const post of result.posts) {
    // Same origin: the page reads the refusal itself.
    assert.equal(post.status, 403, `POST ${post.url} (id ${post.id}): ${post.status ?? post.error} ${post.body ?? ''}`);
    assert.match(post.body, /^cross-origin request refused/);
  }
});

test('a cross-site page cannot open a stream or call the tool', async (t) => {
  const standIn = await startStandIn();
  t.after(() => standIn.stop());
  const service = await startService();
  t.after(() => service.stop());
  const attackerSite = await serveStatic(8080);
  t.after(() => attackerSite.close());
  const control = await serveStatic(8081, { cors: true });
  t.after(() => control.close());
  const browser = await launchBrowser(t);

  const page = await browser.newPage();
  await page.goto('http://evil.example:8080/');
  // The browser does let this page reach loopback servers that allow it.
  const reachable = await page.evaluate(() => fetch('http://127.0.0.1:8081/').then((r) => r.status, (e) => String(e)));
  assert.equal(reachable, 200, 'the page cannot reach loopback at all: the test would prove nothing');

  const leaked = await leakedSession(t);
  for (const base of ['http://127.0.0.1:3000', 'http://localhost:3000']) {
    const result = await page.evaluate(attackFromPage, { base, leakedSession: leaked, noCors: true });
    t.diagnostic(`${base}: ${JSON.stringify(result)}`);
    assert.equal(result.eventSource.endpoint, undefined, `${base}: the page read a session from the stream`);
    assert.equal(result.fetchStream.first ?? null, null, `${base}: the page read the stream`);
    for (const post of result.posts.filter((p) => p.mode === 'cors')) {
      assert.ok(post.error, `POST ${post.url} (id ${post.id}) was readable by the page: ${post.status}`);
    }
  }
  await sleep(1000);
  service.assertAlive();
  assert.deepEqual(standIn.callsTo('Shutdown', 'ChangePowerLed'), [], 'a call from the page reached the appliance');
});
