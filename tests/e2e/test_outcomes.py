"""Nothing lost and nothing reported as success: input that can be read only
once reaches the relay helper unread, a failed write to standard output is a
failure, an output file lands only where the user meant, and no password of
a URL is printed."""

import json
import os
import pwd
import stat
import subprocess
import threading
import unittest

from harness import BIN, E2ETest

VAULT = {
    "server_version": "1.0",
    "secrets": [
        {"id": "id-db", "name": "Production DB", "provider": "postgres", "tags": ["prod"], "fields": [
            {"key": "host", "label": "Host", "type": "text", "value": "db.internal"},
            {"key": "password", "label": "Password", "type": "password", "sensitive_value": "pg-secret-value",
             "preview": "pg****ue"},
        ]},
    ],
}
PW = "pg-secret-value"
REF = "vestrane://Production DB/password"


class OutcomeTests:
    """Cases run in both modes, mixed into one class per mode below."""

    MODE = None

    def setUp(self):
        super().setUp()
        self.register_agent()
        self.serve(self.MODE, VAULT)

    def shell(self, script, stdin=subprocess.DEVNULL):
        """Runs `script` with bash (for process substitution), vestrane as $V."""
        env = dict(self.env, V=BIN)
        return subprocess.run(["bash", "-c", script], env=env, cwd=self.tmp, capture_output=True, timeout=60,
                              stdin=stdin)

    # ---- input is read once ----------------------------------------------------

    def test_input_read_once_from_pipes_process_substitutions_and_fifos(self):
        fifo = os.path.join(self.tmp, "in.fifo")
        template = f"pw={{{{ {REF} }}}}\n"
        env_line = f"PW={REF}\n"
        show = "-- sh -c 'printf \"%s\\n\" \"$PW\"'"
        cases = [
            ("inject, template from a pipe", f"printf '%s' '{template}' | \"$V\" inject", None),
            ("inject -i /dev/stdin", f"printf '%s' '{template}' | \"$V\" inject -i /dev/stdin", None),
            ("inject -i process substitution", f"\"$V\" inject -i <(printf '%s' '{template}')", None),
            ("inject -i FIFO", f"\"$V\" inject -i {fifo}", template),
            ("run --env-file process substitution", f"\"$V\" run --env-file <(printf '%s' '{env_line}') {show}",
             None),
            ("run --env-file /dev/stdin", f"printf '%s' '{env_line}' | \"$V\" run --env-file /dev/stdin {show}", None),
            ("run --env-file FIFO", f"\"$V\" run --env-file {fifo} {show}", env_line),
        ]
        for name, script, fifo_text in cases:
            with self.subTest(name):
                writer = None
                if fifo_text is not None:
                    os.mkfifo(fifo)

                    def feed(text=fifo_text):
                        with open(fifo, "w") as f:
                            f.write(text)
                    writer = threading.Thread(target=feed, daemon=True)
                    writer.start()
                proc = self.shell(script)
                if writer:
                    writer.join(10)
                    os.unlink(fifo)
                want = f"pw={PW}\n" if name.startswith("inject") else f"{PW}\n"
                self.assertEqual((proc.returncode, proc.stdout.decode(), proc.stderr.decode()), (0, want, ""))
        # And into a file, as the shell's own redirection would not give it.
        out = os.path.join(self.tmp, "cfg.out")
        proc = self.shell(f"\"$V\" inject -i <(printf '%s' '{template}') -o {out}")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read(), f"pw={PW}\n")

    # ---- a failed write is a failure -----------------------------------------

    def test_failed_writes_to_standard_output_are_failures(self):
        template = os.path.join(self.tmp, "t.tmpl")
        with open(template, "w", encoding="utf-8") as f:
            f.write(f"{{{{ {REF} }}}}\n")
        cases = [
            ["list"], ["--json", "list"], ["search", "Prod"], ["--json", "search", "Prod"],
            ["get", "Production DB"], ["--json", "get", "Production DB"],
            ["get", "--id", "id-db", "--fields", "password"], ["--json", "get", "--id", "id-db", "--fields", "password"],
            ["status"], ["--json", "status"], ["version"],
            ["read", REF], ["inject", "-i", template],
            ["run", "--mask", "--env", "PW=" + REF, "--", "echo", "hello"],
        ]
        for args in cases:
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    proc = subprocess.run([BIN, *args], env=self.env, cwd=self.tmp, stdout=full,
                                          stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
                err = proc.stderr.decode()
                self.assertEqual(proc.returncode, 4, err)
                self.assertTrue(err.endswith("Error: write standard output: No space left on device\n"), err)
                self.assertNotIn(PW, err)

    def test_a_command_that_failed_keeps_its_code(self):
        with open("/dev/full", "wb") as full:
            proc = subprocess.run([BIN, "get", "Nobody"], env=self.env, cwd=self.tmp, stdout=full,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(proc.returncode, 2, proc.stderr)

    # ---- -o writes only where the user meant ---------------------------------

    def test_output_files_that_are_not_files(self):
        fifo = os.path.join(self.tmp, "out.fifo")
        os.mkfifo(fifo)
        cases = [
            (["-o", "/dev/stdout"], "write /dev/stdout: standard output is not a file "
                                    "(leave out -o to write to standard output)"),
            (["-o", "/dev/stdout", "--force"], "write /dev/stdout: standard output is not a file "
                                               "(leave out -o to write to standard output)"),
            (["-o", "/dev/fd/1", "--force"], "write /dev/fd/1: standard output is not a file "
                                             "(leave out -o to write to standard output)"),
            (["-o", fifo, "--force"], f"write {fifo}: not a regular file"),
            (["-o", self.tmp, "--force"], f"write {self.tmp}: not a regular file"),
        ]
        for flags, err in cases:
            with self.subTest(flags=flags):
                self.assertRun(self.run_cli("read", REF, *flags), 4, out="", err=f"Error: {err}\n")
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    @unittest.skipUnless(os.geteuid() == 0, "planting another user's link needs root")
    def test_a_link_planted_by_another_user_is_not_followed(self):
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        victim = os.path.join(self.tmp, "victim")
        with open(victim, "w") as f:
            f.write("keep")
        os.chmod(victim, 0o644)
        link = os.path.join(shared, "token.txt")
        os.symlink(victim, link)
        nobody = pwd.getpwnam("nobody").pw_uid
        os.lchown(link, nobody, nobody)
        self.assertRun(self.run_cli("read", REF, "-o", link, "--force"), 4, out="", err=(
            f"Error: write {link}: not following the symbolic link {link}: it belongs to another user and sits in a "
            "directory that others can write to\n"))
        with open(victim) as f:
            self.assertEqual(f.read(), "keep")
        self.assertEqual(stat.S_IMODE(os.stat(victim).st_mode), 0o644)
        # A link of the user's own in the same place is followed.
        own = os.path.join(shared, "mine")
        os.symlink(os.path.join(self.tmp, "real"), own)
        self.assertRun(self.run_cli("read", REF, "-o", own, "--force"), 0, out="", err="")
        with open(os.path.join(self.tmp, "real")) as f:
            self.assertEqual(f.read(), PW)


class LocalOutcomeTest(OutcomeTests, E2ETest):
    MODE = "local"


class RemoteOutcomeTest(OutcomeTests, E2ETest):
    MODE = "remote"


class UrlPasswordTest(E2ETest):
    """No URL that is printed shows its password."""

    def setUp(self):
        super().setUp()
        self.register_agent()

    def test_status_and_connect_hide_the_backend_password(self):
        relay = self.start_relay("--policy", "approve")
        host = relay.url[len("http://"):]
        url = f"http://alice:s3cretpw@{host}"
        self.assertRun(self.run_cli("connect", "v", "--backend", url), 0, err="",
                       out=f"Connected in remote mode.\nBackend: http://alice:***@{host}\nVault ID: v\n")
        self.assertRun(self.run_cli("status"), 0, err="",
                       out=f"Connected to vestrane (remote mode)\nBackend URL: http://alice:***@{host}\n"
                           "Vault ID:    v\n")
        run = self.run_cli("--json", "status")
        self.assertEqual(json.loads(run.out)["backend_url"], f"http://alice:***@{host}")
        # The saved configuration keeps the URL as given.
        self.assertIn("s3cretpw", self.read_home_file("config.json"))

    def test_passwords_with_any_bytes_stay_out_of_messages(self):
        self.run_cli("connect", "v", "--backend", "https://relay.invalid")
        cases = [
            ("HTTPS_PROXY", "alice:pw-7f3a@proxy.invalid:99999", "pw-7f3a"),
            ("HTTPS_PROXY", "http://alice:p/w-7f3a@proxy.invalid:99999", "p/w-7f3a"),
            ("HTTPS_PROXY", "http://alice:p w'7f3a@proxy.invalid:99999", "p w'7f3a"),
            ("https_proxy", "http://alice:p%2Fw-7f3a@proxy.invalid:99999", "p/w-7f3a"),
        ]
        for var, value, password in cases:
            with self.subTest(value=value):
                run = self.run_cli("list", env={var: value})
                self.assertEqual((run.code, run.out), (4, ""), run)
                self.assertTrue(run.err.startswith("Error: create auth request: send request: "), run.err)
                for secret in (password, password.replace("/", "%2F"), "7f3a"):
                    self.assertNotIn(secret, run.err)
        for url in ("http://alice:s3cr/et-7f3a@127.0.0.1:1", "http://alice:s3 cr'et-7f3a@127.0.0.1:1",
                    "http://alice:s%zzet-7f3a@127.0.0.1:1"):
            with self.subTest(url=url):
                run = self.run_cli("connect", "v", "--backend", url)
                self.assertEqual(run.code, 4, run)
                self.assertNotIn("7f3a", run.err + run.out)
                self.assertNotIn("s3cr", run.err + run.out)


if __name__ == "__main__":
    unittest.main()
