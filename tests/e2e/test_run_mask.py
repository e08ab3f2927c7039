"""`run --mask` as users of real programs expect it: only sensitive values
are masked, a terminal stays a terminal (keys, prompts, window size, modes),
streams that share a file keep their order, and signals end the run as they
end the program, reaching it exactly once."""

import os
import resource
import signal
import subprocess
import time
import unittest

from harness import BIN, E2ETest, TtySession

# A PostgreSQL-style secret: plain host, port and user beside a sensitive
# password.
VAULT = {
    "server_version": "1.0",
    "secrets": [
        {"id": "id-pg", "name": "Local PG", "provider": "postgres", "fields": [
            {"key": "host", "label": "Host", "type": "text", "value": "db.local"},
            {"key": "port", "label": "Port", "type": "text", "value": "5433"},
            {"key": "user", "label": "User", "type": "text", "value": "app"},
            {"key": "password", "label": "Password", "type": "password", "sensitive_value": "pg-s3cret-pw"},
        ]},
    ],
}
PW = "pg-s3cret-pw"
PG_ENV = ["--env", "PGHOST=vestrane://Local PG/host", "--env", "PGPORT=vestrane://Local PG/port",
          "--env", "PGUSER=vestrane://Local PG/user", "--env", "PGPASSWORD=vestrane://Local PG/password"]
PY = "/usr/bin/python3"


