// An outside MCP client built on the official TypeScript SDK: connects to the url with the bearer
// token, initializes, lists the tools, calls one, and prints what it got as one JSON line.
//
//   node client.mjs <url> <token> <tool> <arguments-json>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, tool, args] = process.argv.slice(2);
const out = {};
try {
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'valtrix-test-client', version: '1.0.0' });
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.instructions = client.getInstructions();
  out.tools = (await client.listTools()).tools;
  await client.ping();
  out.result = await client.callTool({ name: tool, arguments: JSON.parse(args || '{}') });
  await client.close();
} catch (e) {
  out.error = String(e && e.stack ? e.stack : e);
}
process.stdout.write(JSON.stringify(out) + '\n');
