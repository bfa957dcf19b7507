#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

Seeds are realistic messages of every kind the endpoint sees, plus the near
misses that exercise its refusals. Run it after changing the lists below;
the files are committed. Existing seeds of a target are replaced."""

import hashlib
import json
import pathlib
import shutil

HERE = pathlib.Path(__file__).resolve().parent


def rpc(method, params=None, id_=1, **extra):
    message = {"jsonrpc": "2.0", "id": id_, "method": method}
    if params is not None:
        message["params"] = params
    message.update(extra)
    return json.dumps(message, ensure_ascii=False, separators=(",", ":"))


def note(method, params=None):
    message = {"jsonrpc": "2.0", "method": method}
    if params is not None:
        message["params"] = params
    return json.dumps(message, separators=(",", ":"))


INITIALIZE = {
    "protocolVersion": "2024-11-05",
    "capabilities": {"roots": {"listChanged": True}, "sampling": {}, "experimental": {"x": {"a": [1, 2.5]}}},
    "clientInfo": {"name": "inspector", "version": "0.14.0"},
}

# One JSON-RPC message per entry: every method, the notifications clients
# send, and the faults dispatch answers.
MESSAGES = [
    rpc("initialize", INITIALIZE, 0),
    rpc("initialize", {"protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "c", "version": "1"}}),
    rpc("initialize", {}),
    rpc("initialize", {"capabilities": {"roots": {"listChanged": "yes"}}}),
    rpc("initialize", {"clientInfo": {"name": 7}}),
    note("notifications/initialized"),
    note("notifications/cancelled", {"requestId": 3, "reason": "user gave up"}),
    note("notifications/progress", {"progressToken": "t", "progress": 1e400}),
    rpc("ping", None, "abc"),
    rpc("ping", {"_meta": {"progressToken": 42}}, 2),
    rpc("ping", {"_meta": "no"}, 3),
    rpc("tools/list", None, 4),
    rpc("tools/list", {"cursor": "ZWNobw=="}, 5),
    rpc("tools/list", {"cursor": "b3J2aWtfcG93ZXI="}, 6),
    rpc("tools/list", {"cursor": "!!notbase64"}, 7),
    rpc("tools/list", {"cursor": 9}, 8),
    rpc("tools/call", {"name": "echo", "arguments": {"text": "hello"}}, 9),
    rpc("tools/call", {"name": "orvik_power", "arguments": {"operation": "query-led-status"}}, 10),
    rpc("tools/call", {"name": "orvik_power", "arguments": {"operation": "reboot"}, "_meta": {"progressToken": "p1"}}, 11),
    rpc("tools/call", {"name": "echo", "arguments": {"fail": True}}, 12),
    rpc("tools/call", {"name": "echo", "arguments": {"throw": 1, "n": [1, -0.0, 1.5e300, None]}}, 13),
    rpc("tools/call", {"name": "echo", "arguments": {"isError": True, "text": "<b>&\u2028\u00e9\U0001F600"}}, 14),
    rpc("tools/call", {"name": "nope", "arguments": {}}, 15),
    rpc("tools/call", {"arguments": {"text": "no name"}}, 16),
    rpc("tools/call", {"name": "echo", "arguments": [1, 2]}, 17),
    rpc("tools/call", {"name": "echo", "arguments": {"big": 1e400}}, 18),
    rpc("resources/list", {}, 19),
    rpc("resources/read", {"uri": "file:///x"}, 20),
    rpc("prompts/get", {"name": "p"}, 21),
    rpc("completion/complete", {}, 22),
    rpc("ping", None, None),
    rpc("ping", None, {"b": [1, {"c": None}], "a": "x"}),
    rpc("ping", None, 1.5),
    rpc("ping", None, 12345678901234567890),
    json.dumps({"jsonrpc": "1.0", "id": 1, "method": "ping"}),
    json.dumps({"id": 1, "method": "ping"}),
    json.dumps({"jsonrpc": "2.0", "id": 1}),
    '{"JSONRPC":"2.0","Method":"ping","ID":1}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/list","param\u017f":{"cursor":"ZWNobw=="}}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","\u212a":1,"arguments":{"text":"k"}}}',
    '{"jsonrpc":"2.0","id":1,"method":"ping","method":"tools/list"}',
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":null}',
    '{"jsonrpc":"2.0","id":1,"method":"ping","params":[1]}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/list","params":5,"Params":{}}',
    '[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}]',
    '  {"jsonrpc":"2.0","id":1,"method":"ping"}\r\n',
    '{"jsonrpc":"2.0","id":1,"method":"ping"} trailing',
    '{"jsonrpc":"2.0","id":"\\ud83d\\ude00\\u0000\\\\\\"","method":"ping"}',
    '{"jsonrpc":"2.0","id":"\xff\xfe","method":"ping"}',
    '{"jsonrpc":"2.0","id":' + "[" * 40 + "]" * 40 + ',"method":"ping"}',
    '{"jsonrpc":"2.0","id":1,"method":"ping"',
    "null",
    "",
]

# What the Streamable HTTP endpoint's strict reading refuses or ignores and the
# SSE form's lenient one takes: names in another case or given twice, ids
# beyond the exact integers, notifications that would be answered.
STRICT_MESSAGES = [
    '{"jsonrpc":"2.0","id":1,"method":"tools/list","Method":"tools/call","params":{"name":"echo"}}',
    '{"jsonrpc":"2.0","id":1,"method":"a","method":"b"}',
    '{"jsonrpc":"2.0","id":1,"id":2,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"},"Arguments":{"text":"b"}}}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a"},"arguments":{"text":"b"}}}',
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","text":"b"}}}',
    '{"jsonrpc":"2.0","id":9007199254740991,"method":"ping"}',
    '{"jsonrpc":"2.0","id":-9007199254740991,"method":"ping"}',
    '{"jsonrpc":"2.0","id":9007199254740993,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1e3,"method":"ping"}',
    '{"jsonrpc":"2.0","id":1.0,"method":"ping"}',
    '{"jsonrpc":"2.0","id":-0,"method":"ping"}',
    '{"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"echo"}}',
    '{"jsonrpc":"1.0","method":"notifications/x","params":[]}',
    '{"jsonrpc":"2.0","method":"notifications/x","method":"y","params":{"n":1e400}}',
    "{}",
]

# Plain JSON values besides the messages, for the reader.
VALUES = [
    "0", "-0", "1e-320", "123456789012345678901234567890", "1E+2", "0.1", "-1.5e-7",
    "true", "false", "null", '""', '"\\u00e9\\u2028\\ud800"', '"\\uDBFF\\uDFFF"',
    "[]", "{}", '[1,"a",true,null,{"k":[]}]', '{"a":1,"A":2,"a":3}', '{"":{"":""}}',
    "/* comment */ 1", "[1,]", "{\"a\" 1}", "01", "1.", "nul", "\"unterminated", "\t\n 7 \r\n",
    '{"k\xe2\x84\xaa":1,"\xc5\xbf":2}', "[" * 200 + "]" * 200,
]

TARGETS = [
    "/sse",
    "/message?sessionId=123e4567-e89b-42d3-a456-426614174000",
    "/message?sessionId=a&sessionId=b",
    "/message?x=1&sessionId=%41b+c",
    "/message?session%49d=x",
    "/message?sessionId",
    "/message?sessionId=%zz&sessionId=ok",
    "/message?q={braces}|&sessionId=y",
    "/message?sessionId=x#frag",
    "/message?",
    "/message?&&=&sessionId=",
    "/a%2Fb/c%20d",
    "/caf%C3%A9",
    "/%7Euser/./../x",
    "//double//slash",
    "/a%zz",
    "/a b",
    "http://127.0.0.1:3000/message?sessionId=abc",
    "https://[::1]/sse",
    "HTTP://Box.Lan/sse?sessionId=1",
    "http://user@host/sse",
    "*",
    "",
    "sse",
    "/sse#frag",
    "/sse?%",
    "/\x00/\xff",
]

ORIGINS = [
    ("http://192.168.1.20:3000", "192.168.1.20:3000"),
    ("http://box.lan:3000", "BOX.lan:3000"),
    ("http://box.lan", "box.lan"),
    ("http://box.lan:80", "box.lan"),
    ("http://box.lan/", "box.lan"),
    ("http://[fe80::1]:3000", "[fe80::1]:3000"),
    ("http://localhost:5173", "192.168.1.20:3000"),
    ("http://LOCALHOST", ""),
    ("http://127.0.0.1:8080", "box.lan:3000"),
    ("https://127.8.9.10", "box.lan:3000"),
    ("http://[::1]:3000", "box.lan:3000"),
    ("http://[::ffff:127.0.0.1]", "box.lan"),
    ("http://evil.example", "192.168.1.20:3000"),
    ("https://evil.example:3000", "192.168.1.20:3000"),
    ("http://box.lan:8080", "box.lan:3000"),
    ("https://box.lan", "box.lan"),
    ("https://box.lan", "box.lan:443"),
    ("http://localhost.evil.example", "box.lan:3000"),
    ("http://128.0.0.1", "box.lan:3000"),
    ("http://box.lan:3000", "user@box.lan:3000"),
    ("http://b%6Fx.lan", "box.lan"),
    ("http://192.168.1.20:03000", "192.168.1.20:3000"),
    ("http://0x7f.1", "box.lan"),
    ("null", "localhost:3000"),
    ("", "localhost:3000"),
    ("localhost:3000", "localhost:3000"),
    ("http://", "localhost:3000"),
    ("http://localhost:3000/page", "localhost:3000"),
    ("http://localhost:3000?x", "localhost:3000"),
    ("http://localhost:99999", "localhost:99999"),
    ("http://box.lan:", "box.lan:"),
    ("http://[v1.x]", "[v1.x]"),
    ("http://local host", "localhost:3000"),
]

BASE64 = [
    "", "ZWNobw==", "b3J2aWtfcG93ZXI=", "YQ==", "YWI=", "YWJj", "QR==", "YR==", "YWK=",
    "Y===", "=", "==", "YQ=", "YQ", "Y", "YQ==YQ==", "YWJjYQ==", "YW Jj", "YWJj\n", "-_8=", "////",
    "AAAA", "+/+/", "YQ=a", "YWJj=", "4pyTIMOgIGxhIG1vZGU=", "AAECAwQFBgcICQoLDA0ODw==",
]

SID = "@SID@"


def request(head, body=None, *headers, version="1.1", host="127.0.0.1:3000"):
    lines = [f"{head} HTTP/{version}"]
    if host is not None:
        lines.append(f"Host: {host}")
    lines.extend(headers)
    if body is not None and not any(h.lower().startswith("transfer-encoding") for h in headers):
        lines.append("Content-Type: application/json")
        lines.append(f"Content-Length: {len(body.encode())}")
    return "\r\n".join(lines) + "\r\n\r\n" + (body or "")


def post(message, *headers, **kw):
    return request(f"POST /message?sessionId={SID}", message, *headers, **kw)


def chunked(body):
    half = len(body) // 2
    parts = [body[:half], body[half:]]
    return "".join(f"{len(p.encode()):x}\r\n{p}\r\n" for p in parts) + "0\r\n\r\n"


ping = rpc("ping", None, 1)
HTTP = [
    request("GET /sse"),
    request("GET /sse", None, "Accept: text/event-stream", "Cache-Control: no-cache", "Connection: keep-alive"),
    request("GET /sse", version="1.0"),
    post(rpc("initialize", INITIALIZE, 0)),
    post(note("notifications/initialized")),
    post(ping),
    post(rpc("tools/list", None, 2)),
    post(rpc("tools/call", {"name": "echo", "arguments": {"text": "hi"}}, 3)),
    post(rpc("tools/call", {"name": "nope"}, 4)),
    post("{not json"),
    post(""),
    post(ping + ping),
    post(ping) + post(rpc("tools/list", None, 2)),
    post(rpc("initialize", INITIALIZE, 0)) + post(note("notifications/initialized"))
    + post(rpc("tools/call", {"name": "echo", "arguments": {"text": "x"}}, 1), "Connection: close"),
    post(ping, "Connection: close"),
    post(ping, version="1.0"),
    post(ping, "Expect: 100-continue"),
    request(f"POST /message?sessionId={SID}", chunked(ping), "Transfer-Encoding: chunked", "Content-Type: application/json"),
    request(f"POST /message?sessionId={SID}", chunked(ping), "Transfer-Encoding: chunked", "Content-Length: 5"),
    request(f"POST /message?sessionId={SID}", ping, "Transfer-Encoding: gzip"),
    request("POST /message?sessionId=123e4567-e89b-42d3-a456-426614174000", ping),
    request("POST /message", ping),
    request(f"POST /message?x=1&sessionId={SID}&sessionId=other", ping),
    request(f"POST http://127.0.0.1:3000/message?sessionId={SID}", ping),
    request(f"GET /message?sessionId={SID}"),
    request("POST /sse", ping),
    request("GET /nope"),
    request("HEAD /nope"),
    request("HEAD /sse"),
    request("OPTIONS *"),
    request("GET /a%zz"),
    request("GET /sse", None, "Origin: http://evil.example"),
    post(ping, "Origin: http://localhost:5173"),
    post(ping, "Origin: null"),
    post(ping, "Origin: http://127.0.0.1:3000", "Origin: http://127.0.0.1:3000"),
    request("GET /nope", None, host=None),
    request("GET /nope") + request("GET /nope", None, "Connection: close"),
    request(f"POST /message?sessionId={SID}", None, "Content-Length: 100000") + "{",
    f"POST /message?sessionId={SID} HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n",
    "GARBAGE\r\n\r\n",
    "GET /sse HTTP/2.0\r\n\r\n",
    "GET /sse HTTP/1.1\r\nHost: x\r\nX: " + "a" * 300 + "\r\nbad header line\r\n\r\n",
    "\r\n\r\nGET /nope HTTP/1.1\r\nHost: x\r\n\r\n",
]

# The Streamable HTTP endpoint: handshake revisions, the stateless one, batches.
BOTH = "Accept: application/json, text/event-stream"
STATELESS_META = {
    "io.modelcontextprotocol/protocolVersion": "2026-07-28",
    "io.modelcontextprotocol/clientCapabilities": {},
}


def mcp(message, *headers, **kw):
    return request("POST /mcp", message, BOTH, *headers, **kw)


def stateless(method, params=None, name=None, id_=1):
    headers = ["MCP-Protocol-Version: 2026-07-28", f"Mcp-Method: {method}"]
    if name is not None:
        headers.append(f"Mcp-Name: {name}")
    return mcp(rpc(method, dict(params or {}, _meta=STATELESS_META), id_), *headers)


SESSION = "Mcp-Session-Id: 123e4567-e89b-42d3-a456-426614174000"
HTTP += [
    mcp(rpc("initialize", dict(INITIALIZE, protocolVersion="2025-06-18"), 0)),
    mcp(rpc("initialize", dict(INITIALIZE, protocolVersion="2025-06-18"), 0))
    + mcp(note("notifications/initialized"), SESSION, "MCP-Protocol-Version: 2025-06-18"),
    mcp(rpc("tools/list", None, 2), SESSION),
    mcp(ping, SESSION, "MCP-Protocol-Version: 1999-01-01"),
    mcp(ping),
    mcp("[" + ping + "," + note("notifications/x") + "]", SESSION),
    mcp("[]", SESSION),
    mcp('{"jsonrpc":"2.0","id":"r","result":{}}', SESSION),
    request("POST /mcp", ping, "Accept: text/event-stream", SESSION),
    request("POST /mcp", ping, "Accept: text/html"),
    request("GET /mcp", None, "Accept: text/event-stream"),
    request("DELETE /mcp", None, SESSION),
    stateless("server/discover"),
    stateless("tools/list"),
    stateless("tools/call", {"name": "echo", "arguments": {"text": "hi"}}, "echo"),
    stateless("tools/call", {"name": "echo", "arguments": {"text": "hi"}}, "=?base64?ZWNobw==?="),
    stateless("tools/call", {"name": "echo"}, "other"),
    stateless("prompts/list"),
    mcp(rpc("tools/list", {"_meta": STATELESS_META}, 3)),
]


def stateless_raw(method, message, name=None):
    """A stateless POST of `message` as written (names twice, odd ids)."""
    headers = ["MCP-Protocol-Version: 2026-07-28", f"Mcp-Method: {method}"]
    if name is not None:
        headers.append(f"Mcp-Name: {name}")
    return mcp(message, *headers)


META = json.dumps(STATELESS_META, separators=(",", ":"))
# Strict JSON-RPC on /mcp: repeated session headers, batches over the cap,
# and messages that reach dispatch without a session.
HTTP += [
    mcp(ping, SESSION, SESSION),
    request("DELETE /mcp", None, SESSION, SESSION),
    mcp("[" + ",".join([ping] * 33) + "]", SESSION),
    mcp("[" + ",".join(["{}"] * 2000) + "]", SESSION),
    mcp("[{},{\"jsonrpc\":\"1.0\",\"method\":\"n\"}]", SESSION),
    stateless_raw("ping", '{"jsonrpc":"2.0","id":1,"method":"ping","method":"tools/list","params":{"_meta":' + META + "}}"),
    stateless_raw("ping", '{"jsonrpc":"2.0","id":9007199254740993,"method":"ping","params":{"_meta":' + META + "}}"),
    stateless_raw("ping", '{"jsonrpc":"2.0","id":null,"method":"ping","params":{"_meta":' + META + "}}"),
    stateless_raw("tools/call", '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo",'
                  '"arguments":{"text":"a"},"Arguments":{"text":"b"},"_meta":' + META + "}}", "echo"),
    stateless_raw("tools/call", '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo",'
                  '"arguments":{"text":"a","text":"b"},"_meta":' + META + "}}", "echo"),
    mcp('{"jsonrpc":"1.0","method":"notifications/x","params":[]}', "MCP-Protocol-Version: 2026-07-28"),
]


def write(target, seeds, binary=False):
    folder = HERE / "corpus" / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    seen = set()
    for i, seed in enumerate(seeds):
        data = seed if isinstance(seed, bytes) else seed.encode("utf-8", "surrogateescape")
        if data in seen:
            continue
        seen.add(data)
        name = f"{i:03d}-{hashlib.sha1(data).hexdigest()[:10]}"
        (folder / name).write_bytes(data)


def latin1(text):
    return text.encode("latin-1") if all(ord(c) < 256 for c in text) else text.encode()


write("dispatch", [latin1(m) if "\xff" in m else m for m in MESSAGES + STRICT_MESSAGES])
write("json_reader", [latin1(m) if "\xff" in m or "\xe2" in m else m for m in MESSAGES + VALUES])
write("http_target", [latin1(t) for t in TARGETS])
write("origin_check", [f"{o}\n{h}" for o, h in ORIGINS])
write("base64", BASE64 + [bytes(range(256))[:40], b"\x00\xff=="])
write("http_server", HTTP)
