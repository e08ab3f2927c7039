"""Local mode against the mock desktop app: every command's main paths,
failures and exit codes, and the exact frames the app receives."""

import json
import os
import re
import stat
import unittest

from harness import AGENT_FLAGS, E2ETest

VAULT = os.path.join(os.path.dirname(__file__), "fixtures", "vault.json")
MASK = "\u2022" * 8

LISTING = """[1] GitHub Token
    Provider: github
    ID:       id-github
    Tags:     dev, ci
    Access Token: {mask}
    Login: octo

[2] OpenAI API Key
    Provider: openai
    ID:       id-openai
    Tags:     dev
    API Key: sk-\u2026ker

[3] Production DB
    Provider: postgres
    ID:       id-db
    Username: admin
    Password: {mask}
    Note: \u2014

[4] Payments API Key
    Provider: stripe
    ID:       id-api-1
    API Key: {mask}

[5] Quote <b> & "Friends"
    Provider: misc
    ID:       id-html
    Tags:     x<y
""".format(mask=MASK)

NO_AGENT = ("Error: agent identity not configured; run `vestrane connect local --agent-name \"Your Agent\" "
            "--agent-description \"What it does\"`\n")


def strip_ids(frame):
    return re.sub(r'"request_id":"[0-9a-f]{16}"', '"request_id":"ID"', frame)


