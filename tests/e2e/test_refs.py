"""Secrets into programs: references, `read`, `run`, `inject` and the wait
line, against the mock app (local mode) and the mock relay (remote mode).
Every test of RefsTests runs in both modes; what the app or relay was asked
is compared in one form for both."""

import json
import os
import re
import signal
import stat
import subprocess
import unittest

from harness import BIN, E2ETest, run_on_tty

VAULT = {
    "server_version": "1.0",
    "secrets": [
        {"id": "id-db", "name": "Production DB", "provider": "postgres", "fields": [
            {"key": "username", "label": "Username", "type": "text", "value": "admin"},
            {"key": "password", "label": "Password", "type": "password", "sensitive_value": "pg-secret-value"},
            {"key": "pem", "label": "PEM", "type": "password", "sensitive_value": "-----BEGIN-----\nAAAA\n\n"},
            {"key": "pin", "label": "PIN", "type": "password", "sensitive_value": "123"},
        ]},
        {"id": "id-odd", "name": "a/b%c d", "fields": [
            {"key": "k/1", "label": "K", "type": "password", "sensitive_value": "odd-value"},
        ]},
        {"id": "id-cafe", "name": "Caf\u00e9 \u2713", "fields": [
            {"key": "cl\u00e9", "label": "Cl\u00e9", "type": "password", "sensitive_value": "caf\u00e9-secret"},
        ]},
        {"id": "id-lit", "name": "id:literal", "fields": [
            {"key": "token", "label": "Token", "type": "password", "sensitive_value": "literal-token"},
        ]},
        {"id": "id-api", "name": "API", "fields": [
            {"key": "key", "label": "Key", "type": "password", "sensitive_value": "api-key-1234"},
            {"key": "ctl", "label": "Ctl", "type": "password", "sensitive_value": "a\x1b[31mb\rc\td\ne"},
            {"key": "nul", "label": "NUL", "type": "password", "sensitive_value": "a\x00b"},
        ]},
    ],
}
PG = "pg-secret-value"
DB_PASSWORD = "vestrane://Production%20DB/password"

# A program that prints the variables named in SHOW_VARS as NAME=VALUE lines
# and its arguments as arg=WORD lines, then exits with EXIT_WITH (default 0).
SHOW = ["python3", "-c", "import os, sys\n"
        "for v in os.environ.get('SHOW_VARS', '').split(): print(v + '=' + os.environ.get(v, '<unset>'))\n"
        "for a in sys.argv[1:]: print('arg=' + a)\n"
        "sys.exit(int(os.environ.get('EXIT_WITH', '0')))"]


