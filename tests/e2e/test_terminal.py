"""Text from the app shown on a terminal: characters that would drive the
terminal (escape sequences, carriage returns, C1 and bidi controls) appear as
visible escapes; in a pipe the bytes stay exactly as they came."""

import json
import os
import unittest

from harness import BIN, E2ETest, run_on_tty

HOSTILE = {
    "server_version": "1.0\x1b]0;owned\x07",
    "secrets": [{
        "id": "id-1",
        "name": "Prod\x1b]52;c;ZXZpbA==\x07 DB\rFAKE",
        "provider": "post\u009bgres",
        "tags": ["a\u202etag"],
        "created_at": 1, "updated_at": 2,
        "fields": [
            {"key": "user", "label": "User\x1b[2A", "type": "text", "value": "admin\x08\x08"},
            {"key": "pem", "label": "Key", "type": "password", "sensitive_value": "line1\nline2\t\x1b[31mred"},
        ],
    }],
}


class TerminalOutput(E2ETest):
    def setUp(self):
        super().setUp()
        vault = os.path.join(self.tmp, "hostile.json")
        with open(vault, "w", encoding="utf-8") as f:
            json.dump(HOSTILE, f)
        self.app = self.start_app(vault=vault)
        self.connect_local(self.app)

    def tty(self, *args):
        return run_on_tty([BIN, *args], self.env, self.tmp)

    def test_fields_and_values(self):
        cases = [
            (("list",),
             b"[1] Prod\\x1b]52;c;ZXZpbA==\\a DB\\rFAKE\n"
             b"    Provider: post\\u009bgres\n"
             b"    ID:       id-1\n"
             b"    Tags:     a\\u202etag\n"
             b"    User\\x1b[2A: admin\\b\\b\n"
             b"    Key: " + "\u2022".encode() * 8 + b"\n"
             b"\nTotal: 1\n",
             "[1] Prod\x1b]52;c;ZXZpbA==\x07 DB\rFAKE\n"),
            # Multi-line values keep their line breaks and tabs.
            (("get", "--id", "id-1", "--fields", "pem"), b"pem=line1\nline2\t\\x1b[31mred\n",
             "pem=line1\nline2\t\x1b[31mred\n"),
            (("status",), b"Connected to vestrane\nServer version: 1.0\\x1b]0;owned\\a\nVault: unlocked\n",
             "Connected to vestrane\nServer version: 1.0\x1b]0;owned\x07\nVault: unlocked\n"),
        ]
        for args, on_tty, in_pipe in cases:
            code, out = self.tty(*args)
            self.assertEqual((code, out), (0, on_tty), args)
            run = self.run_cli(*args)
            self.assertEqual(run.code, 0, run)
            self.assertTrue(run.out.startswith(in_pipe), (args, run))

    def test_json_is_unchanged_on_a_terminal(self):
        code, out = self.tty("--json", "get", "--id", "id-1", "--fields", "pem")
        self.assertEqual(code, 0)
        self.assertEqual(out, b'{\n  "pem": "line1\\nline2\\t\\u001b[31mred"\n}\n')


if __name__ == "__main__":
    unittest.main()
