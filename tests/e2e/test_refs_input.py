"""What read, run and inject take in: their flags, env files, templates with
filters, --env-from, fields named by label and the fields command, against
the mock app (local mode) and the mock relay (remote mode). Every test of
InputTests runs in both modes."""

import json
import os
import subprocess
import unittest

from harness import BIN, E2ETest
from test_refs import SHOW, RefsTests

# A PostgreSQL-style secret: plain host, port and user beside a sensitive
# password.
PG_PASSWORD = "pg-Pa$$w0rd"
TRICKY = "a\"b'c$d\\e\nf\tg \u00e9"
VAULT = {
    "server_version": "1.0",
    "secrets": [
        {"id": "id-pg", "name": "Local PG", "provider": "postgres", "fields": [
            {"key": "host", "label": "Host", "type": "text", "value": "db.internal"},
            {"key": "port", "label": "Port", "type": "text", "value": "5433"},
            {"key": "user", "label": "User", "type": "text", "value": "app"},
            {"key": "password", "label": "Password", "type": "password", "sensitive_value": PG_PASSWORD},
        ]},
        {"id": "id-api", "name": "Local API", "fields": [
            {"key": "token", "label": "Bearer token", "type": "password", "sensitive_value": "tok_1234ffee"},
            {"key": "user", "label": "User", "type": "text", "value": "bot"},
            {"key": "tricky", "label": "Tricky", "type": "password", "sensitive_value": TRICKY},
        ]},
        {"id": "id-odd", "name": "odd/name|x", "fields": [
            {"key": "k 1", "label": "K one", "type": "password", "sensitive_value": "odd-value"},
        ]},
        {"id": "id-twins", "name": "Twins", "fields": [
            {"key": "a", "label": "Token", "type": "password", "sensitive_value": "ta"},
            {"key": "b", "label": "token", "type": "password", "sensitive_value": "tb"},
        ]},
        {"id": "id-clash", "name": "Clash", "fields": [
            {"key": "db-host", "label": "A", "type": "text", "value": "a"},
            {"key": "db_host", "label": "B", "type": "text", "value": "b"},
        ]},
        {"id": "id-digits", "name": "Digits", "fields": [
            {"key": "2fa", "label": "2FA", "type": "password", "sensitive_value": "otp-seed"},
        ]},
    ],
}
PG = "vestrane://Local PG"
PW = "vestrane://Local PG/password"
NAME_RULE = "the name is not valid (a name is a letter or _, then letters, digits or _)"


