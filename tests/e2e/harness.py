"""Shared pieces of the end-to-end tests: the built binary, a temporary home,
and the mock peers, each started by the test and stopped afterwards."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("VESTRANE_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
BIN = os.environ.get("VESTRANE_BIN", os.path.join(BUILD_DIR, "src", "vestrane"))
MOCK_APP = os.environ.get("VESTRANE_MOCK_APP", os.path.join(BUILD_DIR, "tools", "mock_app", "vestrane-mock-app"))
MOCK_RELAY = os.environ.get("VESTRANE_MOCK_RELAY",
                            os.path.join(BUILD_DIR, "tools", "mock_relay", "vestrane-mock-relay"))
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "fixtures")
SAMPLE_VAULT = os.path.join(FIXTURES, "sample-vault.json")

AGENT_FLAGS = ["--agent-name", "E2E Agent", "--agent-description", "Runs the end-to-end tests"]


class Run:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8", "surrogateescape")
        self.err = proc.stderr.decode("utf-8", "surrogateescape")

    def __repr__(self):
        return f"Run(code={self.code}, out={self.out!r}, err={self.err!r})"


class Peer:
    """A mock peer process; `first_line` is the line it prints once ready."""

    def __init__(self, argv, workdir, name, env=None):
        self.log = os.path.join(workdir, f"{name}-stderr.log")
        self._logf = open(self.log, "wb")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=self._logf, stdin=subprocess.DEVNULL,
                                     env=env)
        self.first_line = self.proc.stdout.readline().decode().strip()

    def stderr(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self._logf.close()


class MockApp(Peer):
    """The mock desktop app on a private socket."""

    def __init__(self, workdir, *args, vault=SAMPLE_VAULT, name="app"):
        self.socket = os.path.join(workdir, f"{name}.sock")
        self.record = os.path.join(workdir, f"{name}-frames.log")
        cmd = [MOCK_APP, "--socket", self.socket, "--record", self.record]
        if vault:
            cmd += ["--vault", vault]
        super().__init__(cmd + list(args), workdir, name)
        if self.first_line != "ready":
            self.stop()
            raise RuntimeError(f"mock app did not start: {self.stderr()}")

    def frames(self):
        """Every frame payload the app received, as text, in order."""
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8", errors="surrogateescape") as f:
            return [l.rstrip("\n") for l in f if l.strip()]

    def requests(self):
        return [json.loads(f) for f in self.frames()]


class MockRelay(Peer):
    """The mock relay backend on 127.0.0.1 with a free port."""

    def __init__(self, workdir, *args, vault=SAMPLE_VAULT, name="relay", env=None):
        self.record = os.path.join(workdir, f"{name}-requests.log")
        cmd = [MOCK_RELAY, "--port", "0", "--record", self.record]
        if vault:
            cmd += ["--vault", vault]
        super().__init__(cmd + list(args), workdir, name, env=env)
        if not self.first_line.startswith("listening on "):
            self.stop()
            raise RuntimeError(f"mock relay did not start: {self.first_line!r} {self.stderr()}")
        self.url = self.first_line[len("listening on "):]

    def requests(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record, encoding="utf-8") as f:
            return [json.loads(l) for l in f if l.strip()]


class E2ETest(unittest.TestCase):
    """A temporary HOME and working directory per test."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vestrane-e2e-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C.UTF-8",
        }
        # Cleanups run even when a later step of setUp fails, unlike tearDown:
        # no mock process or temporary directory is left behind. They run in
        # reverse order, so the peers stop before their directory goes.
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def start_app(self, *args, **kw):
        app = MockApp(self.tmp, *args, **kw)
        self.addCleanup(app.stop)
        return app

    def start_relay(self, *args, **kw):
        relay = MockRelay(self.tmp, *args, **kw)
        self.addCleanup(relay.stop)
        return relay

    def run_cli(self, *args, env=None, timeout=60, input=None):
        e = dict(self.env)
        if env:
            e.update(env)
        e = {k: v for k, v in e.items() if v is not None}
        proc = subprocess.run([BIN, *args], capture_output=True, env=e, timeout=timeout, cwd=self.tmp,
                              input=input, stdin=None if input is not None else subprocess.DEVNULL)
        return Run(proc)

    def assertRun(self, run, code, out=None, err=None):
        msg = repr(run)
        self.assertEqual(run.code, code, msg)
        if out is not None:
            self.assertEqual(run.out, out, msg)
        if err is not None:
            self.assertEqual(run.err, err, msg)

    def vestrane_dir(self):
        return os.path.join(self.home, ".vestrane")

    def read_home_file(self, name):
        with open(os.path.join(self.vestrane_dir(), name), encoding="utf-8") as f:
            return f.read()

    def write_home_file(self, name, text, mode=0o600):
        os.makedirs(self.vestrane_dir(), mode=0o700, exist_ok=True)
        path = os.path.join(self.vestrane_dir(), name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def register_agent(self, name="E2E Agent", description="Runs the end-to-end tests"):
        """Writes an agent identity file as connect would."""
        ident = {"id": "AAAAAAAAAAAAAAAA", "secret": "S" * 32, "name": name, "description": description}
        self.write_home_file("agent.json", json.dumps(ident, indent=2) + "\n")
        return ident

    def serve(self, mode, vault, *args):
        """Serves `vault` (a dict in the fixture format) from the mock app
        (mode "local") or from the mock relay approving every request
        ("remote"), and connects this home to it. Gives the peer."""
        path = os.path.join(self.tmp, "vault.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(vault, f)
        if mode == "local":
            peer = self.start_app(*args, vault=path)
            self.connect_local(peer)
        else:
            peer = self.start_relay("--policy", "approve", *args, vault=path)
            run = self.run_cli("connect", "v", "--backend", peer.url)
            self.assertEqual(run.code, 0, repr(run))
        return peer

    def connect_local(self, app):
        run = self.run_cli("connect", "local", "--socket-path", app.socket, *AGENT_FLAGS)
        self.assertEqual(run.code, 0, repr(run))
        return run


def run_on_tty(argv, env, cwd, timeout=30):
    """Runs `argv` with standard output and error on one pseudo-terminal in
    raw mode (no newline translation); returns (exit code, bytes written)."""
    import pty
    import select
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=env, cwd=cwd)
    os.close(slave)
    out = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not chunk:
                break
            out += chunk
        elif proc.poll() is not None:
            # Drain what is left once the program has ended.
            continue
    code = proc.wait(timeout)
    os.close(master)
    return code, out


class TtySession:
    """A program on a pseudo-terminal of its own that it takes as its
    controlling terminal, as a program started in a terminal window has:
    keys can be typed at it and its terminal's modes read."""

    def __init__(self, argv, env, cwd, rows=24, cols=80):
        import fcntl
        import pty
        import struct
        import termios
        self.pid, self.master = pty.fork()
        if self.pid == 0:  # the child: the terminal is its own now
            try:
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.out = b""
        self.status = None

    def modes(self):
        import termios
        return termios.tcgetattr(self.master)

    def type(self, keys):
        os.write(self.master, keys)

    def resize(self, rows, cols):
        import fcntl
        import struct
        import termios
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def _read(self, wait):
        import select
        ready, _, _ = select.select([self.master], [], [], wait)
        if not ready:
            return False
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            chunk = b""
        self.out += chunk
        return bool(chunk)

    def expect(self, text, timeout=20, since=0):
        """Reads until `text` (bytes) has appeared at or after offset `since`
        of the output; fails after `timeout`. Gives the offset past it."""
        deadline = time.monotonic() + timeout
        while text not in self.out[since:]:
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} did not appear in {self.out!r}")
            if not self._read(0.1) and self.poll() is not None:
                if text not in self.out[since:]:
                    raise AssertionError(f"{text!r} did not appear before the end: {self.out!r}")
        return self.out.index(text, since) + len(text)

    def poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
        return self.status

    def wait(self, timeout=30):
        """Reads to the end; gives the wait status."""
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                os.kill(self.pid, 9)
                raise AssertionError(f"still running after {timeout} s: {self.out!r}")
            self._read(0.05)
        while self._read(0.05):
            pass
        return self.status

    def close(self):
        if self.poll() is None:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        os.close(self.master)
