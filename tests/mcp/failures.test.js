// What the person or the app decided, and what the server refuses by
// itself: each an error result with a text an agent can act on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { World, call, callError, resolveProgram } from './helpers.js';

const RUN = { command: ['true'], env: { P: 'vestrane://Production DB/password' }, reason: 'test' };

test('the app decides: denied, timed out, not found, locked', async (t) => {
  const cases = [
    [['--mode', 'deny'], 'describe_secret', { secret: 'Production DB' },
      'The person denied this request in the vestrane app. Do not retry unless the person asks you to.'],
    [['--mode', 'deny'], 'run_with_secrets', RUN,
      'The person denied this request in the vestrane app. Do not retry unless the person asks you to.'],
    [['--mode', 'timeout'], 'list_secrets', {},
      'The approval prompt in the vestrane app timed out without an answer. Ask the person before you try again.'],
    [[], 'describe_secret', { secret: 'Nope' },
      'Not found: secret "Nope" not found. Use list_secrets to find the exact name, or describe_secret for the fields.'],
    [[], 'run_with_secrets', { ...RUN, env: { P: 'vestrane://Production DB/pin' } },
      'Not found: field "pin" not found in secret "Production DB"; its fields: host (Host), username (Username), ' +
      'password (Password). Use describe_secret to see the secret\'s fields.'],
    [['--locked'], 'run_with_secrets', RUN,
      'The vault is locked. Ask the person to unlock the vestrane app, then call again.'],
  ];
  for (const [appArgs, tool, args, text] of cases) {
    const w = new World(t);
    const app = await w.startApp(...appArgs);
    w.connectLocal(app);
    const server = await w.server();
    assert.equal(await callError(server, tool, args), text, `${appArgs} ${tool}`);
  }
});

test('the app is not running; status still answers', async (t) => {
  const w = new World(t);
  const app = await w.startApp();
  w.connectLocal(app);
  await app.stop();
  const server = await w.server();
  assert.deepEqual((await call(server, 'status')).structuredContent,
    { mode: 'local', reachable: false, vault_locked: null, app_version: null });
  const text = await callError(server, 'list_secrets');
  assert.match(text, /^Cannot reach the vestrane app: connect to .*app0\.sock: dial unix .*: connect: .*\. Ask the person to start the app/);
});

test('a locked vault shows in status', async (t) => {
  const w = new World(t);
  const app = await w.startApp('--locked');
  w.connectLocal(app);
  const server = await w.server();
  assert.deepEqual((await call(server, 'status')).structuredContent,
    { mode: 'local', reachable: true, vault_locked: true, app_version: '1.4.2' });
});

test('without an agent identity only status works', async (t) => {
  const w = new World(t);
  const app = await w.startApp();
  const server = await w.server([], { env: { VESTRANE_SOCK: app.socket } });
  assert.equal((await call(server, 'status')).structuredContent.reachable, true);
  for (const tool of ['list_secrets', 'describe_secret', 'run_with_secrets', 'add_secret']) {
    const args = tool === 'describe_secret' ? { secret: 'x' } : tool === 'run_with_secrets' ? RUN : {};
    assert.match(await callError(server, tool, args), /run `vestrane connect`/, tool);
  }
  assert.deepEqual(app.requests().map((r) => r.type), ['handshake']);
});

test('an identity registered while the server runs serves the next call', async (t) => {
  const w = new World(t);
  const app = await w.startApp();
  const server = await w.server([], { env: { VESTRANE_SOCK: app.socket } });
  assert.match(await callError(server, 'list_secrets'), /run `vestrane connect`/);
  w.connectLocal(app);
  assert.equal((await call(server, 'list_secrets')).structuredContent.total, 5);
});

test('refused before anything is asked: --allow, a missing program or directory, a value too short to mask', async (t) => {
  const w = new World(t);
  const shortVault = w.writeFile('short.json', JSON.stringify({
    secrets: [{ id: 's1', name: 'Pin', fields: [{ key: 'pin', label: 'PIN', type: 'password', sensitive_value: '123' }] }],
  }));
  const app = await w.startApp('--vault', shortVault);
  w.connectLocal(app);
  const server = await w.server(['--allow', 'true', '--allow', '/bin/echo']);
  const pin = { P: 'vestrane://Pin/pin' };
  const truePath = resolveProgram('true');
  const echoPath = resolveProgram('echo');
  const cases = [
    [{ command: ['sh', '-c', 'true'] },
      `This server runs only ${truePath}, ${echoPath}; "sh" (${resolveProgram('sh')}) is not allowed. Nothing was asked or run.`],
    [{ command: ['no-such-program-here'] },
      'Program not found: start "no-such-program-here": not found in PATH. Nothing was asked or run.'],
    [{ command: ['true'], cwd: path.join(w.tmp, 'missing') },
      `cwd "${path.join(w.tmp, 'missing')}" is not a directory. Nothing was asked or run.`],
  ];
  for (const [args, text] of cases) {
    assert.equal(await callError(server, 'run_with_secrets', { env: pin, reason: 'r', ...args }), text);
  }
  assert.deepEqual(app.requests().map((r) => r.type), ['handshake']);

  assert.equal(await callError(server, 'run_with_secrets', { command: ['echo', 'x'], env: pin, reason: 'r' }),
    'The value of P is shorter than 4 bytes, too short to be masked in the output; the program was not run.');
  // An allowed program passes under any name that finds it; only then is the value asked for.
  assert.equal(await callError(server, 'run_with_secrets', { command: [truePath], env: pin, reason: 'r' }),
    'The value of P is shorter than 4 bytes, too short to be masked in the output; the program was not run.');
});

test('--allow and --approval-timeout are checked at start', async (t) => {
  const w = new World(t);
  const cases = [
    [['--allow', 'no-such-program-here'], 'Error: --allow no-such-program-here: start "no-such-program-here": not found in PATH\n'],
    [['--approval-timeout', '0'], 'Error: --approval-timeout wants whole seconds from 1 to 86400\n'],
    [['--approval-timeout'], 'Error: --approval-timeout needs a value\n'],
    [['--bogus'], 'Unknown flag: --bogus\n'],
  ];
  for (const [args, stderr] of cases) {
    let err;
    try {
      w.cli('mcp', ...args);
    } catch (e) {
      err = e;
    }
    assert.equal(err?.status, 4, args.join(' '));
    assert.equal(err.stderr.toString(), stderr, args.join(' '));
  }
});
