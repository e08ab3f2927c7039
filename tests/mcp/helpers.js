// What the tool server's tests share: the built programs, a temporary HOME,
// the mock peers (started by the test, stopped with it) and an MCP client
// that records every message it receives.
import { spawn, execFileSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const BUILD_DIR = path.resolve(process.env.VESTRANE_BUILD_DIR ?? path.join(here, '..', '..', 'build'));
export const BIN = process.env.VESTRANE_BIN ?? path.join(BUILD_DIR, 'src', 'vestrane');
const MOCK_APP = path.join(BUILD_DIR, 'tools', 'mock_app', 'vestrane-mock-app');
const MOCK_RELAY = path.join(BUILD_DIR, 'tools', 'mock_relay', 'vestrane-mock-relay');
export const SAMPLE_VAULT = path.join(here, '..', '..', 'tools', 'fixtures', 'sample-vault.json');

// Every sensitive value of a vault fixture: none may reach the client.
export function sensitiveValues(vaultFile = SAMPLE_VAULT) {
  const vault = JSON.parse(readFileSync(vaultFile, 'utf8'));
  return vault.secrets.flatMap((s) => (s.fields ?? []).filter((f) => 'sensitive_value' in f).map((f) => f.sensitive_value));
}

// A mock peer: started, waited for until it prints its first line.
function startPeer(argv, name, dir) {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const firstLine = new Promise((resolve, reject) => {
    const rl = createInterface({ input: proc.stdout });
    rl.once('line', (line) => { rl.close(); resolve(line); });
    proc.once('exit', (code) => reject(new Error(`${name} exited with ${code}: ${stderr}`)));
  });
  return {
    proc,
    firstLine,
    stderr: () => stderr,
    async stop() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGTERM');
      await gone;
    },
    dir,
  };
}

// One test's world: a temporary HOME and working directory, the peers it
// starts and the servers it runs, all gone when the test ends.
export class World {
  constructor(t) {
    this.tmp = mkdtempSync(path.join(tmpdir(), 'vestrane-mcp-'));
    this.home = path.join(this.tmp, 'home');
    execFileSync('mkdir', ['-p', this.home]);
    this.cleanups = [];
    t.after(async () => {
      for (const c of this.cleanups.reverse()) await c();
      rmSync(this.tmp, { recursive: true, force: true });
    });
  }

  env(extra = {}) {
    // A sanitizer build's options reach the programs under test.
    const sanitizers = Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(A|UB|L)SAN_OPTIONS$/.test(k)));
    return { HOME: this.home, PATH: process.env.PATH ?? '/usr/bin:/bin', LANG: 'C.UTF-8', ...sanitizers, ...extra };
  }

  cli(...args) {
    return execFileSync(BIN, args, { env: this.env(), cwd: this.tmp, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
  }

  async startApp(...args) {
    const socket = path.join(this.tmp, `app${this.cleanups.length}.sock`);
    const record = path.join(this.tmp, `app${this.cleanups.length}-frames.log`);
    const vault = args.includes('--vault') ? [] : ['--vault', SAMPLE_VAULT];
    const peer = startPeer([MOCK_APP, '--socket', socket, '--record', record, ...vault, ...args], 'mock app', this.tmp);
    this.cleanups.push(() => peer.stop());
    const line = await peer.firstLine;
    if (line !== 'ready') throw new Error(`mock app: ${line}`);
    return {
      ...peer,
      socket,
      // Every request the app received, decoded (the handshake too).
      requests: () => (existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    };
  }

  async startRelay(...args) {
    const vault = args.includes('--vault') ? [] : ['--vault', SAMPLE_VAULT];
    const peer = startPeer([MOCK_RELAY, '--port', '0', ...vault, ...args], 'mock relay', this.tmp);
    this.cleanups.push(() => peer.stop());
    const line = await peer.firstLine;
    if (!line.startsWith('listening on ')) throw new Error(`mock relay: ${line}`);
    return { ...peer, url: line.slice('listening on '.length) };
  }

  connectLocal(app) {
    this.cli('connect', 'local', '--socket-path', app.socket, '--agent-name', 'MCP Test Agent',
      '--agent-description', 'Drives the tool server in tests');
  }

  connectRemote(relay) {
    this.cli('connect', 'vault-1', '--backend', relay.url, '--agent-name', 'MCP Test Agent',
      '--agent-description', 'Drives the tool server in tests');
  }

  writeFile(name, text) {
    const p = path.join(this.tmp, name);
    writeFileSync(p, text);
    return p;
  }

  // `vestrane mcp ARGS` under the official client. `received` holds every
  // message the client got, as sent; `stderr()` the server's standard error.
  // With `wrapper` (a command line), that runs first and is given the
  // server's command line to run.
  async server(args = [], { env = {}, wrapper = [] } = {}) {
    const argv = [...wrapper, BIN, 'mcp', ...args];
    const transport = new StdioClientTransport({
      command: argv[0],
      args: argv.slice(1),
      env: this.env(env),
      cwd: this.tmp,
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (d) => { stderr += d; });
    const client = new Client({ name: 'vestrane-tests', version: '1.0.0' });
    const received = [];
    // Every message on its way to the client, the answer to initialize too.
    let deliver;
    Object.defineProperty(transport, 'onmessage', {
      set(fn) { deliver = fn; },
      get() {
        return deliver && ((message, extra) => {
          received.push(JSON.stringify(message));
          deliver(message, extra);
        });
      },
    });
    await client.connect(transport);
    // As a host does: the client then checks every structured result
    // against the tool's output schema.
    await client.listTools();
    const pid = transport.pid;
    const server = {
      client,
      transport,
      pid,
      received,
      stderr: () => stderr,
      async close() {
        const exited = transport._process ? new Promise((r) => transport._process.once('close', r)) : Promise.resolve();
        await client.close();
        await exited;
      },
    };
    this.cleanups.push(() => server.close());
    return server;
  }
}

// The structured content of a successful call, after the client has checked
// it against the tool's output schema; fails on an error result.
export async function call(server, name, args = {}, options = {}) {
  const r = await server.client.callTool({ name, arguments: args }, undefined, options);
  if (r.isError) throw new Error(`${name} failed: ${r.content?.[0]?.text}`);
  return r;
}

// The text of an error result.
export async function callError(server, name, args = {}, options = {}) {
  const r = await server.client.callTool({ name, arguments: args }, undefined, options);
  if (!r.isError) throw new Error(`${name} succeeded: ${JSON.stringify(r)}`);
  if (r.structuredContent !== undefined) throw new Error('an error result carries no structured content');
  return r.content[0].text;
}

// The file that starting `name` runs, as the server reports it: found on
// PATH, every link resolved.
export function resolveProgram(name) {
  for (const dir of (process.env.PATH ?? '/usr/bin:/bin').split(':')) {
    const p = path.join(dir || '.', name);
    try {
      accessSync(p, constants.X_OK);
      return realpathSync(p);
    } catch {
      // not here
    }
  }
  throw new Error(`${name} not found`);
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Whether a process runs (a zombie does not).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export async function waitFor(pred, ms = 5000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await pred()) return true;
    await sleep(25);
  }
  return pred();
}