class LocalTest(E2ETest):
    def setUp(self):
        super().setUp()
        self.app = self.start_app(vault=VAULT)
        self.connect_local(self.app)

    def data_frames(self, app=None):
        return [strip_ids(f) for f in (app or self.app).frames() if '"type":"handshake"' not in f]

    # ---- list and search ---------------------------------------------------

    def test_list_prints_every_secret_with_total_footer(self):
        self.assertRun(self.run_cli("list"), 0, out=LISTING, err="\nTotal: 5\n")
        self.assertEqual(self.data_frames()[-1],
                         '{"type":"list_secrets","request_id":"ID","reason":"Browse vault items"}')

    def test_list_window_and_filters(self):
        cases = [
            (["--limit", "2", "--offset", "1"], "\nShowing 2\u20133 of 5 (page 1/3)\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse vault items",'
             '"pagination":{"offset":1,"limit":2}}'),
            (["--provider", "github", "--tags", "dev,ci"], "\nTotal: 1\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse github items",'
             '"filter":{"provider":"github","tags":["dev","ci"]}}'),
            (["--tags", "dev"], "\nTotal: 2\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse items tagged dev","filter":{"tags":["dev"]}}'),
            (["--limit", "abc", "--offset", "-3"], "\nTotal: 5\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse vault items"}'),
            (["--limit", "0", "--offset", "-3", "--limit", "10"], "\nTotal: 5\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse vault items",'
             '"pagination":{"offset":-3,"limit":10}}'),
            (["--limit"], "\nTotal: 5\n",
             '{"type":"list_secrets","request_id":"ID","reason":"Browse vault items"}'),
        ]
        for args, footer, frame in cases:
            with self.subTest(args=args):
                run = self.run_cli("list", *args)
                self.assertEqual(run.code, 0, repr(run))
                self.assertEqual(run.err, footer)
                self.assertEqual(self.data_frames()[-1], frame)

    def test_list_rejects_words_and_unknown_flags(self):
        for word in ["foo", "--page", "-x", "--limit=3"]:
            with self.subTest(word=word):
                self.assertRun(self.run_cli("list", word), 4, out="", err=f"Unknown flag: {word}\n")

    def test_list_json_is_the_whole_result(self):
        run = self.run_cli("--json", "list", "--provider", "misc")
        self.assertRun(run, 0, err="")
        self.assertTrue(run.out.endswith("}\n") and not run.out.endswith("\n\n"))
        doc = json.loads(run.out)
        self.assertEqual(list(doc), ["type", "request_id", "status", "secrets", "total"])
        self.assertEqual(doc["secrets"][0]["name"], 'Quote <b> & "Friends"')
        self.assertIn('"name": "Quote \\u003cb\\u003e \\u0026 \\"Friends\\""', run.out)
        self.assertIn('  "type": "list_secrets_result",\n', run.out)

    def test_empty_listing(self):
        self.assertRun(self.run_cli("list", "--provider", "nobody"), 0, out="No secrets found.\n", err="")

    def test_search_paging(self):
        cases = [
            (["api", "key"], "\nTotal: 2\n",
             '"reason":"Search vault items for \\"api key\\"","filter":{"search":"api key"},'
             '"pagination":{"limit":5}}'),
            (["a", "--page", "2", "--limit", "2"], None,
             '"filter":{"search":"a"},"pagination":{"offset":2,"limit":2}}'),
            (["a", "--limit", "0"], "\nTotal: 2\n", '"filter":{"search":"a"}}'),
            (["a", "--limit", "0", "--page", "1"], None, '"filter":{"search":"a"},"pagination":{"limit":5}}'),
            (["a", "--page", "two"], None, '"filter":{"search":"a"},"pagination":{"limit":5}}'),
            (["a", "--page", "-4"], None, '"filter":{"search":"a"},"pagination":{"limit":5}}'),
        ]
        for args, footer, tail in cases:
            with self.subTest(args=args):
                run = self.run_cli("search", *args)
                self.assertEqual(run.code, 0, repr(run))
                if footer is not None:
                    self.assertEqual(run.err, footer)
                self.assertTrue(self.data_frames()[-1].endswith(tail), self.data_frames()[-1])

    def test_search_numbering_follows_the_page(self):
        run = self.run_cli("search", "e", "--page", "2", "--limit", "2")
        self.assertEqual(run.code, 0, repr(run))
        self.assertTrue(run.out.startswith("[3] "), run.out)
        self.assertIn("(page 2/", run.err)

    def test_search_argument_errors(self):
        self.assertRun(self.run_cli("search"), 4, out="")
        self.assertTrue(self.run_cli("search").err.startswith("Usage: vestrane search <query> [flags]\n"))
        self.assertRun(self.run_cli("search", "--tags", "dev"), 4, out="")
        self.assertRun(self.run_cli("search", "x", "--offset", "3"), 4, out="", err="Unknown flag: --offset\n")
        self.assertRun(self.run_cli("search", "x", "--page=2"), 4, out="", err="Unknown flag: --page=2\n")

    # ---- get -----------------------------------------------------------------

    def test_get_by_name_prints_detail(self):
        run = self.run_cli("get", "GitHub Token")
        self.assertRun(run, 0, err="", out=(
            "GitHub Token\n    Provider: github\n    ID:       id-github\n    Tags:     dev, ci\n"
            f"    Access Token: {MASK}\n    Login: octo\n"))
        self.assertEqual(self.data_frames()[-1],
                         '{"type":"get_secret","request_id":"ID","reason":"View details for \\"GitHub Token\\"",'
                         '"query":{"name":"GitHub Token"}}')

    def test_get_by_id_and_by_both(self):
        run = self.run_cli("get", "--id", "id-db")
        self.assertEqual(run.code, 0, repr(run))
        self.assertTrue(run.out.startswith("Production DB\n"))
        self.assertEqual(self.data_frames()[-1],
                         '{"type":"get_secret","request_id":"ID","reason":"View item details","query":{"id":"id-db"}}')
        self.run_cli("get", "Production DB", "--id", "id-db")
        self.assertEqual(self.data_frames()[-1],
                         '{"type":"get_secret","request_id":"ID","reason":"View details for \\"Production DB\\"",'
                         '"query":{"name":"Production DB","id":"id-db"}}')

    def test_get_fields_by_name_is_two_steps_on_one_connection(self):
        before = len(self.app.frames())
        run = self.run_cli("get", "Production DB", "--fields", "password,username,missing")
        self.assertRun(run, 0, err="", out="password=pg=pass\nword\n")
        frames = [strip_ids(f) for f in self.app.frames()[before:]]
        self.assertEqual(len(frames), 3)
        self.assertIn('"type":"handshake"', frames[0])
        self.assertEqual(frames[2], '{"type":"get_secret_blobs","request_id":"ID","reason":"Read 3 sensitive fields",'
                                    '"secret_id":"id-db","field_keys":["password","username","missing"]}')

    def test_get_fields_by_id_skips_step_one(self):
        before = len(self.app.frames())
        run = self.run_cli("get", "ignored name", "--id", "id-github", "--fields", "access_token")
        self.assertRun(run, 0, err="", out="access_token=ghp_marker_value\n")
        frames = [strip_ids(f) for f in self.app.frames()[before:]]
        self.assertEqual(frames[1:], ['{"type":"get_secret_blobs","request_id":"ID","reason":'
                                      '"Read sensitive field \\"access_token\\"","secret_id":"id-github",'
                                      '"field_keys":["access_token"]}'])

    def test_get_fields_json_sorts_keys(self):
        run = self.run_cli("--json", "get", "--id", "id-db", "--fields", "username,password")
        self.assertRun(run, 0, err="", out='{\n  "password": "pg=pass\\nword"\n}\n')

    def test_get_reasons_quote_control_characters(self):
        self.run_cli("get", "a\tb\x1bc\u200bd\u00e9")
        self.assertIn('"reason":"View details for \\"a\\\\tb\\\\x1bc\\\\u200bd\u00e9\\""', self.data_frames()[-1])
        self.run_cli("get", "--id", "x", "--fields", "a,,b")
        self.assertIn('"reason":"Read 3 sensitive fields","secret_id":"x","field_keys":["a","","b"]',
                      self.data_frames()[-1])

    def test_get_not_found_exits_2(self):
        run = self.run_cli("get", "Nope")
        self.assertEqual(run.code, 2, repr(run))
        self.assertEqual(run.out, "")
        self.assertTrue(run.err.startswith("Error [not_found]: "), run.err)

    def test_get_argument_errors(self):
        help_run = self.run_cli("get")
        self.assertEqual(help_run.code, 4)
        self.assertTrue(help_run.err.startswith("Usage: vestrane get <name> [flags]\n"))
        self.assertEqual(self.run_cli("get", "--fields", "a").code, 4)
        self.assertRun(self.run_cli("get", "x", "-x"), 4, out="", err="Unknown flag: -x\n")
        self.assertRun(self.run_cli("get", "-"), 4, out="", err="Unknown flag: -\n")
        ok = self.run_cli("get", "--id", "-x")
        self.assertEqual(ok.code, 2, repr(ok))
        self.assertRun(self.run_cli("get", "--id", "x", "--help"), 0, out="")

    # ---- add -----------------------------------------------------------------

    def test_add_with_and_without_hint(self):
        cases = [
            ([], '{"type":"add_secret","request_id":"ID"}'),
            (["--app", "github"], '{"type":"add_secret","request_id":"ID","hint":{"app":"github"}}'),
            (["--app", "openai", "--secret-name", "Production Key"],
             '{"type":"add_secret","request_id":"ID","hint":{"app":"openai","name":"Production Key"}}'),
            (["--app"], '{"type":"add_secret","request_id":"ID"}'),
            (["--app", ""], '{"type":"add_secret","request_id":"ID","hint":{}}'),
        ]
        for args, frame in cases:
            with self.subTest(args=args):
                run = self.run_cli("add", *args)
                self.assertEqual(run.code, 0, repr(run))
                self.assertRegex(run.out, r"^Secret added: \S+\n$")
                self.assertEqual(self.data_frames()[-1], frame)

    def test_add_json_and_errors(self):
        run = self.run_cli("add", "--json", "--secret-name", "N")
        self.assertEqual(run.code, 0, repr(run))
        self.assertEqual(list(json.loads(run.out)), ["type", "request_id", "status", "secret_id"])
        self.assertRun(self.run_cli("add", "github"), 4, out="", err="Unknown flag: github\n")

    # ---- the handshake ---------------------------------------------------------

    def test_handshake_describes_caller_and_agent(self):
        self.run_cli("list", "--name", "Deploy <script>")
        hs = [f for f in self.app.frames() if '"type":"handshake"' in f][-1]
        doc = json.loads(hs)
        self.assertEqual(list(doc), ["type", "version", "session_id", "caller", "agent"])
        self.assertEqual(doc["version"], "1")
        self.assertRegex(doc["session_id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        self.assertEqual(list(doc["caller"]), ["pid", "executable", "args", "name"])
        self.assertEqual(doc["caller"]["args"], ["list", "--name", "Deploy <script>"])
        self.assertEqual(doc["caller"]["name"], "Deploy <script>")
        self.assertIn('"name":"Deploy \\u003cscript\\u003e"', hs)
        self.assertTrue(os.path.isabs(doc["caller"]["executable"]))
        self.assertEqual(list(doc["agent"]), ["id", "secret", "name", "description"])
        self.assertEqual(doc["agent"]["name"], "E2E Agent")


class LargeListingTest(E2ETest):
    """A listing of more than a mebibyte, which the client prints without
    making records of it, prints exactly what pages of it print."""

    def test_large_json_listing_matches_its_pages(self):
        secrets = []
        for i in range(4000):
            fields = [{"key": "login", "label": "Login <%d> & co" % i, "type": "text", "value": "user-%d" % i},
                      {"key": "token", "label": "Token", "type": "password", "sensitive_value": "v%d" % i,
                       "preview": "ab\u2026yz"}]
            secrets.append({"id": "id-%05d" % i, "name": 'Secret "%d" caf\u00e9 \u2028' % i,
                            "provider": ["github", "aws"][i % 2], "tags": ["dev", "team-%d" % (i % 7)] if i % 5 else None,
                            "created_at": 1700000000 + i, "updated_at": 1700000000 + 2 * i, "fields": fields})
        vault = os.path.join(self.tmp, "large-vault.json")
        with open(vault, "w", encoding="utf-8") as f:
            json.dump({"server_version": "1", "secrets": secrets}, f)
        self.connect_local(self.start_app(vault=vault))

        whole = self.run_cli("--json", "list")
        self.assertRun(whole, 0, err="")
        self.assertGreater(len(whole.out.encode()), 1 << 20)
        pages = [self.run_cli("--json", "list", "--offset", str(o), "--limit", "1000") for o in range(0, 4000, 1000)]
        for page in pages:
            self.assertRun(page, 0, err="")
            self.assertLess(len(page.out.encode()), 1 << 20)

        def items(out):
            head, rest = out.split('  "secrets": [\n', 1)
            body, tail = rest.split("\n  ],\n", 1)
            return head, body, tail

        head, body, tail = items(whole.out)
        page_head, _, page_tail = items(pages[0].out)
        request_id = re.compile(r'"request_id": "[0-9a-f]{16}"')
        self.assertEqual(request_id.sub("ID", head), request_id.sub("ID", page_head))
        self.assertEqual(tail, page_tail)
        self.assertEqual(body, ",\n".join(items(p.out)[1] for p in pages))
        self.assertIn('"label": "Login \\u003c7\\u003e \\u0026 co"', body)
        self.assertIn('"name": "Secret \\"5\\" caf\u00e9 \\u2028"', body)
        self.assertIn('"tags": null', body)


class AppOutcomeTest(E2ETest):
    """Refusals by the app map onto exit codes."""

    def check(self, mode, code, err):
        app = self.start_app("--mode", mode, vault=VAULT)
        self.connect_local(app)
        for args in (["list"], ["get", "GitHub Token"], ["get", "--id", "id-db", "--fields", "password"], ["add"]):
            with self.subTest(mode=mode, args=args):
                self.assertRun(self.run_cli(*args), code, out="", err=err)

    def test_denied_exits_1(self):
        self.check("deny", 1, "Error [user_denied]: request denied by user\n")

    def test_app_timeout_exits_1(self):
        self.check("timeout", 1, "Error [timeout]: approval timed out\n")

    def test_interim_frames_are_skipped(self):
        app = self.start_app("--pending", "3", vault=VAULT)
        self.connect_local(app)
        self.assertRun(self.run_cli("get", "--id", "id-github", "--fields", "login,access_token"), 0,
                       out="access_token=ghp_marker_value\n", err="")
        run = self.run_cli("list")
        self.assertRun(run, 0, out=LISTING)


class ClientSelectionTest(E2ETest):
    def test_no_agent_identity_fails_before_touching_anything(self):
        app = self.start_app(vault=VAULT)
        for args in (["list"], ["search", "x"], ["get", "x"], ["add"], ["--socket-path", app.socket, "list"]):
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 3, out="", err=NO_AGENT)
        self.assertEqual(app.frames(), [])

    def test_incomplete_or_malformed_identity_counts_as_none(self):
        for text in ('{"id":"abc","secret":""}\n', "not json", "null"):
            with self.subTest(text=text):
                self.write_home_file("agent.json", text)
                self.assertRun(self.run_cli("list"), 3, out="", err=NO_AGENT)

    def test_app_not_running_exits_3(self):
        self.register_agent()
        sock = os.path.join(self.tmp, "missing.sock")
        run = self.run_cli("list", env={"VESTRANE_SOCK": sock})
        self.assertRun(run, 3, out="", err=f"Error: connect to {sock}: dial unix {sock}: connect: "
                                           "no such file or directory\n")

    def test_default_socket_path_under_home(self):
        self.register_agent()
        path = os.path.join(self.home, "Library", "Application Support", "vestrane", "agent.sock")
        run = self.run_cli("list")
        self.assertEqual(run.code, 3)
        self.assertTrue(run.err.startswith(f"Error: connect to {path}: "), run.err)
        run = self.run_cli("list", env={"VESTRANE_SOCK": ""})
        self.assertTrue(run.err.startswith(f"Error: connect to {path}: "), run.err)

    def test_socket_path_flag_wins_over_remote_config(self):
        self.register_agent()
        app = self.start_app(vault=VAULT)
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"http://127.0.0.1:1","vault_id":"v"}')
        self.assertRun(self.run_cli("--socket-path", app.socket, "list"), 0, out=LISTING)

    def test_bad_config_fails_even_with_socket_flag(self):
        self.register_agent()
        app = self.start_app(vault=VAULT)
        self.write_home_file("config.json", '{"mode":"Local","socket_path":"/x"}')
        self.assertRun(self.run_cli("--socket-path", app.socket, "list"), 3, out="",
                       err='Error: invalid mode "Local"\n')
        self.write_home_file("config.json", "{oops")
        run = self.run_cli("list")
        self.assertEqual(run.code, 3)
        self.assertTrue(run.err.startswith("Error: parse config: "), run.err)

    def test_remote_config_with_bad_backend_env(self):
        self.register_agent()
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"http://127.0.0.1:1","vault_id":"v"}')
        self.assertRun(self.run_cli("list", env={"VESTRANE_BACKEND": "ftp://x"}), 3, out="",
                       err="Error: backend URL must use http or https\n")


