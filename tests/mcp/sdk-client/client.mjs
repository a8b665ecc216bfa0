// An outside MCP client built on the official TypeScript SDK: connects to the url with the bearer
// token, initializes, lists the tools, makes its calls, and prints what it got as one JSON line.
//
//   node client.mjs <url> <token> <tool> <arguments-json>       one call: "result"
//   node client.mjs <url> <token> '[{"name":…,"arguments":…},…]'  calls in turn: "results"
//
// With VALTRIX_MCP_REMOTE=1 it goes through mcp-remote instead: the proxy is started on the
// client's standard input and output and speaks to the url itself, as a client that only starts
// servers that way would have it.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const [url, token, third, fourth] = process.argv.slice(2);
const many = third && third.trim().startsWith('[');
const calls = many ? JSON.parse(third) : [{ name: third, arguments: JSON.parse(fourth || '{}') }];
const out = {};
let configDir = null;
try {
  let transport;
  if (process.env.VALTRIX_MCP_REMOTE === '1') {
    const here = dirname(fileURLToPath(import.meta.url));
    configDir = mkdtempSync(join(tmpdir(), 'valtrix-mcp-remote-'));
    transport = new StdioClientTransport({
      command: process.execPath,
      args: [join(here, 'node_modules/mcp-remote/dist/proxy.js'), url, '--transport', 'http-only', '--header',
             `Authorization: Bearer ${token}`],
      env: { ...process.env, MCP_REMOTE_CONFIG_DIR: configDir },
      stderr: 'ignore',
    });
  } else {
    transport = new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
  }
  const client = new Client({ name: 'valtrix-test-client', version: '1.0.0' });
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.instructions = client.getInstructions();
  out.tools = (await client.listTools()).tools;
  await client.ping();
  const results = [];
  for (const c of calls) results.push(await client.callTool({ name: c.name, arguments: c.arguments ?? {} }));
  if (many) out.results = results;
  else out.result = results[0];
  await client.close();
} catch (e) {
  out.error = String(e && e.stack ? e.stack : e);
} finally {
  if (configDir) rmSync(configDir, { recursive: true, force: true });
}
process.stdout.write(JSON.stringify(out) + '\n');