class InputTests:
    """The cases, mixed into one class per mode below."""

    MODE = None
    # The peers and what they were asked, as the other reference tests have them.
    start_peer = RefsTests.start_peer
    connect_peer = RefsTests.connect_peer
    asked = RefsTests.asked

    def setUp(self):
        super().setUp()
        self.register_agent()
        self.vault = os.path.join(self.tmp, "vault.json")
        with open(self.vault, "w", encoding="utf-8") as f:
            json.dump(VAULT, f)
        self.peer = self.start_peer()
        self.connect_peer(self.peer)
        self.mark = 0
        self.asked()

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def show(self, *args, show_vars, env=None):
        return self.run_cli("run", *args, "--", *SHOW, env={"SHOW_VARS": show_vars, **(env or {})})

    # ---- flags ---------------------------------------------------------------

    def test_value_flags_given_last_or_empty_are_usage_errors(self):
        tmpl = self.write("t.tmpl", "pw={{ " + PW + " }}\n")
        cases = [
            (["read", PW, "-o"], "Error: -o needs a value\n"),
            (["read", PW, "-o", ""], "Error: -o was given an empty file name\n"),
            (["read", PW, "--reason"], "Error: --reason needs a value\n"),
            (["read", "-o=out.txt", PW], "Unknown flag: -o=out.txt\n"),
            (["inject", "-i", tmpl, "-o"], "Error: -o needs a value\n"),
            (["inject", "-i", tmpl, "-o", ""], "Error: -o was given an empty file name\n"),
            (["inject", "-i", ""], "Error: -i was given an empty file name\n"),
            (["inject", "-i"], "Error: -i needs a value\n"),
            (["run", "--env-file", "", "--", "true"], "Error: --env-file was given an empty file name\n"),
            (["run", "--env-file="], "Error: --env-file was given an empty file name\n"),
            (["run", "--env", "PW=" + PW, "--env"], "Error: --env needs a value\n"),
            (["run", "--env-from"], "Error: --env-from needs a value\n"),
            (["run", "--reason"], "Error: --reason needs a value\n"),
            (["fields", "Local PG", "--reason"], "Error: --reason needs a value\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args, input=b"{{ " + PW.encode() + b" }}"), 4, out="", err=err)
        self.assertEqual(self.asked(), [])
        self.assertEqual(os.listdir(self.tmp).count("out.txt"), 0)

    def test_global_value_flags_given_last_still_count_as_absent(self):
        self.assertRun(self.run_cli("read", PW, "--agent-name"), 0, out=PG_PASSWORD, err="")

    def test_long_flags_take_inline_values(self):
        env_file = self.write("pg.env", "PGHOST=elsewhere\n")
        run = self.run_cli("read", "--reason=Rotate the key", "--", "vestrane://Local API/token")
        self.assertRun(run, 0, out="tok_1234ffee", err="")
        self.assertEqual({a[-1] for a in self.asked()}, {"Rotate the key"})
        # An empty reason is no reason: the built ones are sent.
        self.assertRun(self.run_cli("read", "--reason=", PW), 0, out=PG_PASSWORD)
        self.assertEqual([a[-1] for a in self.asked()],
                         ['Look up "Local PG" to read "password"', 'Read "password" of "Local PG"'])
        run = self.show("--env-from=PG=" + PG, "--env-file=" + env_file, "--env=TOKEN=vestrane://Local API/token",
                        "--reason=Migrate", show_vars="PGHOST PGPASSWORD TOKEN")
        self.assertRun(run, 0, err="", out=f"PGHOST=elsewhere\nPGPASSWORD={PG_PASSWORD}\nTOKEN=tok_1234ffee\n")
        self.assertEqual({a[-1] for a in self.asked()}, {"Migrate"})

    def test_messages_never_repeat_what_may_be_a_value(self):
        files = {
            "alone.env": "A=1\nhunter2\n",
            "open.env": "A=1\n\nPW=\"hunter2\nB=2\n",
            "after.env": "PW='hunter2' hunter3\n",
            "name.env": "export 1PW=hunter2\n",
        }
        paths = {name: self.write(name, text) for name, text in files.items()}
        cases = [
            (["run", "--env", "PW=hunter2", "--", "true"],
             'Error: --env #1: want NAME=REF, and what follows "=" is no vestrane:// reference\n'),
            (["run", "--env", "A=" + PW, "--env", "hunter2", "--", "true"],
             'Error: --env #2: want NAME=REF, and there is no "="\n'),
            # A token with "=" in it would otherwise show its first part as the name.
            (["run", "--env", "hunter2+x/y==", "--", "true"], f"Error: --env #1: {NAME_RULE}\n"),
            (["read", "hunter2"],
             "Error: invalid secret reference: it does not begin with vestrane:// (want vestrane://SECRET/FIELD)\n"),
            (["run", "--env-from", "hunter2", "--", "true"], "Error: --env-from #1: invalid secret reference: it "
                                                             "does not begin with vestrane:// (want vestrane://SECRET)\n"),
            (["run", "--env-file", paths["alone.env"], "true"], f"Error: {paths['alone.env']} line 2: want NAME=VALUE\n"),
            (["run", "--env-file", paths["open.env"], "true"],
             f"Error: {paths['open.env']} line 3: the quoted value is not closed\n"),
            (["run", "--env-file", paths["after.env"], "true"],
             f"Error: {paths['after.env']} line 1: text after the closing quote\n"),
            (["run", "--env-file", paths["name.env"], "true"], f"Error: {paths['name.env']} line 1: {NAME_RULE}\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 4, out="", err=err)
        self.assertEqual(self.asked(), [])

    # ---- env files -----------------------------------------------------------

    def test_env_files_as_people_write_them(self):
        env_file = self.write("app.env", (
            "\ufeff# written by hand\r\n"
            "export PGPASSWORD=\"vestrane://Local PG/password\"   # the reference, quoted\r\n"
            "PGUSER='vestrane://Local PG/user'\n"
            "PGHOST = db.internal # inline comment\n"
            "HASH=v#1\n"
            "LITERAL='$HOME ${HOME} \\n'\n"
            "DOLLAR=\"$HOME\\tx\"\n"
            "MULTI=\"line one\n"
            "line \\\"two\\\"\"\n"
            "EMPTY=\n").encode())
        run = self.show("--env-file", env_file, show_vars="PGPASSWORD PGUSER PGHOST HASH LITERAL DOLLAR MULTI EMPTY")
        self.assertRun(run, 0, err="", out=(
            f"PGPASSWORD={PG_PASSWORD}\nPGUSER=app\nPGHOST=db.internal\nHASH=v#1\nLITERAL=$HOME ${{HOME}} \\n\n"
            "DOLLAR=$HOME\tx\nMULTI=line one\nline \"two\"\nEMPTY=\n"))
        self.assertEqual([a[:2] if a[0] == "get" else a[:3] for a in self.asked()],
                         [("get", "Local PG"), ("blobs", "id-pg", ["password", "user"])])

    def test_large_inputs_are_refused_before_the_app_is_asked(self):
        cases = [
            (["run", "--env-file", "/dev/zero", "--", "true"], "Error: /dev/zero is larger than 1 MiB\n"),
            (["inject", "-i", "/dev/zero"], "Error: /dev/zero is larger than 16 MiB\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args, timeout=20), 4, out="", err=err)
        line = b"# " + b"x" * 1021 + b"\n"
        just = self.write("just.env", b"PW=" + PW.encode() + b"\n" + line * 1023 + b"#" * (1024 - 5 - len(PW)) + b"\n")
        self.assertEqual(os.path.getsize(just), 1 << 20)
        self.assertRun(self.run_cli("run", "--env-file", just, "--", "true"), 0, out="", err="")
        over = self.write("over.env", b"PW=" + PW.encode() + b"\n" + line * 1024)
        self.assertRun(self.run_cli("run", "--env-file", over, "--", "true"), 4, out="",
                       err=f"Error: {over} is larger than 1 MiB\n")
        self.assertEqual([a[0] for a in self.asked()], ["get", "blobs"])  # the run of the file that fits

    def test_inputs_that_cannot_be_read_are_named_before_the_app_is_asked(self):
        missing = os.path.join(self.tmp, "missing")
        cases = [
            (["run", "--env-file", missing + ".env", "--", "true"],
             f"Error: open {missing}.env: No such file or directory\n"),
            (["inject", "-i", missing + ".tmpl"], f"Error: open {missing}.tmpl: No such file or directory\n"),
            (["run", "--env-file", self.tmp, "--", "true"], f"Error: read {self.tmp}: Is a directory\n"),
            (["inject", "-i", self.tmp], f"Error: read {self.tmp}: Is a directory\n"),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 4, out="", err=err)
        self.assertEqual(self.asked(), [])

    # ---- fields by label, and the fields command -----------------------------

    def test_fields_named_by_their_labels(self):
        cases = [
            ("vestrane://Local API/Bearer token", 0, "tok_1234ffee", ""),
            ("vestrane://Local API/bearer TOKEN", 0, "tok_1234ffee", ""),
            ("vestrane://Local PG/PORT", 0, "5433", ""),
            ("vestrane://Twins/token", 0, "tb", ""),
            ("vestrane://id:id-api/user", 0, "bot", ""),
            ("vestrane://id:id-api/Bearer token", 0, "tok_1234ffee", ""),
            ("vestrane://Twins/TOKEN", 2, "",
             'Error: several fields of secret "Twins" have the label "TOKEN"; its fields: a (Token), b (token)\n'),
            ("vestrane://Local API/nope", 2, "", 'Error: field "nope" not found in secret "Local API"; its fields: '
                                                 'token (Bearer token), user (User), tricky (Tricky)\n'),
        ]
        for ref, code, out, err in cases:
            with self.subTest(ref=ref):
                self.assertRun(self.run_cli("read", ref), code, out=out, err=err)
        # By ID, step 1 is asked for only once a name proves to be no key.
        self.asked()
        self.run_cli("read", "vestrane://id:id-api/Bearer token")
        self.assertEqual([a[:3] for a in self.asked()], [
            ("blobs", "id-api", ["Bearer token"]),
            ("get", "id:id-api", 'Look up secret ID "id-api" to read "Bearer token"'),
            ("blobs", "id-api", ["token"])])

    def test_fields_lists_references_sensitivity_and_labels(self):
        self.assertRun(self.run_cli("fields", "Local PG"), 0, err="", out=(
            "vestrane://Local%20PG/host      plain      Host\n"
            "vestrane://Local%20PG/port      plain      Port\n"
            "vestrane://Local%20PG/user      plain      User\n"
            "vestrane://Local%20PG/password  sensitive  Password\n"))
        self.assertEqual(self.asked(), [("get", "Local PG", 'List the fields of "Local PG"')])
        cases = [
            (["fields", "odd/name|x"], "vestrane://odd%2Fname%7Cx/k%201  sensitive  K one\n"),
            (["fields", "--", "vestrane://odd%2Fname%7Cx"], "vestrane://odd%2Fname%7Cx/k%201  sensitive  K one\n"),
            (["fields", "id:id-odd", "--reason=Look"], "vestrane://id:id-odd/k%201  sensitive  K one\n"),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 0, out=out, err="")
        self.assertEqual([a[1:] for a in self.asked()], [
            ("odd/name|x", 'List the fields of "odd/name|x"'), ("odd/name|x", 'List the fields of "odd/name|x"'),
            ("id:id-odd", "Look")])
        run = self.run_cli("--json", "fields", "Local API")
        self.assertEqual((run.code, run.err), (0, ""))
        self.assertEqual(json.loads(run.out), [
            {"reference": "vestrane://Local%20API/token", "key": "token", "label": "Bearer token", "sensitive": True},
            {"reference": "vestrane://Local%20API/user", "key": "user", "label": "User", "sensitive": False},
            {"reference": "vestrane://Local%20API/tricky", "key": "tricky", "label": "Tricky", "sensitive": True},
        ])
        # Each reference works as it stands, in a template too.
        refs = [line.split()[0] for line in self.run_cli("fields", "odd/name|x").out.splitlines()]
        self.assertRun(self.run_cli("inject", input=("v={{ " + refs[0] + " }}").encode()), 0, out="v=odd-value")

    def test_fields_failures(self):
        cases = [
            (["fields", "Nobody"], 2, 'Error [not_found]: secret "Nobody" not found\n'),
            (["fields", "a", "b"], 4, "Error: fields takes one secret, got 2\n"),
            (["fields", "id:"], 4, 'Error: empty secret ID after "id:"\n'),
            (["fields", "vestrane://Local PG/password"], 4, 'Error: invalid secret reference '
             '"vestrane://Local PG/password": a whole secret has no field (want vestrane://SECRET; write a / '
             'inside a name as %2F)\n'),
        ]
        for args, code, err in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), code, out="", err=err)
        run = self.run_cli("fields")
        self.assertEqual((run.code, run.out), (4, ""))
        self.assertTrue(run.err.startswith("Usage: vestrane fields <secret> [flags]\n"))

    # ---- templates -----------------------------------------------------------

    def test_template_filters_write_values_for_their_files(self):
        tricky = "vestrane://Local API/tricky"
        template = ("json: {{ " + tricky + " | json }}\n"
                    "shell: {{" + tricky + "|shell}}\n"
                    "b64: {{ " + tricky + " | base64 }}\n"
                    "url: postgres://app:{{ " + PW + " | urlencode }}@db/app\n"
                    "chain: {{ " + tricky + " | base64 | json }}\n"
                    "raw: {{ vestrane://odd%2Fname%7Cx/k 1 }}\n")
        run = self.run_cli("inject", input=template.encode())
        self.assertEqual((run.code, run.err), (0, ""), run)
        lines = run.out.split("\n")
        self.assertEqual(json.loads(lines[0][len("json: "):]), TRICKY)
        self.assertEqual(lines[0], "json: \"a\\\"b'c$d\\\\e\\nf\\tg \u00e9\"")
        shell_word = run.out.split("shell: ", 1)[1].split("\nb64: ", 1)[0]
        self.assertEqual(shell_word, "'a\"b'\\''c$d\\e\nf\tg \u00e9'")
        echoed = subprocess.run(["sh", "-c", "printf %s " + shell_word], capture_output=True, timeout=30)
        self.assertEqual(echoed.stdout.decode(), TRICKY)
        self.assertIn("\nb64: YSJiJ2MkZFxlCmYJZyDDqQ==\n", run.out)
        self.assertIn("\nurl: postgres://app:pg-Pa%24%24w0rd@db/app\n", run.out)
        self.assertIn('\nchain: "YSJiJ2MkZFxlCmYJZyDDqQ=="\n', run.out)
        self.assertTrue(run.out.endswith("\nraw: odd-value\n"))
        # Each secret once, whatever the filters.
        self.assertEqual([a[:3] if a[0] == "blobs" else a[:2] for a in self.asked()], [
            ("get", "Local API"), ("blobs", "id-api", ["tricky"]), ("get", "Local PG"),
            ("blobs", "id-pg", ["password"]), ("get", "odd/name|x"), ("blobs", "id-odd", ["k 1"])])

    def test_template_errors_name_the_line_and_ask_nothing(self):
        known = " (known filters: json, shell, base64, urlencode)"
        not_closed = "the placeholder is not closed (want }} after the reference on the same line)"
        cases = [
            ("a\n{{ " + PW + " | yaml }}\n", "line 2: unknown filter \"yaml\"" + known),
            ("{{ " + PW + " | }}", "line 1: a filter name is missing after \"|\"" + known),
            ("a\nb\npw={{ " + PW + " }\n", "line 3: " + not_closed),
            ("pw={{ " + PW, "line 1: " + not_closed),
            ("{{ " + PW + " } and {{ " + PW + " }}", "line 1: " + not_closed),
        ]
        for template, err in cases:
            with self.subTest(template=template):
                self.assertRun(self.run_cli("inject", input=template.encode()), 4, out="",
                               err="Error: standard input: " + err + "\n")
                path = self.write("t.tmpl", template)
                self.assertRun(self.run_cli("inject", "-i", path, "-o", os.path.join(self.tmp, "out")), 4, out="",
                               err=f"Error: {path}: " + err + "\n")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "out")))
        self.assertEqual(self.asked(), [])

    def test_a_template_keeps_its_byte_order_mark(self):
        run = self.run_cli("inject", input=("\ufeffpw={{ " + PW + " }}\n").encode())
        self.assertRun(run, 0, out=f"\ufeffpw={PG_PASSWORD}\n", err="")

    # ---- --env-from ----------------------------------------------------------

    def test_env_from_sets_one_variable_per_field(self):
        run = self.show("--env-from", "PG=" + PG, show_vars="PGHOST PGPORT PGUSER PGPASSWORD")
        self.assertRun(run, 0, err="", out=f"PGHOST=db.internal\nPGPORT=5433\nPGUSER=app\nPGPASSWORD={PG_PASSWORD}\n")
        # One step 1 and one values request for the secret.
        self.assertEqual(self.asked(), [
            ("get", "Local PG", 'Look up "Local PG" to run "python3"'),
            ("blobs", "id-pg", ["host", "port", "user", "password"],
             'Run "python3" with "host", "port", "user" and "password" of "Local PG"')])
        # This environment gives way to it; env files and --env override it,
        # and what they override is not asked for.
        env_file = self.write("pg.env", "PGHOST=localhost\n")
        run = self.show("--env-from", "PG=" + PG, "--env-file", env_file, "--env", "PGPASSWORD=vestrane://Local API/token",
                        "--env", "TOKEN=vestrane://Local PG/Password", show_vars="PGHOST PGPORT PGPASSWORD TOKEN",
                        env={"PGPORT": "1"})
        self.assertRun(run, 0, err="", out=f"PGHOST=localhost\nPGPORT=5433\nPGPASSWORD=tok_1234ffee\n"
                                           f"TOKEN={PG_PASSWORD}\n")
        self.assertEqual([a[:3] if a[0] == "blobs" else a[:2] for a in self.asked()], [
            ("get", "Local PG"), ("blobs", "id-pg", ["port", "user", "password"]), ("get", "Local API"),
            ("blobs", "id-api", ["token"])])
        # By ID, and without a prefix.
        run = self.show("--env-from", "vestrane://id:id-api", show_vars="TOKEN USER")
        self.assertRun(run, 0, err="", out="TOKEN=tok_1234ffee\nUSER=bot\n")
        self.assertEqual([a[:3] for a in self.asked()], [
            ("get", "id:id-api", 'Look up secret ID "id-api" to run "python3"'),
            ("blobs", "id-api", ["token", "user", "tricky"])])

    def test_env_from_names_are_checked_before_any_value_is_asked_for(self):
        cases = [
            (["--env-from", "vestrane://Clash"], 'Error: --env-from #1 (secret "Clash"): fields "db-host" and '
                                                 '"db_host" both give the name DB_HOST\n', ["get"]),
            (["--env-from", "vestrane://Digits"], 'Error: --env-from #1 (secret "Digits"), field "2fa" as 2FA: '
                                                  f"{NAME_RULE}\n", ["get"]),
            (["--env-from", "vestrane://Local API", "--env-from", "vestrane://id:id-api"],
             'Error: --env-from #2 (secret "id:id-api"): field "token" gives the name TOKEN, as field "token" of '
             '--env-from #1 does\n', ["get", "get"]),
            (["--env-from", "1=" + PG], "Error: --env-from #1: PREFIX does not begin a valid name (a name is a "
                                        "letter or _, then letters, digits or _)\n", []),
            (["--env-from", PW], 'Error: --env-from #1: invalid secret reference "vestrane://Local PG/password": a '
                                 'whole secret has no field (want vestrane://SECRET; write a / inside a name as '
                                 '%2F)\n', []),
        ]
        for args, err, asked in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli("run", *args, "--", "true"), 4, out="", err=err)
                self.assertEqual([a[0] for a in self.asked()], asked)
        self.assertRun(self.show("--env-from", "X_=vestrane://Digits", show_vars="X_2FA"), 0, out="X_2FA=otp-seed\n",
                       err="")

    def test_postgres_style_masks_only_the_password(self):
        program = ["sh", "-c", 'echo "$PGUSER@$PGHOST:$PGPORT $PGPASSWORD"']
        env_file = self.write("pg.env", "export PGHOST=db.internal\nPGPORT=5433\nPGUSER='vestrane://Local PG/user'\n"
                                        'export PGPASSWORD="vestrane://Local PG/password"\n')
        for args in (["--env-from", "PG=" + PG], ["--env-file", env_file]):
            with self.subTest(args=args):
                run = self.run_cli("run", "--mask", *args, "--", *program)
                self.assertRun(run, 0, out="app@db.internal:5433 <redacted:PGPASSWORD>\n", err="")
                self.assertEqual(self.asked()[0][:2], ("get", "Local PG"))


class LocalInputTest(InputTests, E2ETest):
    MODE = "local"


class RemoteInputTest(InputTests, E2ETest):
    MODE = "remote"


if __name__ == "__main__":
    unittest.main()
