"""A broken or hostile app, a broken home directory: the right line, the
right exit code, no crash and no hang beyond the app's own silence."""

import os
import resource
import signal
import subprocess
import time
import unittest

from harness import BIN, E2ETest

VAULT = os.path.join(os.path.dirname(__file__), "fixtures", "vault.json")


class MalformedAppTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.register_agent()

    def run_against(self, fault, *args, at=None):
        extra = ["--fault", fault] + (["--fault-at", at] if at else [])
        app = self.start_app(*extra, vault=VAULT, name=fault + (at or ""))
        return self.run_cli("--socket-path", app.socket, *args)

    def test_broken_answers_to_a_request(self):
        cases = [
            ("close-mid-frame", "Error: read frame payload: unexpected EOF\n"),
            ("oversized-frame", "Error: frame too large: 4294967295 bytes (max 4194304)\n"),
            ("unknown-type", "Error: unexpected response type: bogus\n"),
            ("wrong-result", "Error: unexpected response type: get_secret_result\n"),
            ("empty-object", "Error: unexpected response type: \n"),
            ("kill-while-deciding", "Error: read frame header: EOF\n"),
        ]
        for fault, err in cases:
            with self.subTest(fault=fault):
                self.assertRun(self.run_against(fault, "list"), 4, out="", err=err)

    def test_non_json_reply(self):
        run = self.run_against("non-json", "get", "x")
        self.assertEqual(run.code, 4, repr(run))
        self.assertTrue(run.err.startswith("Error: parse response type: "), run.err)
        self.assertEqual(run.err.count("\n"), 1)

    def test_broken_handshakes_mean_the_app_is_unavailable(self):
        cases = [
            ("handshake-wrong-type", None, 'Error: expected handshake_ack, got "error"\n'),
            ("close-on-handshake", None, "Error: read handshake_ack: read frame header: EOF\n"),
            ("oversized-frame", "handshake",
             "Error: read handshake_ack: frame too large: 4294967295 bytes (max 4194304)\n"),
            ("close-mid-frame", "handshake", "Error: read handshake_ack: read frame payload: unexpected EOF\n"),
        ]
        for fault, at, err in cases:
            with self.subTest(fault=fault, at=at):
                self.assertRun(self.run_against(fault, "list", at=at), 3, out="", err=err)

    def test_status_reports_a_broken_handshake(self):
        run = self.run_against("handshake-wrong-type", "status")
        self.assertRun(run, 3, out="", err='Client not running: expected handshake_ack, got "error"\n')

    def test_silent_app_is_waited_for(self):
        # The app accepts and never answers: the client waits as it would for
        # a user who has not decided yet.
        app = self.start_app("--fault", "no-handshake-reply", vault=VAULT)
        proc = subprocess.Popen([BIN, "--socket-path", app.socket, "list"], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(1.5)
        self.assertIsNone(proc.poll())
        proc.kill()
        proc.communicate()

    def test_socket_path_that_is_not_a_socket(self):
        regular = os.path.join(self.tmp, "plain-file")
        open(regular, "w").close()
        for path in (regular, self.tmp):
            with self.subTest(path=path):
                run = self.run_cli("list", env={"VESTRANE_SOCK": path})
                self.assertRun(run, 3, out="", err=f"Error: connect to {path}: dial unix {path}: connect: "
                                                   "connection refused\n")


class HeldRunTest(E2ETest):
    """A command held by the app, looked at from outside while it waits."""

    def setUp(self):
        super().setUp()
        self.register_agent()

    def held(self, fault):
        app = self.start_app("--fault", fault, vault=VAULT)
        proc = subprocess.Popen([BIN, "--socket-path", app.socket, "list"], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (proc.kill(), proc.wait()))
        return proc

    def status_of(self, proc, name):
        with open(f"/proc/{proc.pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split()[1]
        return None

    def test_a_header_alone_costs_no_more_than_its_frame(self):
        # The app announces 4 MiB and sends only a few bytes; compared with a
        # run held before any frame, so that a sanitizer's own memory cancels.
        idle = self.held("no-handshake-reply")
        proc = self.held("stall-mid-frame")
        time.sleep(1)
        self.assertIsNone(proc.poll())
        extra_kib = int(self.status_of(proc, "VmRSS")) - int(self.status_of(idle, "VmRSS"))
        self.assertLess(extra_kib, 8 * 1024, f"{extra_kib} KiB more for a frame of 4 MiB that never came")

    def test_no_core_file_but_still_dumpable(self):
        proc = self.held("no-handshake-reply")
        time.sleep(0.5)
        with open(f"/proc/{proc.pid}/limits") as f:
            core = [l for l in f if l.startswith("Max core file size")][0].split()
        self.assertEqual(core[4], "0", core)
        # The app reads /proc of its caller: that must keep working.
        self.assertTrue(os.readlink(f"/proc/{proc.pid}/exe").endswith("vestrane"))
        with open(f"/proc/{proc.pid}/cmdline", "rb") as f:
            self.assertIn(b"list", f.read())


class HomeDirectoryFaultTest(E2ETest):
    def test_home_that_cannot_hold_files(self):
        app = self.start_app(vault=VAULT)
        blocker = os.path.join(self.tmp, "not-a-dir")
        open(blocker, "w").close()
        run = self.run_cli("connect", "local", "--socket-path", app.socket, "--agent-name", "N",
                           "--agent-description", "D", env={"HOME": blocker})
        self.assertEqual(run.code, 4, repr(run))
        # Reading the identity already fails, so nothing is created.
        self.assertEqual(run.err, f"Failed to register agent: open {blocker}/.vestrane/agent.json: Not a directory\n")

    def test_unset_home(self):
        self.assertRun(self.run_cli("status", env={"HOME": None}), 4, out="",
                       err="Failed to load config: resolve home directory: $HOME is not defined\n")

    def test_file_size_limit_keeps_previous_files(self):
        app = self.start_app(vault=VAULT)
        self.connect_local(app)
        agent_before = self.read_home_file("agent.json")
        config_before = self.read_home_file("config.json")

        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))

        env = dict(self.env)
        proc = subprocess.run([BIN, "connect", "local", "--socket-path", app.socket, "--agent-name", "Renamed Agent"],
                              env=env, capture_output=True, preexec_fn=limit)
        self.assertEqual(proc.returncode, 4, proc)
        self.assertTrue(proc.stderr.decode().startswith("Failed to register agent: write agent identity: "),
                        proc.stderr)
        self.assertEqual(self.read_home_file("agent.json"), agent_before)
        self.assertEqual(self.read_home_file("config.json"), config_before)
        self.assertEqual(sorted(os.listdir(self.vestrane_dir())), ["agent.json", "config.json"])