class ConnectTest(E2ETest):
    def test_connect_local_writes_both_files(self):
        app = self.start_app(vault=VAULT)
        run = self.run_cli("connect", "local", "--socket-path", app.socket, "--agent-name", "Deploy Bot",
                           "--agent-description", "  Uses deployment credentials  ", "extra", "--json")
        self.assertRun(run, 0, err="",
                       out=f"Connected in local mode.\nSocket: {app.socket}\nServer version: 9.8.7\n")
        self.assertEqual(self.read_home_file("config.json"),
                         '{\n  "mode": "local",\n  "socket_path": "%s"\n}\n' % app.socket)
        ident = json.loads(self.read_home_file("agent.json"))
        self.assertEqual(list(ident), ["id", "secret", "name", "description"])
        self.assertRegex(ident["id"], r"^[A-Za-z0-9_-]{16}$")
        self.assertRegex(ident["secret"], r"^[A-Za-z0-9_-]{32}$")
        self.assertEqual(ident["description"], "Uses deployment credentials")
        for name, mode in (("config.json", 0o600), ("agent.json", 0o600)):
            st = os.stat(os.path.join(self.vestrane_dir(), name))
            self.assertEqual(stat.S_IMODE(st.st_mode), mode)
        self.assertEqual(stat.S_IMODE(os.stat(self.vestrane_dir()).st_mode), 0o700)

        # A later connect keeps the identity and replaces only what is given.
        run = self.run_cli("connect", "local", "--socket-path", app.socket, "--agent-name", "Renamed")
        self.assertEqual(run.code, 0, repr(run))
        again = json.loads(self.read_home_file("agent.json"))
        self.assertEqual((again["id"], again["secret"]), (ident["id"], ident["secret"]))
        self.assertEqual((again["name"], again["description"]), ("Renamed", "Uses deployment credentials"))

    def test_first_connect_needs_name_and_description(self):
        app = self.start_app(vault=VAULT)
        for extra in ([], ["--agent-name", "Only Name"], ["--agent-name", "N", "--agent-description", "   "]):
            with self.subTest(extra=extra):
                run = self.run_cli("connect", "local", "--socket-path", app.socket, *extra)
                self.assertRun(run, 4, out="", err=(
                    "Agent registration requires both --agent-name and --agent-description the first time you "
                    "connect.\nExample: vestrane connect local --agent-name \"Deploy Bot\" --agent-description "
                    "\"Uses production credentials to run deploy tasks\"\n"))
                self.assertFalse(os.path.exists(os.path.join(self.vestrane_dir(), "agent.json")))
                self.assertFalse(os.path.exists(os.path.join(self.vestrane_dir(), "config.json")))

    def test_connect_local_with_app_down(self):
        app = self.start_app(vault=VAULT)
        self.connect_local(app)
        before = self.read_home_file("config.json")
        sock = os.path.join(self.tmp, "down.sock")
        run = self.run_cli("connect", "local", "--socket-path", sock)
        self.assertRun(run, 3, out="", err=f"Unable to connect to local vestrane at {sock}: connect to {sock}: "
                                           f"dial unix {sock}: connect: no such file or directory\n")
        self.assertEqual(self.read_home_file("config.json"), before)
        run = self.run_cli("connect", "local", env={"VESTRANE_SOCK": sock})
        self.assertEqual(run.code, 3)
        self.assertTrue(run.err.startswith(f"Unable to connect to local vestrane at {sock}: "), run.err)

    def test_connect_remote(self):
        self.register_agent()
        run = self.run_cli("connect", "vault-1", "--backend", "HTTPS://Relay.Example.com:8443/a//b/./c/../d/?q=1#f")
        self.assertRun(run, 0, err="", out="Connected in remote mode.\nBackend: https://Relay.Example.com:8443/a/b/d\n"
                                           "Vault ID: vault-1\n")
        self.assertEqual(self.read_home_file("config.json"),
                         '{\n  "mode": "remote",\n  "backend_url": "https://Relay.Example.com:8443/a/b/d",\n'
                         '  "vault_id": "vault-1"\n}\n')
        run = self.run_cli("connect", "--x", env={"VESTRANE_BACKEND": "http://h/"})
        self.assertRun(run, 0, err="", out="Connected in remote mode.\nBackend: http://h\nVault ID: --x\n")

    def test_connect_remote_needs_a_backend(self):
        self.register_agent()
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"http://saved","vault_id":"v"}')
        cases = [
            ({}, [], "backend URL is required"),
            ({}, ["--backend", "ftp://x"], "backend URL must use http or https"),
            ({"VESTRANE_BACKEND": "relay.example.com"}, [], "backend URL must use http or https"),
            ({}, ["--backend", "http:/nohost"], "backend URL must include a host"),
        ]
        for env, args, msg in cases:
            with self.subTest(args=args, env=env):
                run = self.run_cli("connect", "abc", *args, env=env)
                self.assertRun(run, 4, out="", err="Remote connect requires --backend <url> or VESTRANE_BACKEND.\n"
                                                   f"Error: {msg}\n")

    def test_connect_help_and_missing_target(self):
        run = self.run_cli("connect")
        self.assertEqual(run.code, 4)
        self.assertTrue(run.err.startswith("Usage: vestrane connect <target> [flags]\n"))
        self.assertRun(self.run_cli("connect", "local", "-h"), 0, out="", err=run.err)


