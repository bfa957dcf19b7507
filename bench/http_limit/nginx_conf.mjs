// Prints the configuration of an nginx that answers every request to /mcp
// with 200 and the bytes of REPLY_FILE from memory (`return`), with the
// Content-Type application/json: the fastest HTTP answer this machine gives,
// the limit an HTTP service on it is measured against. One worker per core,
// no access log, keep-alive without a practical limit. Everything it writes
// (pid file, error log, temporary paths) lies under PREFIX, so it runs beside
// the machine's own nginx without reading or touching /etc/nginx; it stays
// in the foreground (`daemon off`) for its starter to stop.
//
//   node bench/http_limit/nginx_conf.mjs PREFIX PORT REPLY_FILE > PREFIX/nginx.conf
//   nginx -p PREFIX -c PREFIX/nginx.conf -e PREFIX/error.log
import { readFileSync } from 'node:fs';

const [prefix, port, replyFile] = process.argv.slice(2);
if (!prefix?.startsWith('/') || !/^[0-9]+$/.test(port ?? '') || !replyFile) {
  console.error('usage: node bench/http_limit/nginx_conf.mjs /PREFIX PORT REPLY_FILE');
  process.exit(2);
}
if (/[\s;'"{}$\\]/.test(prefix)) {
  console.error(`nginx_conf.mjs: the prefix ${prefix} holds characters the configuration would have to quote`);
  process.exit(2);
}

// Read and written as latin1, one character per byte: the reply's bytes pass
// through unchanged, UTF-8 included.
const reply = readFileSync(replyFile, 'latin1');

// nginx reads one quoted string into a buffer of 4096 bytes.
const kLongestString = 4000;

// A single-quoted nginx string holding `text`: \ and ' escaped, and $ (which
// `return` would read as the start of a variable) written as ${dollar}, a
// variable whose value is a plain "$".
const quoted = (text) =>
  `'${text.replace(/[\\']/g, (c) => `\\${c}`).replace(/\$/g, () => '${dollar}')}'`;

const body = quoted(reply);
if (body.length > kLongestString) {
  console.error(`nginx_conf.mjs: the reply (${reply.length} bytes) is longer than nginx reads in one string`);
  process.exit(1);
}

const conf = `# Written by bench/http_limit/nginx_conf.mjs for scripts/bench.
daemon off;
worker_processes auto;
pid ${prefix}/nginx.pid;
error_log ${prefix}/error.log warn;

events {
  worker_connections 16384;
}

http {
  access_log off;
  server_tokens off;
  client_body_temp_path ${prefix}/client_body;
  proxy_temp_path ${prefix}/proxy;
  fastcgi_temp_path ${prefix}/fastcgi;
  uwsgi_temp_path ${prefix}/uwsgi;
  scgi_temp_path ${prefix}/scgi;
  keepalive_timeout 3600s;
  keepalive_requests 1000000000;
  types {}
  default_type application/json;
${reply.includes('$') ? '  geo $dollar {\n    default "$";\n  }\n' : ''}
  server {
    listen 127.0.0.1:${port} reuseport;
    location = /mcp {
      return 200 ${body};
    }
    location / {
      return 404;
    }
  }
}
`;
process.stdout.write(conf, 'latin1');
