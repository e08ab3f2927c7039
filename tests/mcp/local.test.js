// The tools in local mode, through the official client, which checks every
// structured result against the tool's output schema.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';

import { World, call, callError, resolveProgram, sensitiveValues } from './helpers.js';

async function localServer(t, appArgs = [], serverArgs = []) {
  const w = new World(t);
  const app = await w.startApp(...appArgs);
  w.connectLocal(app);
  const server = await w.server(serverArgs);
  return { w, app, server };
}

test('lifecycle: revision, capabilities, instructions and the tool table', async (t) => {
  const { server } = await localServer(t);
  const c = server.client;
  assert.deepEqual(c.getServerCapabilities(), { tools: { listChanged: false } });
  assert.equal(c.getServerVersion().name, 'vestrane');
  assert.match(c.getInstructions(), /values are used, never shown/);
  assert.equal(JSON.parse(server.received[0]).result.protocolVersion, '2025-11-25');

  const { tools } = await c.listTools();
  assert.deepEqual(tools.map((x) => x.name), ['status', 'list_secrets', 'describe_secret', 'run_with_secrets', 'add_secret']);
  for (const tool of tools) {
    assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
    assert.equal(tool.outputSchema.type, 'object', tool.name);
  }
  assert.deepEqual(tools.find((x) => x.name === 'run_with_secrets').inputSchema.required, ['command', 'env', 'reason']);
  assert.deepEqual(await c.ping(), {});

  await assert.rejects(c.callTool({ name: 'read_secret', arguments: {} }),
    (e) => e instanceof McpError && e.code === ErrorCode.InvalidParams && /Unknown tool: read_secret/.test(e.message));
});

test('status, list_secrets, describe_secret and add_secret', async (t) => {
  const { server, app } = await localServer(t);

  const status = await call(server, 'status');
  assert.deepEqual(status.structuredContent, { mode: 'local', reachable: true, vault_locked: false, app_version: '1.4.2' });
  // The text block holds the same JSON.
  assert.deepEqual(JSON.parse(status.content[0].text), status.structuredContent);

  const all = (await call(server, 'list_secrets')).structuredContent;
  assert.equal(all.total, 5);
  assert.equal(all.next_offset, undefined);
  assert.deepEqual(all.secrets[0], { id: 'sec-1', name: 'GitHub Token', provider: 'github', tags: ['dev', 'ci'] });
  assert.deepEqual(all.secrets[4].tags, []);

  const cases = [
    [{ limit: 2 }, ['sec-1', 'sec-2'], 5, 2],
    [{ limit: 2, offset: 4 }, ['sec-5'], 5, undefined],
    [{ query: 'key' }, ['sec-2', 'sec-4', 'sec-5'], 3, undefined],
    [{ provider: 'postgres' }, ['sec-3'], 1, undefined],
    [{ tags: ['prod', 'ci'] }, ['sec-4'], 1, undefined],
    [{ query: 'nothing like it' }, [], 0, undefined],
  ];
  for (const [args, ids, total, next] of cases) {
    const r = (await call(server, 'list_secrets', args)).structuredContent;
    assert.deepEqual(r.secrets.map((s) => s.id), ids, JSON.stringify(args));
    assert.equal(r.total, total, JSON.stringify(args));
    assert.equal(r.next_offset, next, JSON.stringify(args));
  }
  const lists = app.requests().filter((r) => r.type === 'list_secrets');
  assert.deepEqual(lists.slice(1, 3).map((r) => r.pagination), [{ limit: 2 }, { offset: 4, limit: 2 }]);
  assert.deepEqual(lists[3].filter, { search: 'key' });

  const db = (await call(server, 'describe_secret', { secret: 'Production DB' })).structuredContent;
  assert.deepEqual(db, {
    id: 'sec-3', name: 'Production DB', provider: 'postgres', tags: ['prod', 'db'],
    fields: [
      { key: 'host', label: 'Host', type: 'text', sensitive: false, reference: 'vestrane://Production DB/host', value: 'db.internal.example.com' },
      { key: 'username', label: 'Username', type: 'text', sensitive: false, reference: 'vestrane://Production DB/username', value: 'app_user' },
      { key: 'password', label: 'Password', type: 'password', sensitive: true, reference: 'vestrane://Production DB/password' },
    ],
  });
  const byID = (await call(server, 'describe_secret', { secret: 'id:sec-2' })).structuredContent;
  assert.equal(byID.name, 'OpenAI API Key');
  assert.deepEqual(byID.fields.map((f) => f.reference), ['vestrane://id:sec-2/api_key', 'vestrane://id:sec-2/organization']);

  const added = (await call(server, 'add_secret', { app: 'fly', secret_name: 'Fly Token' })).structuredContent;
  assert.deepEqual(added, { id: 'sec-6', name: 'Fly Token' });
  assert.deepEqual(app.requests().find((r) => r.type === 'add_secret').hint, { app: 'fly', name: 'Fly Token' });
});