class StatusTest(E2ETest):
    def test_local_status_text_and_json(self):
        app = self.start_app(vault=VAULT)
        self.connect_local(app)
        self.assertRun(self.run_cli("status", "--help"), 0, err="",
                       out="Connected to vestrane\nServer version: 9.8.7\nVault: unlocked\n")
        self.assertRun(self.run_cli("--json", "status"), 0, err="", out=(
            '{\n  "connected": true,\n  "mode": "local",\n  "server_version": "9.8.7",\n'
            f'  "socket_path": "{app.socket}",\n  "vault_locked": false\n}}\n'))

    def test_locked_vault_and_default_socket_without_config(self):
        app = self.start_app("--locked", vault=VAULT)
        run = self.run_cli("status", env={"VESTRANE_SOCK": app.socket})
        self.assertRun(run, 0, err="", out="Connected to vestrane\nServer version: 9.8.7\nVault: locked\n")
        run = self.run_cli("status", "--json", env={"VESTRANE_SOCK": app.socket})
        self.assertIn(f'"socket_path": "{app.socket}"', run.out)
        self.assertIn('"vault_locked": true', run.out)

    def test_not_connected_and_not_running(self):
        self.assertRun(self.run_cli("status"), 3, out="", err=(
            'Not connected. Run "vestrane connect local" or "vestrane connect <vault-id> --backend <url>".\n'))
        sock = os.path.join(self.tmp, "gone.sock")
        self.write_home_file("config.json", '{"mode":"local","socket_path":"%s"}' % sock)
        self.assertRun(self.run_cli("status"), 3, out="", err=(
            f"Client not running: connect to {sock}: dial unix {sock}: connect: no such file or directory\n"))

    def test_remote_status_reads_only_the_file(self):
        self.write_home_file("config.json",
                             '{"mode":"remote","backend_url":"http://127.0.0.1:1/","vault_id":"v-1"}')
        self.assertRun(self.run_cli("status", env={"VESTRANE_BACKEND": "http://other"}), 0, err="",
                       out="Connected to vestrane (remote mode)\nBackend URL: http://127.0.0.1:1/\n"
                           "Vault ID:    v-1\n")
        self.assertRun(self.run_cli("status", "--json"), 0, err="", out=(
            '{\n  "backend_url": "http://127.0.0.1:1/",\n  "connected": true,\n  "mode": "remote",\n'
            '  "vault_id": "v-1"\n}\n'))

    def test_socket_flag_ignores_remote_config_and_bad_config_fails(self):
        app = self.start_app(vault=VAULT)
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"http://x","vault_id":"v"}')
        self.assertRun(self.run_cli("status", "--socket-path", app.socket), 0,
                       out="Connected to vestrane\nServer version: 9.8.7\nVault: unlocked\n")
        self.write_home_file("config.json", '{"mode":"remote","backend_url":"ftp://x","vault_id":"v"}')
        self.assertRun(self.run_cli("status"), 4, out="",
                       err="Failed to load config: backend URL must use http or https\n")


if __name__ == "__main__":
    unittest.main()