class RefsTests:
    """The cases, mixed into one class per mode below."""

    MODE = None

    def setUp(self):
        super().setUp()
        self.register_agent()
        self.vault = os.path.join(self.tmp, "vault.json")
        with open(self.vault, "w", encoding="utf-8") as f:
            json.dump(VAULT, f)
        self.peer = self.start_peer()
        self.connect_peer(self.peer)
        self.mark = 0

    # ---- the peers in either mode --------------------------------------------

    def start_peer(self, *args, name=None):
        if self.MODE == "local":
            return self.start_app(*args, vault=self.vault, name=name or "app")
        return self.start_relay(*(("--policy", "approve") + args), vault=self.vault, name=name or "relay")

    def connect_peer(self, peer):
        if self.MODE == "local":
            self.connect_local(peer)
        else:
            self.assertEqual(self.run_cli("connect", "v", "--backend", peer.url).code, 0)

    def denying(self):
        """Global flags that point one run at a peer that denies everything."""
        if self.MODE == "local":
            return ["--socket-path", self.start_peer("--mode", "deny", name="deny").socket]
        return ["--backend", self.start_relay("--policy", "deny", vault=self.vault, name="deny").url]

    def asked(self, peer=None):
        """What the peer was asked since the last call, in one form for both
        modes: ("get", name-or-id), ("blobs", id, keys), plus the reason."""
        peer = peer or self.peer
        if self.MODE == "local":
            raw = [f for f in peer.requests() if f["type"] != "handshake"]
            items = [("get", r["query"].get("name") or "id:" + r["query"]["id"], r["reason"])
                     if r["type"] == "get_secret" else ("blobs", r["secret_id"], r["field_keys"], r["reason"])
                     for r in raw]
        else:
            raw = [json.loads(r["body"]) for r in peer.requests() if r["method"] == "POST"]
            items = [("get", b["request_meta"].get("secret_name") or "id:" + b["request_meta"]["secret_id"],
                      b["request_meta"]["reason"])
                     if b["request_type"] == "get_secret"
                     else ("blobs", b["request_meta"]["secret_id"], b["request_meta"]["field_keys"],
                           b["request_meta"]["reason"])
                     for b in raw]
        new, self.mark = items[self.mark:], len(items)
        return new

    def handshakes(self):
        return [f for f in self.peer.requests() if f["type"] == "handshake"] if self.MODE == "local" else None

    def tty(self, *args, env=None):
        e = dict(self.env)
        e.update(env or {})
        return run_on_tty([BIN, *args], e, self.tmp)

    # ---- references ----------------------------------------------------------

    def test_references_name_secrets_and_fields(self):
        cases = [
            ("vestrane://Production DB/password", PG, ("get", "Production DB"), ["password"]),
            (DB_PASSWORD, PG, ("get", "Production DB"), ["password"]),
            ("vestrane://a%2Fb%25c%20d/k%2F1", "odd-value", ("get", "a/b%c d"), ["k/1"]),
            ("vestrane://Caf\u00e9 \u2713/cl\u00e9", "caf\u00e9-secret", ("get", "Caf\u00e9 \u2713"), ["cl\u00e9"]),
            ("vestrane://Caf%C3%A9%20%E2%9C%93/cl%c3%a9", "caf\u00e9-secret", ("get", "Caf\u00e9 \u2713"),
             ["cl\u00e9"]),
            ("vestrane://id:id-odd/k%2f1", "odd-value", None, ["k/1"]),
            ("vestrane://id%3Aliteral/token", "literal-token", ("get", "id:literal"), ["token"]),
            # A non-sensitive field comes from step 1's answer.
            ("vestrane://Production DB/username", "admin", ("get", "Production DB"), ["username"]),
        ]
        for ref, value, step1, keys in cases:
            with self.subTest(ref=ref):
                self.assertRun(self.run_cli("read", ref), 0, out=value, err="")
                asked = [a[:2] if a[0] == "get" else (a[0], a[2]) for a in self.asked()]
                self.assertEqual(asked, ([step1] if step1 else []) + [("blobs", keys)])

    def test_bad_references_are_usage_errors_that_ask_nothing(self):
        cases = [
            ("vestrane://Production DB", "missing field (want vestrane://SECRET/FIELD)"),
            ("vestrane:///password", "empty secret name"),
            ("vestrane://id:/password", "empty secret ID"),
            ("vestrane://Production DB/", "empty field"),
            ("vestrane://a/b/c", "more than two parts (write a / inside a name or field as %2F)"),
            ("vestrane://a%zz/b", 'bad escape "%zz"'),
        ]
        for ref, cause in cases:
            line = f'Error: invalid secret reference "{ref}": {cause}\n'
            with self.subTest(ref=ref):
                self.assertRun(self.run_cli("read", ref), 4, out="", err=line)
                self.assertRun(self.run_cli("run", "--env", "X=" + ref, "--", "true"), 4, out="",
                               err=f"Error: --env X: {line[len('Error: '):]}")
                if not ref.startswith("vestrane:"):
                    continue  # in a template, text like any other
                self.assertRun(self.run_cli("inject", input=b"a\n{{ " + ref.encode() + b" }}\n"), 4, out="",
                               err=f"Error: standard input: line 2: {line[len('Error: '):]}")
        self.assertEqual(self.asked(), [])

    # ---- read ----------------------------------------------------------------

    def test_read_writes_the_exact_bytes(self):
        pem = "-----BEGIN-----\nAAAA\n\n"
        self.assertRun(self.run_cli("read", "vestrane://Production DB/pem"), 0, out=pem, err="")
        self.assertRun(self.run_cli("read", "-n", "vestrane://Production DB/pem"), 0, out=pem, err="")
        self.assertRun(self.run_cli("read", "vestrane://id:id-api/nul"), 0, out="a\x00b", err="")
        code, out = self.tty("read", "vestrane://id:id-api/ctl")
        self.assertEqual((code, out), (0, b"a\\x1b[31mb\\rc\td\ne\n"))
        code, out = self.tty("read", "-n", "vestrane://id:id-api/key")
        self.assertEqual((code, out), (0, b"api-key-1234"))
        tmpl = os.path.join(self.tmp, "t")
        with open(tmpl, "w") as f:
            f.write("v={{ vestrane://id:id-api/ctl }}\n")
        code, out = self.tty("inject", "-i", tmpl)
        self.assertEqual((code, out), (0, b"v=a\\x1b[31mb\\rc\td\ne\n"))

    def test_read_failures(self):
        cases = [
            (["read", "vestrane://Production DB/nope"], 2, 'Error: field "nope" not found in secret "Production DB"; '
             'its fields: username (Username), password (Password), pem (PEM), pin (PIN)\n'),
            (["read", "vestrane://id:id-odd/nope"], 2, 'Error: field "nope" not found in secret "id:id-odd"; '
             'its fields: k/1 (K)\n'),
            (["read", "vestrane://Nobody/x"], 2, 'Error [not_found]: secret "Nobody" not found\n'),
            (["read"], 4, None),
            (["read", "vestrane://a/b", "vestrane://c/d"], 4, "Error: read takes one reference, got 2\n"),
            (["read", "--bogus", "vestrane://a/b"], 4, "Unknown flag: --bogus\n"),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), code, out="", err=err)
        self.assertTrue(self.run_cli("read").err.startswith("Usage: vestrane read <reference> [flags]\n"))
        self.assertRun(self.run_cli(*self.denying(), "read", DB_PASSWORD), 1, out="")

    def test_output_files_are_private_and_not_replaced_unless_forced(self):
        out = os.path.join(self.tmp, "out")
        for args in (["read", DB_PASSWORD, "-o", out], ["inject", "-o", out]):
            with self.subTest(command=args[0]):
                stdin = ("pw={{ " + DB_PASSWORD + " }}").encode()
                want = PG if args[0] == "read" else "pw=" + PG
                self.assertRun(self.run_cli(*args, input=stdin), 0, out="", err="")
                with open(out) as f:
                    self.assertEqual(f.read(), want)
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
                before = len(self.asked())
                self.assertRun(self.run_cli(*args, input=stdin), 4, out="",
                               err=f"Error: write {out}: file exists (use --force to replace it)\n")
                self.assertEqual(self.asked(), [], "asked before refusing")
                os.chmod(out, 0o644)
                self.assertRun(self.run_cli(*args, "--force", input=stdin), 0, out="", err="")
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o600)
                self.assertGreater(before, 0)
                os.remove(out)
        # A dangling link is an existing file: nothing is written through it.
        os.symlink(os.path.join(self.tmp, "elsewhere"), out)
        self.assertEqual(self.run_cli("read", DB_PASSWORD, "-o", out).code, 4)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "elsewhere")))

    # ---- run -----------------------------------------------------------------

    def test_run_passes_variables_arguments_and_status(self):
        env_file = os.path.join(self.tmp, "app.env")
        with open(env_file, "w") as f:
            f.write("# deploy settings\n\n  PLAIN=as written {{ x }}\nFROM_FILE=vestrane://id:id-odd/k%2F1\r\n"
                    "OVERRIDDEN=vestrane://Nobody/x\n")
        run = self.run_cli("run", "--env-file", env_file, "--env", "OVERRIDDEN=vestrane://id:id-api/key",
                           "--env", "PW=" + DB_PASSWORD, "--", *SHOW, "a b", "--json",
                           env={"SHOW_VARS": "PW FROM_FILE PLAIN OVERRIDDEN FROM_ENV KEPT",
                                "FROM_ENV": "vestrane://Production DB/username", "KEPT": "vestrane:not-a-ref",
                                "EXIT_WITH": "42"})
        self.assertRun(run, 42, err="", out=(
            f"PW={PG}\nFROM_FILE=odd-value\nPLAIN=as written {{{{ x }}}}\nOVERRIDDEN=api-key-1234\n"
            "FROM_ENV=admin\nKEPT=vestrane:not-a-ref\narg=a b\narg=--json\n"))
        # Each secret once, in order of first mention; the overridden
        # reference is never asked for.
        self.assertEqual(self.asked(), [
            ("get", "Production DB", 'Look up "Production DB" to run "python3"'),
            ("blobs", "id-db", ["username", "password"], 'Run "python3" with "username" and "password" of '
                                                         '"Production DB"'),
            ("blobs", "id-odd", ["k/1"], 'Run "python3" with "k/1" of secret ID "id-odd"'),
            ("blobs", "id-api", ["key"], 'Run "python3" with "key" of secret ID "id-api"'),
        ])

    def test_run_hands_every_word_after_the_program_on(self):
        cases = [
            (["--", *SHOW, "--json", "--socket-path", "/nowhere", "--backend", "http://127.0.0.1:9", "--", "-h"],
             ["--json", "--socket-path", "/nowhere", "--backend", "http://127.0.0.1:9", "--", "-h"]),
            ([*SHOW, "--name", "x", "--env", "Y=z", "--mask"], ["--name", "x", "--env", "Y=z", "--mask"]),
            (["--", "--", "--help"], None),
        ]
        for args, want in cases:
            with self.subTest(args=args):
                run = self.run_cli("--json", "run", "--env", "PW=" + DB_PASSWORD, *args, env={"SHOW_VARS": "PW"})
                if want is None:  # the program is "--"
                    self.assertRun(run, 127, out="", err='Error: start "--": not found in PATH\n')
                    continue
                self.assertRun(run, 0, err="", out=f"PW={PG}\n" + "".join(f"arg={a}\n" for a in want))

    def test_run_global_flags_before_the_program_count(self):
        missing = os.path.join(self.tmp, "no.sock")
        run = self.run_cli("run", "--socket-path", missing, "--env", "PW=" + DB_PASSWORD, "true")
        self.assertEqual((run.code, run.out), (3, ""), run)
        self.assertIn(missing, run.err)

    def test_run_usage_errors(self):
        env_file = os.path.join(self.tmp, "bad.env")
        with open(env_file, "w") as f:
            f.write("OK=1\nexport X\n")
        cases = [
            (["run"], "Error: no program to run; usage: vestrane run [flags] -- <program> [args...]\n"),
            (["run", "--env", "X=" + DB_PASSWORD], None),
            (["run", "--bogus", "true"], "Unknown flag: --bogus\n"),
            (["run", "--env", "NOEQUALS", "true"], 'Error: --env #1: want NAME=REF, and there is no "="\n'),
            (["run", "--env", "A=" + DB_PASSWORD, "--env", "=vestrane://a/b", "true"],
             "Error: --env #2: the name is not valid (a name is a letter or _, then letters, digits or _)\n"),
            (["run", "--env-file", env_file, "true"], f"Error: {env_file} line 2: want NAME=VALUE\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 4, out="", err=err)
        self.assertRun(self.run_cli("run", "--env", "B=vestrane://id:id-api/nul", "true"), 4, out="",
                       err="Error: B: the value holds a NUL byte, which no environment can carry\n")
        self.asked()
        self.assertRun(self.run_cli("run", "true", env={"DB": "vestrane://Production DB"}), 4, out="",
                       err='Error: environment variable DB: invalid secret reference "vestrane://Production DB": '
                           'missing field (want vestrane://SECRET/FIELD)\n')
        self.assertEqual(self.asked(), [])

    def test_run_not_found_and_not_executable(self):
        script = os.path.join(self.tmp, "script")
        with open(script, "w") as f:
            f.write("#!/bin/sh\necho hi\n")
        os.chmod(script, 0o644)
        cases = [
            (["no-such-program-here"], 127, 'Error: start "no-such-program-here": not found in PATH\n'),
            ([os.path.join(self.tmp, "missing")], 127,
             f'Error: start "{self.tmp}/missing": no such file or directory\n'),
            ([script], 126, f'Error: start "{script}": permission denied\n'),
            ([self.tmp], 126, f'Error: start "{self.tmp}": permission denied\n'),
        ]
        for mask in ([], ["--mask"]):
            for program, code, err in cases:
                with self.subTest(program=program, mask=mask):
                    self.assertRun(self.run_cli("run", *mask, "--env", "PW=" + DB_PASSWORD, "--", *program), code,
                                   out="", err=err)

    def test_nothing_starts_when_a_reference_fails(self):
        marker = os.path.join(self.tmp, "started")
        program = ["--", "sh", "-c", f"touch {marker}"]
        cases = [
            ([*self.denying(), "run", "--env", "PW=" + DB_PASSWORD, *program], 1),
            (["run", "--env", "OK=" + DB_PASSWORD, "--env", "NO=vestrane://Production DB/nope", *program], 2),
            (["run", "--env", "NO=vestrane://Nobody/x", *program], 2),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                run = self.run_cli(*args)
                self.assertEqual((run.code, run.out), (code, ""), run)
                self.assertFalse(os.path.exists(marker))

    def test_run_without_references_asks_nothing(self):
        before = self.handshakes()
        self.assertRun(self.run_cli("run", "--", "sh", "-c", "exit 5"), 5, out="", err="")
        self.assertEqual(self.asked(), [])
        self.assertEqual(self.handshakes(), before)

    def test_signals_reach_the_program(self):
        # Without --mask the program is this very process; with it, the
        # signal is passed on and we end as the program did.
        for mask, code in (([], -signal.SIGTERM), (["--mask"], -signal.SIGTERM)):
            with self.subTest(mask=mask):
                proc = subprocess.Popen([BIN, "run", *mask, "--env", "PW=" + DB_PASSWORD, "--", "sh", "-c",
                                         'echo ready; exec sleep 30'], env=self.env, cwd=self.tmp,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(proc.stdout.readline(), b"ready\n")
                proc.send_signal(signal.SIGTERM)
                self.assertEqual(proc.wait(30), code)
                self.assertEqual(proc.stderr.read(), b"")
                proc.stdout.close()
                proc.stderr.close()
        # A program that handles the signal decides the status itself.
        proc = subprocess.Popen([BIN, "run", "--mask", "--env", "PW=" + DB_PASSWORD, "--", "sh", "-c",
                                 'trap "echo got HUP; exit 9" HUP; echo ready; while :; do sleep 0.1; done'],
                                env=self.env, cwd=self.tmp, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.assertEqual(proc.stdout.readline(), b"ready\n")
        proc.send_signal(signal.SIGHUP)
        self.assertEqual(proc.wait(30), 9)
        self.assertEqual(proc.stdout.read(), b"got HUP\n")
        proc.stdout.close()

    # ---- run --mask ----------------------------------------------------------

    def test_mask_replaces_values_on_both_streams(self):
        # The first value straddles a 64 KiB boundary of one large write,
        # so it reaches vestrane split across reads.
        program = ("import os, sys\n"
                   "pw, key, pin = os.environ['PW'], os.environ['KEY'], os.environ['PIN']\n"
                   "os.write(1, b'x' * 65530 + pw.encode() + b'\\n')\n"
                   "os.write(1, pw[:5].encode()); os.write(1, pw[5:].encode() + b' ' + key.encode() + b'\\n')\n"
                   "os.write(2, ('err ' + key + ' pin=' + pin + ' ' + pw[:-1] + '\\n').encode())\n"
                   "sys.exit(3)\n")
        run = self.run_cli("run", "--mask", "--env", "PW=" + DB_PASSWORD, "--env", "KEY=vestrane://id:id-api/key",
                           "--env", "PIN=vestrane://Production DB/pin", "--", "python3", "-c", program)
        self.assertEqual(run.code, 3, run.err)
        self.assertEqual(run.out, "x" * 65530 + "<redacted:PW>\n<redacted:PW> <redacted:KEY>\n")
        self.assertEqual(run.err, "Warning: the value of PIN is shorter than 4 bytes and is not masked\n"
                                  "err <redacted:KEY> pin=123 " + PG[:-1] + "\n")

    def test_mask_passes_binary_output_and_a_closed_reader_on(self):
        program = "import sys; sys.stdout.buffer.write(bytes(range(256)) * 3)"
        proc = subprocess.run([BIN, "run", "--mask", "--env", "PW=" + DB_PASSWORD, "--", "python3", "-c", program],
                              env=self.env, cwd=self.tmp, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, bytes(range(256)) * 3, b""))
        # Our reader goes away: the program learns it as if it wrote to the
        # pipe itself, and ends.
        shell = (f"{BIN} run --mask --env PW={DB_PASSWORD} -- sh -c 'while echo y; do :; done; echo gone >&2' "
                 "| head -n 1")
        proc = subprocess.run(["sh", "-c", shell], env=self.env, cwd=self.tmp, capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(proc.stdout, b"y\n")

    # ---- inject --------------------------------------------------------------

    def test_inject_copies_everything_but_the_placeholders(self):
        template = ("# {{ .Values.name }} and {{}} stay\r\n"
                    "user={{vestrane://Production DB/username}} pass={{  " + DB_PASSWORD + "\t}}\r\n"
                    "odd='{{ vestrane://id:id-odd/k%2F1 }}'{{ vestrane://Production DB/password }}\n"
                    "\x00\xff tail {{ vestrane").encode("latin-1")
        want = ("# {{ .Values.name }} and {{}} stay\r\n"
                f"user=admin pass={PG}\r\n"
                f"odd='odd-value'{PG}\n"
                "\x00\xff tail {{ vestrane").encode("latin-1")
        proc = subprocess.run([BIN, "inject"], input=template, capture_output=True, env=self.env, cwd=self.tmp,
                              timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, want, b""))
        self.assertEqual(self.asked(), [
            ("get", "Production DB", 'Look up "Production DB" to fill a template'),
            ("blobs", "id-db", ["username", "password"],
             'Fill a template with "username" and "password" of "Production DB"'),
            ("blobs", "id-odd", ["k/1"], 'Fill a template with "k/1" of secret ID "id-odd"'),
        ])
        tmpl = os.path.join(self.tmp, "app.conf.tmpl")
        with open(tmpl, "wb") as f:
            f.write(template)
        proc = subprocess.run([BIN, "inject", "-i", tmpl, "--reason", "Render app.conf"], capture_output=True,
                              env=self.env, cwd=self.tmp, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, want, b""))
        self.assertEqual({a[-1] for a in self.asked()}, {"Render app.conf"})

    def test_inject_writes_nothing_on_failure(self):
        out = os.path.join(self.tmp, "out.conf")
        cases = [
            ([], "a={{ " + DB_PASSWORD + " }} b={{ vestrane://Production DB/nope }}", 2),
            ([], "a={{ " + DB_PASSWORD + " }}\n{{ vestrane:/typo/x }}", 4),
            (self.denying(), "a={{ " + DB_PASSWORD + " }}", 1),
            ([], None, 4),  # no such template file
        ]
        for flags, template, code in cases:
            with self.subTest(template=template):
                for target in ([], ["-o", out]):
                    source = ["-i", os.path.join(self.tmp, "missing.tmpl")] if template is None else []
                    run = self.run_cli(*flags, "inject", *source, *target, input=(template or "").encode())
                    self.assertEqual((run.code, run.out), (code, ""), run)
                    self.assertFalse(os.path.exists(out))

    def test_inject_without_references_asks_nothing(self):
        before = self.handshakes()
        self.assertRun(self.run_cli("inject", input=b"{{ plain }}\n"), 0, out="{{ plain }}\n", err="")
        self.assertEqual(self.asked(), [])
        self.assertEqual(self.handshakes(), before)

    # ---- the wait line -------------------------------------------------------

    def test_no_wait_line_off_a_terminal(self):
        peer = self.slow_peer()
        run = self.run_cli(*self.flags_for(peer), "read", DB_PASSWORD)
        self.assertRun(run, 0, out=PG, err="")


class LocalRefsTest(RefsTests, E2ETest):
    MODE = "local"

    def slow_peer(self):
        return self.start_peer("--pending", "2", name="slow")

    def flags_for(self, peer):
        return ["--socket-path", peer.socket]

    def test_one_handshake_for_all_references(self):
        self.run_cli("inject", input=("{{ vestrane://API/key }}{{ " + DB_PASSWORD + " }}{{ vestrane://API/ctl }}"
                                      "{{ vestrane://id:id-lit/token }}").encode())
        self.assertEqual(len(self.handshakes()), 2)  # connect's probe, then the run
        self.assertEqual([a[:3] if a[0] == "blobs" else a[:2] for a in self.asked()], [
            ("get", "API"), ("blobs", "id-api", ["key", "ctl"]), ("get", "Production DB"),
            ("blobs", "id-db", ["password"]), ("blobs", "id-lit", ["token"])])

    def test_wait_line_on_a_terminal(self):
        peer = self.slow_peer()
        code, out = self.tty("--socket-path", peer.socket, "read", DB_PASSWORD)
        self.assertEqual(code, 0)
        erase = b"\r\x1b[K"
        self.assertEqual(out, (erase + b'Waiting for approval: Look up "Production DB" to read "password"') * 2 +
                         erase + (erase + b'Waiting for approval: Read "password" of "Production DB"') * 2 + erase +
                         PG.encode() + b"\n")
        # A long reason is cut to the width of the terminal (80 when it does
        # not say), controls shown as escapes.
        code, out = self.tty("--socket-path", peer.socket, "read", "--reason", "x\x1b" * 40, "-n",
                             "vestrane://id:id-db/password")
        line = (b"Waiting for approval: " + b"x\\x1b" * 40)[:78] + "\u2026".encode()
        self.assertEqual((code, out), (0, (erase + line) * 2 + erase + PG.encode()))

    def test_caller_name_and_socket_from_global_flags_before_the_program(self):
        self.run_cli("--name", "first", "run", "--name", "deploy-tool", "--env", "PW=" + DB_PASSWORD, "--", "true",
                     "--name", "not-this")
        self.assertEqual(self.handshakes()[-1]["caller"]["name"], "deploy-tool")


class RemoteRefsTest(RefsTests, E2ETest):
    MODE = "remote"

    def slow_peer(self):
        return self.start_relay("--policy", "approve-after:1", vault=self.vault, name="slow")

    def flags_for(self, peer):
        return ["--backend", peer.url]

    def test_one_filing_per_request(self):
        self.run_cli("inject", input=("{{ vestrane://API/key }}{{ " + DB_PASSWORD + " }}{{ vestrane://API/ctl }}"
                                      "{{ vestrane://id:id-lit/token }}").encode())
        self.assertEqual([a[:3] if a[0] == "blobs" else a[:2] for a in self.asked()], [
            ("get", "API"), ("blobs", "id-api", ["key", "ctl"]), ("get", "Production DB"),
            ("blobs", "id-db", ["password"]), ("blobs", "id-lit", ["token"])])
        keys = [json.loads(r["body"])["cli_public_key"] for r in self.peer.requests() if r["method"] == "POST"]
        self.assertEqual(len(set(keys)), len(keys))

    def test_wait_line_on_a_terminal(self):
        peer = self.slow_peer()
        code, out = self.tty("--backend", peer.url, "read", "vestrane://id:id-db/password")
        self.assertEqual(code, 0, out)
        m = re.fullmatch(rb'\r\x1b\[KWaiting for approval \((\d+)m(\d+)s left\): Read "password" of secret ID '
                         rb'"id-db"\r\x1b\[K' + PG.encode() + b"\n", out)
        self.assertIsNotNone(m, out)
        self.assertGreaterEqual(int(m[1]) * 60 + int(m[2]), 60)
        self.assertLessEqual(int(m[1]) * 60 + int(m[2]), 120)

    def test_inject_from_standard_input_is_read_once(self):
        # The run is handed to the relay helper before the template is read.
        run = self.run_cli("inject", input=("a={{ " + DB_PASSWORD + " }}\n").encode())
        self.assertRun(run, 0, out=f"a={PG}\n", err="")


if __name__ == "__main__":
    unittest.main()
