"""The manual page and the shell completions against the program itself: every
command and flag that the built binary's usage and help texts name must be
documented and completed, and the completions must work without ever
running the program."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import BIN

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAN_PAGE = os.path.join(ROOT, "docs", "vestrane.1")
MAN_PAGES = [MAN_PAGE, os.path.join(ROOT, "docs", "vestrane-mock-app.1"),
             os.path.join(ROOT, "docs", "vestrane-mock-relay.1")]
BASH_COMPLETION = os.path.join(ROOT, "completions", "vestrane.bash")
ZSH_COMPLETION = os.path.join(ROOT, "completions", "_vestrane")
FISH_COMPLETION = os.path.join(ROOT, "completions", "vestrane.fish")

# Commands whose --help prints their own help text (status ignores its
# arguments and version has none).
HELP_COMMANDS = ["connect", "list", "search", "get", "add", "read", "run", "inject", "fields", "mcp"]
# Commands that stand beside those of the usage text, which does not list them.
UNLISTED_COMMANDS = ["read", "run", "inject", "fields", "mcp"]
FLAG = re.compile(r"(?<![\w-])--[a-z][a-z-]*[a-z]")


def run_binary(*args):
    proc = subprocess.run([BIN, *args], capture_output=True, text=True, timeout=30,
                          env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", "LANG": "C.UTF-8"})
    return proc


def usage_text():
    proc = run_binary("help")
    assert proc.returncode == 0, proc
    return proc.stderr


def help_text(command):
    proc = run_binary(command, "--help")
    assert proc.returncode == 0, proc
    return proc.stderr


def usage_commands():
    """The command names listed under "Commands:" in the usage text."""
    block = usage_text().split("Commands:\n", 1)[1].split("\n\n", 1)[0]
    return [line.split()[0] for line in block.splitlines() if line.strip()]


def flags_of(text):
    return sorted(set(FLAG.findall(text)))


def man_source_as_text():
    """The page source with roff escapes for dashes and fonts undone, so that
    flags read as they are typed."""
    with open(MAN_PAGE, encoding="utf-8") as f:
        src = f.read()
    src = src.replace("\\-", "-")
    return re.sub(r"\\f[BIRP]", "", src)


class ManPageTest(unittest.TestCase):
    def test_every_command_and_flag_is_documented(self):
        page = man_source_as_text()
        headings = [line for line in page.splitlines() if line.startswith(".SS ")]
        commands = usage_commands()
        self.assertEqual(commands, ["connect", "list", "search", "get", "add", "status", "version"])
        for cmd in commands + UNLISTED_COMMANDS:
            self.assertTrue(any(re.match(r'\.SS "?' + cmd + r"\b", h) for h in headings),
                            f"no section for {cmd}: {headings}")
        texts = {"usage": usage_text(), **{cmd: help_text(cmd) for cmd in HELP_COMMANDS}}
        for name, text in texts.items():
            flags = flags_of(text)
            self.assertTrue(flags, f"no flags found in the {name} text")
            for flag in flags:
                with self.subTest(text=name, flag=flag):
                    self.assertRegex(page, r"(?<![\w-])" + re.escape(flag) + r"(?![\w-])")
        for word in ["VESTRANE_SOCK", "VESTRANE_BACKEND", "HOME", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                     "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_FILE", "SSL_CERT_DIR",
                     "~/.vestrane/config.json", "~/.vestrane/agent.json", "0600", "0700"]:
            self.assertIn(word, page)

    def test_exit_codes_match_the_usage_text(self):
        usage_codes = re.findall(r"^  (\d)    ", usage_text().split("Exit Codes:\n", 1)[1], re.M)
        self.assertEqual(usage_codes, ["0", "1", "2", "3", "4"])
        section = man_source_as_text().split('.SH "EXIT STATUS"', 1)[1].split("\n.SH ", 1)[0]
        self.assertEqual(re.findall(r"^\.TP\n\.B (\d)$", section, re.M), usage_codes)

    def test_pages_carry_the_program_version(self):
        version = run_binary("version").stdout.split()[1]
        for page in MAN_PAGES:
            with open(page, encoding="utf-8") as f:
                th = next(line for line in f if line.startswith(".TH "))
            self.assertIn(f'"vestrane {version}"', th, page)

    @unittest.skipUnless(shutil.which("man") and shutil.which("groff"), "man or groff not installed")
    def test_pages_render_without_warnings(self):
        for page in MAN_PAGES:
            with self.subTest(page=os.path.basename(page)):
                proc = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                      timeout=60, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                       "LANG": "C.UTF-8", "MANWIDTH": "80", "MANPAGER": "cat"})
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                name = os.path.basename(page)[:-2]
                self.assertIn(name.upper() + "(1)", proc.stdout)
                self.assertIn("NAME", proc.stdout)


class CompletionTest(unittest.TestCase):
    """Completions run with a stand-in `vestrane` first on PATH that leaves a
    mark when started: completing must never run the program."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vestrane-completion-")
        cls.mark = os.path.join(cls.tmp, "ran")
        spy = os.path.join(cls.tmp, "vestrane")
        with open(spy, "w") as f:
            f.write(f"#!/bin/sh\ntouch {cls.mark}\n")
        os.chmod(spy, stat.S_IRWXU)
        cls.env = {"PATH": cls.tmp + ":" + os.environ.get("PATH", "/usr/bin:/bin"), "HOME": cls.tmp,
                   "LANG": "C.UTF-8"}
        cls.globals = flags_of(usage_text().split("Global Flags:", 1)[1].split("\n\n", 1)[0])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def tearDown(self):
        self.assertFalse(os.path.exists(self.mark), "a completion ran vestrane")

    def bash_complete(self, *words):
        """What bash offers for the last word, with the words before it typed."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                  'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _vestrane; printf "%s\\n" "${COMPREPLY[@]}"')
        proc = subprocess.run(["bash", "--norc", "--noprofile", "-c", script, "bash", BASH_COMPLETION,
                               "vestrane", *words], capture_output=True, text=True, timeout=30, env=self.env)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""), words)
        return sorted(w for w in proc.stdout.split("\n") if w)

    def test_bash_completes_prefixes(self):
        commands = usage_commands() + UNLISTED_COMMANDS + ["help"]
        cases = [
            ([""], commands),
            (["ge"], ["get"]),
            (["s"], ["search", "status"]),
            (["--json", "l"], ["list"]),
            (["--name", "get", "l"], ["list"]),  # "get" is the value of --name, not the command
            (["get", "--f"], ["--fields"]),
            (["get", "prod-db", "--i"], ["--id"]),
            (["search", "api", "--p"], ["--page", "--provider"]),
            (["list", "--agent-"], ["--agent-description", "--agent-name"]),
            (["add", "--socket-path", "x", "--s"], ["--secret-name", "--socket-path"]),
            (["connect", "l"], ["local"]),
            (["connect", ""], ["local"]),
            (["--backend", "https://r.example", "connect", ""], ["local"]),
            (["connect", "local", ""], []),
            (["connect", "local", "--agent-n"], ["--agent-name"]),
            (["get", "--id", ""], []),  # values would need the tool
            (["list", "--tags", "--"], []),
            (["--name", ""], []),
            (["list", ""], []),
            (["-"], sorted(self.globals + ["--help", "-h"])),
            (["r"], ["read", "run"]),
            (["read", "--f"], ["--force"]),
            (["inject", "-"], sorted(["-i", "-o", "--force", "--reason"] + self.globals + ["--help", "-h"])),
            (["run", "--e"], ["--env", "--env-file", "--env-from"]),
            (["run", "--env-from", ""], []),
            (["f"], ["fields"]),
            (["fields", "--r"], ["--reason"]),
            (["fields", "Local PG", "--reason", ""], []),
            (["run", "--env", ""], []),
            (["--json", "run", "--mask", "--", "--j"], []),  # the program's words: no flags of ours
            (["run", "no-such-program-x", "--j"], []),
            (["m"], ["mcp"]),
            (["mcp", "--a"], ["--agent-description", "--agent-name", "--allow", "--approval-timeout"]),
            (["mcp", "--approval-timeout", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.bash_complete(*words), sorted(expected))

    def test_bash_offers_every_flag_of_every_help_text(self):
        for cmd in HELP_COMMANDS:
            with self.subTest(command=cmd):
                offered = self.bash_complete(cmd, "--")
                for flag in flags_of(help_text(cmd)) + self.globals + ["--help"]:
                    self.assertIn(flag, offered)

    def test_bash_completes_file_names_for_the_socket_path(self):
        os.mkdir(os.path.join(self.tmp, "sockdir"))
        self.assertEqual(self.bash_complete("status", "--socket-path", os.path.join(self.tmp, "sockd")),
                         [os.path.join(self.tmp, "sockdir")])

    def test_bash_completes_files_and_programs_for_the_new_commands(self):
        with open(os.path.join(self.tmp, "app.tmpl"), "w"):
            pass
        prefix = os.path.join(self.tmp, "app.t")
        for words in (["inject", "-i", prefix], ["read", "vestrane://a/b", "-o", prefix],
                      ["run", "--env-file", prefix], ["run", "--", "cat", prefix]):
            with self.subTest(words=words):
                self.assertEqual(self.bash_complete(*words), [os.path.join(self.tmp, "app.tmpl")])
        # The program, after "--" or as the first word that is no flag.
        for words in (["run", "--", "vestran"], ["run", "--mask", "vestran"], ["mcp", "--allow", "vestran"]):
            with self.subTest(words=words):
                self.assertIn("vestrane", self.bash_complete(*words))

    @unittest.skipUnless(shutil.which("zsh"), "zsh not installed")
    def test_zsh_syntax(self):
        proc = subprocess.run(["zsh", "-n", ZSH_COMPLETION], capture_output=True, text=True, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    @unittest.skipUnless(shutil.which("fish"), "fish not installed")
    def test_fish_syntax_and_flags(self):
        proc = subprocess.run(["fish", "--no-execute", FISH_COMPLETION], capture_output=True, text=True,
                              timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

        def complete(line):
            p = subprocess.run(["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
                                FISH_COMPLETION, line], capture_output=True, text=True, timeout=30, env=self.env)
            self.assertEqual((p.returncode, p.stderr), (0, ""), line)
            return sorted(l.split("\t")[0] for l in p.stdout.splitlines())

        self.assertEqual(complete("vestrane ge"), ["get"])
        self.assertEqual(complete("vestrane connect l"), ["local"])
        for cmd in HELP_COMMANDS:
            with self.subTest(command=cmd):
                offered = complete(f"vestrane {cmd} --")
                for flag in flags_of(help_text(cmd)) + self.globals:
                    self.assertIn(flag, offered)


if __name__ == "__main__":
    unittest.main()
