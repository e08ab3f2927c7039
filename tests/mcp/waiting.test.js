// Waiting for the person and stopping: progress, ping during a wait,
// cancellation of a wait and of a run, the approval timeout, the end of
// input and signals.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { World, call, callError, running, sleep, waitFor } from './helpers.js';

const DESCRIBE = { name: 'describe_secret', arguments: { secret: 'Production DB' } };

// The ids of the responses the client received.
function responseIds(server) {
  return server.received.map((m) => JSON.parse(m)).filter((m) => 'id' in m && !('method' in m)).map((m) => m.id);
}

test('progress every 5 s while the approval is delayed, and ping answered meanwhile', async (t) => {
  const w = new World(t);
  const app = await w.startApp('--delay-ms', '11000', '--pending', '1');
  w.connectLocal(app);
  const server = await w.server();
  const progress = [];
  const started = Date.now();
  const result = server.client.callTool(DESCRIBE, undefined, {
    onprogress: (p) => progress.push({ ...p, at: Date.now() - started }),
    timeout: 60000,
  });
  await sleep(500);
  const pingStart = Date.now();
  assert.deepEqual(await server.client.ping(), {});
  assert.ok(Date.now() - pingStart < 1000, 'ping waited for the call');
  const r = await result;
  assert.equal(r.structuredContent.name, 'Production DB');
  assert.equal(progress.length, 2, JSON.stringify(progress));
  assert.deepEqual(progress.map((p) => p.progress), [1, 2]);
  for (const p of progress) {
    assert.match(p.message, /^Waiting for the person to approve in the vestrane app: describe "Production DB" \(\d+ s left\)$/);
  }
  assert.ok(progress[0].at >= 4500 && progress[1].at >= 9500, JSON.stringify(progress));
});

test('cancelling a call that waits for approval: no response, the app connection closed, nothing run', async (t) => {
  const w = new World(t);
  const app = await w.startApp('--delay-ms', '30000');
  w.connectLocal(app);
  const server = await w.server();
  const marker = path.join(w.tmp, 'ran');
  const ac = new AbortController();
  const pending = server.client.callTool({
    name: 'run_with_secrets',
    arguments: { command: ['touch', marker], env: { P: 'vestrane://Production DB/password' }, reason: 'cancel test' },
  }, undefined, { signal: ac.signal });
  await waitFor(() => app.requests().some((r) => r.type === 'get_secret'));
  const cancelledAt = Date.now();
  ac.abort('changed my mind');
  await assert.rejects(pending);
  // The server is free at once: the next call does not wait 30 s.
  const status = await call(server, 'status');
  assert.equal(status.structuredContent.reachable, true);
  assert.ok(Date.now() - cancelledAt < 3000);
  await sleep(300);
  assert.ok(!existsSync(marker), 'the program ran after the cancellation');
  // The cancelled request (id 2, after initialize and tools/list) got no answer.
  assert.deepEqual(responseIds(server), [0, 1, 3]);
});

test('cancelling a running program stops its whole group; no response', async (t) => {
  const w = new World(t);
  const app = await w.startApp();
  w.connectLocal(app);
  const server = await w.server();
  const pidFile = path.join(w.tmp, 'pids');
  const ac = new AbortController();
  const pending = server.client.callTool({
    name: 'run_with_secrets',
    arguments: {
      command: ['sh', '-c', `sleep 60 & echo $$ $! > ${pidFile}; wait`],
      env: { P: 'vestrane://Production DB/password' }, reason: 'cancel a run',
    },
  }, undefined, { signal: ac.signal });
  assert.ok(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').includes('\n')));
  const pids = readFileSync(pidFile, 'utf8').trim().split(' ').map(Number);
  assert.ok(pids.every(running));
  ac.abort();
  await assert.rejects(pending);
  assert.ok(await waitFor(() => !pids.some(running), 4000), `still running: ${pids.filter(running)}`);
  await call(server, 'status');
  assert.deepEqual(responseIds(server), [0, 1, 3]);
});

test('--approval-timeout: an error result past it', async (t) => {
  const w = new World(t);
  const app = await w.startApp('--delay-ms', '30000');
  w.connectLocal(app);
  const server = await w.server(['--approval-timeout', '1']);
  const started = Date.now();
  assert.equal(await callError(server, 'list_secrets'),
    'No approval arrived within 1 second, so the request was withdrawn (the vestrane app may still show its prompt). ' +
    'Ask the person to watch for the prompt in the app before you call again.');
  assert.ok(Date.now() - started < 3000);
});

test('the end of input, SIGTERM and SIGINT end the server, cancelling what runs', async (t) => {
  for (const how of ['stdin', 'SIGTERM', 'SIGINT']) {
    const w = new World(t);
    const app = await w.startApp();
    w.connectLocal(app);
    const server = await w.server();
    const pidFile = path.join(w.tmp, 'pid');
    server.client.callTool({
      name: 'run_with_secrets',
      arguments: { command: ['sh', '-c', `echo $$ > ${pidFile}; exec sleep 60`], env: { P: 'vestrane://Production DB/password' }, reason: 'end' },
    }).catch(() => {});
    assert.ok(await waitFor(() => existsSync(pidFile) && readFileSync(pidFile, 'utf8').endsWith('\n')), how);
    const pid = Number(readFileSync(pidFile, 'utf8'));
    const proc = server.transport._process;
    const exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
    const started = Date.now();
    if (how === 'stdin') proc.stdin.end();
    else proc.kill(how);
    assert.deepEqual(await exited, { code: 0, signal: null }, how);
    // Well before the client would have sent SIGTERM itself (2 s).
    assert.ok(Date.now() - started < 1500, how);
    assert.ok(!running(pid), how);
  }
});
