// Remote mode: the server hands itself to vestrane-remote at start and
// every call that needs the app goes through the relay's approval flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { World, call, callError, sensitiveValues, waitFor } from './helpers.js';

async function remoteServer(t, relayArgs = [], serverArgs = []) {
  const w = new World(t);
  const relay = await w.startRelay(...relayArgs);
  w.connectRemote(relay);
  const server = await w.server(serverArgs);
  return { w, relay, server };
}

test('list, describe and run through the relay; add is local only', async (t) => {
  const { server } = await remoteServer(t);
  assert.deepEqual((await call(server, 'status')).structuredContent,
    { mode: 'remote', reachable: true, vault_locked: null, app_version: null });
  const list = (await call(server, 'list_secrets', { tags: ['prod'] })).structuredContent;
  assert.deepEqual(list.secrets.map((s) => s.name), ['Production DB', 'AWS Deploy Keys']);
  const db = (await call(server, 'describe_secret', { secret: 'Production DB' })).structuredContent;
  assert.deepEqual(db.fields.map((f) => f.sensitive), [false, false, true]);
  const run = (await call(server, 'run_with_secrets', {
    command: ['sh', '-c', 'echo "$PGPASSWORD"'],
    env: { PGPASSWORD: db.fields[2].reference },
    reason: 'remote run',
  })).structuredContent;
  assert.equal(run.stdout, '<redacted:PGPASSWORD>\n');
  assert.equal(await callError(server, 'add_secret', { secret_name: 'x' }),
    'add_secret works only in local mode; this server uses the relay.');
  const seen = server.received.join('\n') + server.stderr();
  for (const value of sensitiveValues()) assert.ok(!seen.includes(value));
});

test('the relay decides: denied, expired; an unreachable relay', async (t) => {
  const cases = [
    ['deny', 'The person denied this request in the vestrane app. Do not retry unless the person asks you to.'],
    ['expire', 'The approval request expired before anyone approved it in the vestrane app. Ask the person to watch for the prompt before you call again.'],
  ];
  for (const [policy, text] of cases) {
    const { server } = await remoteServer(t, ['--policy', policy]);
    assert.equal(await callError(server, 'describe_secret', { secret: 'Production DB' }), text, policy);
  }
  const { relay, server } = await remoteServer(t);
  await relay.stop();
  assert.equal((await call(server, 'status')).structuredContent.reachable, false);
  assert.match(await callError(server, 'list_secrets'), /^The request to the vestrane app failed: create auth request: /);
});

test('progress shows the time left; a cancelled wait stops polling', async (t) => {
  const { relay, server } = await remoteServer(t, ['--policy', 'pending'], ['--approval-timeout', '60']);
  const progress = [];
  const ac = new AbortController();
  const pending = server.client.callTool({ name: 'list_secrets', arguments: {} }, undefined, {
    signal: ac.signal, onprogress: (p) => progress.push(p),
  });
  assert.ok(await waitFor(() => progress.length >= 1, 8000));
  assert.match(progress[0].message, /^Waiting for the person to approve in the vestrane app: list secrets \(5[4-6] s left\)$/);
  ac.abort();
  await assert.rejects(pending);
  const polls = () => relay.stderr().split('\n').filter((l) => l.includes('GET ')).length;
  await waitFor(async () => { const n = polls(); await new Promise((r) => setTimeout(r, 200)); return polls() === n; });
  const after = polls();
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(polls(), after, 'the relay is still polled after the cancellation');
});
