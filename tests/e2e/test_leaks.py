"""No secret leaks: sensitive values and the agent secret never reach standard
error, an error line, or the mock peers' logs; only `get --fields`, `read`
and `inject` print a value, on standard output, and `run --mask` passes none
of a program's output on."""

import json
import os
import unittest

from harness import E2ETest

VALUE_MARKERS = ["LEAKMARK-value-one", "LEAKMARK-value-two"]
AGENT_SECRET = "LEAKMARKagentsecretLEAKMARKxxxxx"


class LeakTest(E2ETest):
    def setUp(self):
        super().setUp()
        vault = {"server_version": "1", "secrets": [
            {"id": "s1", "name": "Marked", "provider": "p", "tags": ["t"],
             "fields": [{"key": "one", "label": "One", "type": "password", "sensitive_value": VALUE_MARKERS[0]},
                        {"key": "two", "label": "Two", "type": "password", "sensitive_value": VALUE_MARKERS[1]}]}]}
        self.vault = os.path.join(self.tmp, "vault.json")
        with open(self.vault, "w") as f:
            json.dump(vault, f)
        ident = {"id": "agent-id-0000000", "secret": AGENT_SECRET, "name": "Leak Test", "description": "Checks"}
        self.write_home_file("agent.json", json.dumps(ident) + "\n")
        self.template = os.path.join(self.tmp, "app.tmpl")
        with open(self.template, "w") as f:
            f.write("one={{ vestrane://Marked/one }} two={{ vestrane://id:s1/two }}\n")
        self.out_file = os.path.join(self.tmp, "out")

    def commands(self):
        return [
            ["status"], ["--json", "status"], ["list"], ["--json", "list"], ["search", "Marked"],
            ["get", "Marked"], ["--json", "get", "Marked"], ["get", "Missing"], ["add", "--app", "x"],
            ["get", "--id", "s1", "--fields", "one,two"], ["--json", "get", "Marked", "--fields", "two"],
            ["get", "--id", "nope", "--fields", "one"], ["list", "--bogus"],
            ["read", "vestrane://Marked/one"], ["read", "-o", self.out_file, "--force", "vestrane://id:s1/two"],
            ["read", "vestrane://Marked/missing"], ["inject", "-i", self.template],
            ["inject", "-i", self.template, "-o", self.out_file, "--force"],
            ["run", "--env", "ONE=vestrane://Marked/one", "--", "true"],
            ["run", "--mask", "--env", "ONE=vestrane://Marked/one", "--env", "TWO=vestrane://id:s1/two", "--", "sh",
             "-c", 'echo "$ONE $TWO"; echo "$ONE" >&2; printf %s "$TWO"'],
            ["run", "--env", "ONE=vestrane://Marked/one", "--env", "NO=vestrane://Marked/missing", "--", "env"],
        ]

    @staticmethod
    def prints_values(args):
        return "--fields" in args or args[0] == "read" and "-o" not in args or args[0] == "inject" and "-o" not in args

    def check(self, runs, logs):
        for args, run in runs:
            for marker in VALUE_MARKERS + [AGENT_SECRET]:
                self.assertNotIn(marker, run.err, args)
            self.assertNotIn(AGENT_SECRET, run.out, args)
            if not self.prints_values(args) or run.code != 0:
                for marker in VALUE_MARKERS:
                    self.assertNotIn(marker, run.out, args)
        for log in logs:
            for marker in VALUE_MARKERS + [AGENT_SECRET]:
                self.assertNotIn(marker, log)

    def test_local_mode(self):
        runs = []
        apps = []
        for mode in ("approve", "deny"):
            app = self.start_app("--mode", mode, vault=self.vault, name="app-" + mode)
            runs.append((["connect"], self.run_cli("connect", "local", "--socket-path", app.socket)))
            runs += [(args, self.run_cli(*args)) for args in self.commands()]
            apps.append(app)
        self.check(runs, [a.stderr() for a in apps])
        self.assertTrue(any(VALUE_MARKERS[0] in r.out for a, r in runs if "--fields" in a), "no value printed")
        self.assertTrue(any(VALUE_MARKERS[1] in r.out for a, r in runs if a[0] == "inject"), "no value injected")
        self.assertTrue(any("<redacted:ONE> <redacted:TWO>" in r.out for a, r in runs), "nothing masked")

    def test_remote_mode(self):
        runs = []
        logs = []
        for policy in ("approve", "deny"):
            relay = self.start_relay("--policy", policy, vault=self.vault, name="relay-" + policy)
            runs.append((["connect"], self.run_cli("connect", "v", "--backend", relay.url)))
            runs += [(args, self.run_cli(*args)) for args in self.commands()]
            logs.append(relay)
        self.check(runs, [r.stderr() for r in logs])
        self.assertTrue(any(VALUE_MARKERS[0] in r.out for a, r in runs if "--fields" in a), "no value printed")
        self.assertTrue(any(VALUE_MARKERS[1] in r.out for a, r in runs if a[0] == "inject"), "no value injected")
        self.assertTrue(any("<redacted:ONE> <redacted:TWO>" in r.out for a, r in runs), "nothing masked")

    def test_redirected_relay_and_proxy_password(self):
        # A relay that sends the filing elsewhere gets no agent secret to pass
        # on; a proxy password never reaches an error line.
        target = self.start_relay(vault=self.vault, name="target")
        mover = self.start_relay("--redirect-to", target.url, vault=self.vault, name="mover")
        runs = [(["connect"], self.run_cli("connect", "v", "--backend", mover.url))]
        runs += [(args, self.run_cli(*args)) for args in (["list"], ["read", "vestrane://Marked/one"])]
        self.run_cli("connect", "v", "--backend", "https://relay.invalid")
        proxy = {"HTTPS_PROXY": f"http://agent:{AGENT_SECRET}@proxy.invalid:99999"}
        runs += [(args, self.run_cli(*args, env=proxy)) for args in (["list"], ["get", "Marked", "--fields", "one"])]
        self.check(runs, [mover.stderr(), target.stderr()])
        self.assertEqual(target.requests(), [])
        for args, run in runs[1:]:
            self.assertEqual(run.code, 4, (args, run))


if __name__ == "__main__":
    unittest.main()