if __name__ == "__main__":
    unittest.main()


class RelayFaultTest(E2ETest):
    """A relay that breaks the exchange: the 10-second limit holds, and a
    response body cannot make the client's memory grow without bound."""

    def setUp(self):
        super().setUp()
        self.register_agent()

    def run_remote(self, *relay_args):
        relay = self.start_relay(*relay_args, name="relay-" + "-".join(relay_args).replace("-", ""))
        self.run_cli("connect", "v", "--backend", relay.url)
        return self.run_cli("list")

    def test_reset_and_stalls(self):
        cases = [
            (["--fault", "reset"], 4, "Error: create auth request: send request: "),
            (["--fault", "stall-headers"], 4, "Error: create auth request: send request: "),
            (["--fault", "stall", "--fault-on", "poll"], 1, "Error: remote request timed out\n"),
        ]
        for args, code, prefix in cases:
            with self.subTest(args=args):
                start = time.monotonic()
                run = self.run_remote(*args)
                self.assertEqual((run.code, run.out), (code, ""), repr(run))
                self.assertTrue(run.err.startswith(prefix), run.err)
                self.assertLess(time.monotonic() - start, 30)

    def test_endless_body_is_cut_off(self):
        relay = self.start_relay("--fault", "endless-body")
        self.run_cli("connect", "v", "--backend", relay.url)
        pid = os.posix_spawn(BIN, [BIN, "list"], self.env,
                             file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
                                           (os.POSIX_SPAWN_OPEN, 2, os.path.join(self.tmp, "err"),
                                            os.O_WRONLY | os.O_CREAT, 0o600)])
        _, status, usage = os.wait4(pid, 0)
        with open(os.path.join(self.tmp, "err")) as f:
            err = f.read()
        self.assertEqual(os.waitstatus_to_exitcode(status), 4, err)
        self.assertEqual(err, "Error: poll auth result: decode response: response body too large\n")
        # KiB. The body is cut at 64 MiB; growing buffers and a sanitizer's
        # quarantine multiply that, but nowhere near the gigabytes an
        # unbounded reader would hold after 10 seconds of this.
        self.assertLess(usage.ru_maxrss, 640 * 1024)