test('run_with_secrets: values in the environment, masked output, the prompt the person sees', async (t) => {
  const { server, app } = await localServer(t);
  const script = 'echo "pw=$PGPASSWORD host=$DB_HOST"; echo "key=$KEY" >&2; test -t 0 || cat; exit 3';
  const r = (await call(server, 'run_with_secrets', {
    command: ['sh', '-c', script],
    env: { PGPASSWORD: 'vestrane://Production DB/password', DB_HOST: 'vestrane://Production DB/host', KEY: 'vestrane://id:sec-2/api_key' },
    reason: 'check the "migration" state',
  })).structuredContent;
  assert.deepEqual(r, {
    exit_code: 3, signal: null, timed_out: false,
    stdout: 'pw=<redacted:PGPASSWORD> host=db.internal.example.com\n',
    stderr: 'key=<redacted:KEY>\n',
    truncated: false,
    masked: ['PGPASSWORD', 'KEY'],
  });

  // Both steps of both secrets carry the reason vestrane wrote, which ends
  // with the agent's own.
  const sh = resolveProgram('sh');
  const reason = `Run ${sh} -c ${JSON.stringify(script)} with PGPASSWORD from "password" of "Production DB", ` +
    'DB_HOST from "host" of "Production DB", KEY from "api_key" of secret ID "sec-2" — agent says: "check the "migration" state"';
  const asked = app.requests().filter((q) => q.type === 'get_secret' || q.type === 'get_secret_blobs');
  assert.deepEqual(asked.map((q) => q.type), ['get_secret', 'get_secret_blobs', 'get_secret_blobs']);
  for (const q of asked) assert.equal(q.reason, reason);

  const cases = [
    [{ command: ['sh', '-c', 'kill -TERM $$'] }, { exit_code: null, signal: 'SIGTERM' }],
    [{ command: ['pwd'], cwd: '/tmp' }, { stdout: '/tmp\n' }],
    // No descriptor of the server (the protocol's, its sockets, signals and events) reaches the program.
    [{ command: ['sh', '-c', 'ls /proc/$$/fd'] }, { stdout: '0\n1\n2\n' }],
    [{ command: ['sh', '-c', 'printf "%s" "$PGPASSWORD$PGPASSWORD"; head -c 5000 /dev/zero | tr "\\0" x'], max_output_bytes: 42 },
      { stdout: '<redacted:PGPASSWORD><redacted:PGPASSWORD>', truncated: true }],
    [{ command: ['sh', '-c', 'sleep 30'], timeout_seconds: 1 }, { timed_out: true, signal: 'SIGTERM', exit_code: null }],
  ];
  for (const [args, want] of cases) {
    const got = (await call(server, 'run_with_secrets', {
      env: { PGPASSWORD: 'vestrane://Production DB/password' }, reason: 'test', ...args,
    })).structuredContent;
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${JSON.stringify(args)}: ${k}`);
  }
});

test('arguments that do not fit the schema are an error result, and nothing is asked', async (t) => {
  const { server, app } = await localServer(t);
  const before = app.requests().length;
  const cases = [
    ['list_secrets', { limit: 500 }, 'Invalid arguments for list_secrets: "limit" must be an integer from 1 to 100'],
    ['describe_secret', {}, `Invalid arguments for describe_secret: "secret" is required: the secret's exact name, or id:ID`],
    ['run_with_secrets', { command: ['env'], env: { A: 'hunter2' }, reason: 'x' },
      'Invalid arguments for run_with_secrets: "env" A: invalid secret reference: it does not begin with ' +
      'vestrane:// (want vestrane://SECRET/FIELD)'],
    ['run_with_secrets', { command: ['env'], env: { A: 'vestrane://x/y' }, reason: 'x', shell: true },
      'Invalid arguments for run_with_secrets: unknown argument "shell" (this tool takes command, env, reason, cwd, timeout_seconds, max_output_bytes)'],
    ['status', { verbose: true }, 'Invalid arguments for status: unknown argument "verbose" (this tool takes none)'],
  ];
  for (const [tool, args, text] of cases) assert.equal(await callError(server, tool, args), text);
  assert.equal(app.requests().length, before);
});

test('no secret value reaches the client or the server\'s standard error', async (t) => {
  const { server } = await localServer(t);
  await call(server, 'list_secrets');
  for (const s of ['GitHub Token', 'OpenAI API Key', 'Production DB', 'AWS Deploy Keys', 'Stripe Test Key']) {
    const fields = (await call(server, 'describe_secret', { secret: s })).structuredContent.fields;
    const env = Object.fromEntries(fields.map((f, i) => [`V${i}`, f.reference]));
    // The program prints every value in several ways: as is, and between other text.
    await call(server, 'run_with_secrets', {
      command: ['sh', '-c', 'env; for v in "$V0" "$V1" "$V2"; do printf "<%s>" "$v"; printf "%s" "$v" >&2; done'],
      env, reason: 'leak test',
    });
  }
  const seen = server.received.join('\n') + server.stderr();
  for (const value of sensitiveValues()) assert.ok(!seen.includes(value), `a value reached the client: ${value.slice(0, 3)}...`);
});

test('a program\'s status survives a SIGCHLD ignored by whoever started the server', async (t) => {
  const w = new World(t);
  const app = await w.startApp();
  w.connectLocal(app);
  const ignoreChld = 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])';
  const server = await w.server([], { wrapper: ['python3', '-c', ignoreChld] });
  const r = (await call(server, 'run_with_secrets', {
    command: ['sh', '-c', 'exit 7'], env: { P: 'vestrane://Production DB/password' }, reason: 'status',
  })).structuredContent;
  assert.equal(r.exit_code, 7);
});