class MaskTests:
    MODE = None

    def setUp(self):
        super().setUp()
        self.register_agent()
        self.serve(self.MODE, VAULT)

    def masked(self, *program):
        return [BIN, "run", "--mask", *PG_ENV, "--", *program]

    def tty(self, *program, rows=24, cols=80):
        session = TtySession(self.masked(*program), dict(self.env), self.tmp, rows=rows, cols=cols)
        self.addCleanup(session.close)
        return session

    def test_only_sensitive_values_are_masked(self):
        program = ("import os; print(os.environ['PGHOST'], os.environ['PGPORT'], os.environ['PGUSER'], "
                   "os.environ['PGPASSWORD']); print('OWNER TO app;', list(range(5431, 5436)))")
        run = self.run_cli("run", "--mask", *PG_ENV, "--", PY, "-c", program)
        self.assertRun(run, 0, err="", out="db.local 5433 app <redacted:PGPASSWORD>\n"
                                           "OWNER TO app; [5431, 5432, 5433, 5434, 5435]\n")

    def test_streams_that_share_a_pipe_keep_their_order(self):
        program = "import os\nfor i in range(300): os.write(1 + i % 2, b'%d\\n' % i)"
        for _ in range(3):
            proc = subprocess.run(self.masked(PY, "-c", program), env=self.env, cwd=self.tmp, timeout=60,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            self.assertEqual(proc.stdout.decode().split(), [str(i) for i in range(300)])

    # ---- a terminal stays a terminal -------------------------------------------

    def test_the_program_sees_a_terminal_and_the_mask_applies(self):
        s = self.tty(PY, "-c", "import os, sys; print([f.isatty() for f in (sys.stdin, sys.stdout, sys.stderr)]); "
                               "print(os.environ['PGHOST'], os.environ['PGPASSWORD'], file=sys.stderr)")
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.out, b"[True, True, True]\r\ndb.local <redacted:PGPASSWORD>\r\n")

    def test_a_password_prompt_turns_echo_off_and_on(self):
        program = ("import getpass, sys, termios\n"
                   "echo = lambda: bool(termios.tcgetattr(0)[3] & termios.ECHO)\n"
                   "before = echo(); p = getpass.getpass('pw: '); print(before, echo(), len(p))")
        s = self.tty(PY, "-c", program)
        s.expect(b"pw: ")
        s.type(b"hunter2\r")
        self.assertEqual(s.wait(), 0)
        self.assertNotIn(b"hunter2", s.out)
        self.assertTrue(s.out.endswith(b"True True 7\r\n"), s.out)

    def test_ctrl_c_reaches_the_program_and_vestrane_stays(self):
        program = ("import os, signal, time\n"
                   "signal.signal(signal.SIGINT, lambda *a: (os.write(1, b'got INT\\n'), os._exit(3)))\n"
                   "print('ready', flush=True); time.sleep(20)")
        s = self.tty(PY, "-c", program)
        s.expect(b"ready")
        s.type(b"\x03")
        status = s.wait()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 3, (status, s.out))
        self.assertIn(b"got INT", s.out)

    def test_the_terminal_modes_come_back(self):
        cases = [
            ("a normal end", ["sh", "-c", "stty -echo; echo done"], None),
            ("killed", ["sh", "-c", "stty -echo; echo done; kill -9 $$"], signal.SIGKILL),
            ("killed by Ctrl-C", [PY, "-c", "import os, signal, time; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                                            "os.system('stty -echo'); print('done', flush=True); time.sleep(20)"],
             signal.SIGINT),
        ]
        for name, program, sig in cases:
            with self.subTest(name):
                s = self.tty(*program)
                before = s.modes()
                s.expect(b"done")
                if sig == signal.SIGINT:
                    s.type(b"\x03")
                status = s.wait()
                if sig:
                    self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == sig, (status, s.out))
                self.assertEqual(s.modes(), before)

    def test_the_window_size_is_passed_on(self):
        program = ("import os, signal, time\n"
                   "signal.signal(signal.SIGWINCH, lambda *a: os.write(1, b'now %r\\n' % (tuple(os.get_terminal_size()),)))\n"
                   "print('start', tuple(os.get_terminal_size()), flush=True); time.sleep(3)")
        s = self.tty(PY, "-c", program, rows=30, cols=100)
        s.expect(b"start (100, 30)")
        s.resize(40, 132)
        os.kill(s.pid, signal.SIGWINCH)  # as the terminal's driver would
        s.expect(b"now (132, 40)")
        s.wait()

    def test_ctrl_c_ends_a_loop_of_an_interactive_shell(self):
        # The shell stops its loop only when its job was killed by the signal,
        # not when it exits with 130.
        env = dict(self.env, PS1="$ ", V=BIN)
        shell = TtySession(["/bin/bash", "--norc", "--noprofile", "-i"], env, self.tmp)
        self.addCleanup(shell.close)
        shell.expect(b"$ ")
        # The program says it is ready only once Ctrl-C will end it (a shell
        # would put off a signal that comes while it starts a command), and
        # spells that so that the shell's echo of the line cannot be taken
        # for it.
        program = b"import signal, time; signal.signal(signal.SIGINT, signal.SIG_DFL); " \
                  b"print('ti' + 'ck', flush=True); time.sleep(20)"
        shell.type(b'for i in 1 2 3; do "$V" run --mask --env "P=vestrane://Local PG/password" -- '
                   b'python3 -c "' + program + b'"; echo "it""er $i"; done\r')
        at = shell.expect(b"tick\r\n")
        shell.type(b"\x03")
        shell.expect(b"$ ", since=at)
        shell.type(b"echo after-loop\r")
        shell.expect(b"after-loop\r\n")
        self.assertNotIn(b"iter 1", shell.out)
        self.assertEqual(shell.out.count(b"tick"), 1)
        shell.type(b"exit\r")
        shell.wait()

    # ---- signals ---------------------------------------------------------------

    def start(self, script):
        """vestrane run --mask leading a process group of its own, with a shell
        program that prints its process ID first."""
        proc = subprocess.Popen(self.masked("sh", "-c", "echo $$; " + script), env=self.env, cwd=self.tmp,
                                stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(proc.stdout.close)
        pid = int(proc.stdout.readline())
        return proc, pid

    def gone(self, pid):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        return False

    def test_every_ending_signal_is_passed_on_and_ends_us_as_it_ended_the_program(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(sig=sig.name):
                proc, pid = self.start("exec sleep 30")
                proc.send_signal(sig)
                self.assertEqual(proc.wait(30), -sig)
                deadline = time.monotonic() + 5
                while not self.gone(pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertTrue(self.gone(pid), "the program outlived vestrane")

    def test_a_signal_to_the_whole_group_reaches_the_program_once(self):
        for _ in range(5):
            proc, _pid = self.start('trap "echo TERM" TERM; echo ready; while :; do sleep 0.05; done')
            self.assertEqual(proc.stdout.readline(), b"ready\n")
            os.killpg(proc.pid, signal.SIGTERM)
            time.sleep(0.3)
            proc.send_signal(signal.SIGUSR1)
            self.assertEqual(proc.wait(30), -signal.SIGUSR1)
            self.assertEqual(proc.stdout.read(), b"TERM\n")

    def test_a_sigchld_ignored_by_whoever_started_us(self):
        # Neither a wait that never ends nor a lost status, on pipes or on a
        # terminal; the program gets SIGCHLD as we got it.
        program = "import signal, sys; print(signal.getsignal(signal.SIGCHLD) == signal.SIG_IGN); sys.exit(3)"
        proc = subprocess.run(self.masked(PY, "-c", program), env=self.env, cwd=self.tmp, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=30,
                              preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (3, b"True\n", b""))
        ignore = "import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])"
        s = TtySession([PY, "-c", ignore, *self.masked(PY, "-c", program)], dict(self.env), self.tmp)
        self.addCleanup(s.close)
        status = s.wait()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 3, (status, s.out))
        self.assertEqual(s.out, b"True\r\n")

    def test_the_program_gets_the_users_core_file_limit(self):
        def unlimited():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        # A sanitizer runtime turns core files off at start unless told not to.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":disable_coredump=0")
        for mask in ([], ["--mask"]):
            with self.subTest(mask=mask):
                proc = subprocess.run([BIN, "run", *mask, *PG_ENV, "--", "sh", "-c", "ulimit -c"], env=env,
                                      cwd=self.tmp, capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                                      preexec_fn=unlimited)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"unlimited\n", b""))


class LocalMaskTest(MaskTests, E2ETest):
    MODE = "local"


class RemoteMaskTest(MaskTests, E2ETest):
    MODE = "remote"


if __name__ == "__main__":
    unittest.main()
