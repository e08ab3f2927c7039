"""The program's front door: usage, help words, version, unknown commands."""

import unittest

from harness import E2ETest

USAGE = """Usage: vestrane <command> [flags]

vestrane CLI \u2014 access secrets from the vestrane desktop app.
Communicates with the running app via Unix domain socket or remote relay.
Requests may prompt in the app; approved scopes are reused for the same
registered agent until they expire.

Commands:
  connect    Persist local or remote connection mode
  list       List all secrets in the vault
  search     Search secrets by name (paginated)
  get        Get a secret's metadata and sensitive values (two-step)
  add        Request the app to create a new secret
  status     Check connection to the vestrane app
  version    Print CLI version

Global Flags:
  --json              Output in JSON format
  --socket-path <p>   Path to Unix domain socket (default: auto-detected)
  --backend <url>     Backend URL used by remote connect/mode
  --name <name>       Caller display name shown in approval prompt
                      (default: auto-detected from parent process)
  --agent-name <n>    Human-readable name for this registered agent
  --agent-description <text>
                      What this agent is used for

Run "vestrane <command> --help" for detailed help on a command.

Exit Codes:
  0    Success
  1    User denied the request or timeout
  2    Secret not found
  3    vestrane app is not running / local mode unavailable
  4    Other error
"""


class EntryTest(E2ETest):
    def test_usage_and_help_words(self):
        cases = [
            ([], 4),
            (["--json"], 4),
            (["--backend"], 4),
            (["help"], 0),
            (["-h"], 0),
            (["--help"], 0),
            (["help", "list"], 0),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), code, out="", err=USAGE)

    def test_unknown_command_words(self):
        for word in ["HELP", "-help", "--json=true", "lists", ""]:
            with self.subTest(word=word):
                self.assertRun(self.run_cli(word), 4, out="", err=f"Unknown command: {word}\n\n" + USAGE)

    def test_version_ignores_further_words_and_json(self):
        for args in (["version"], ["version", "--json"], ["--json", "version", "extra", "--help"]):
            with self.subTest(args=args):
                self.assertRun(self.run_cli(*args), 0, out="vestrane 0.1.5\n", err="")

    def test_usage_is_utf8_em_dash(self):
        run = self.run_cli()
        self.assertIn("vestrane CLI \u2014 access", run.err)


if __name__ == "__main__":
    unittest.main()
