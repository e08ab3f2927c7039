"""The installed program, away from the build tree: `cmake --install` into a
fresh prefix, and (on request) the Debian package unpacked into a scratch
root. Each must run local mode against its own mock app and remote mode
through its own relay helper against its own mock relay."""

import glob
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import AGENT_FLAGS, BIN, BUILD_DIR, SAMPLE_VAULT, Peer

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))


class InstalledChecks:
    """Checks shared by every installed form; `bindir` is set by the class."""

    bindir = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vestrane-installed-")
        self.home = os.path.join(self.tmp, "home")
        os.mkdir(self.home)
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_tool(self, name, *args):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "LANG": "C.UTF-8"}
        proc = subprocess.run([os.path.join(self.bindir, name), *args], capture_output=True, text=True,
                              env=env, timeout=60, cwd=self.tmp, stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def start(self, name, *args):
        peer = Peer([os.path.join(self.bindir, name), *args], self.tmp, name)
        self.peers.append(peer)
        return peer

    def reference_listing(self):
        """`list` of the sample vault as the build tree's program prints it."""
        sock = os.path.join(self.tmp, "ref.sock")
        app = Peer([os.path.join(BUILD_DIR, "tools", "mock_app", "vestrane-mock-app"), "--socket", sock,
                    "--vault", SAMPLE_VAULT], self.tmp, "ref-app")
        try:
            self.assertEqual(app.first_line, "ready")
            home = os.path.join(self.tmp, "ref-home")
            os.mkdir(home)
            env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
            subprocess.run([BIN, "connect", "local", "--socket-path", sock, *AGENT_FLAGS], env=env,
                           capture_output=True, check=True, timeout=60)
            proc = subprocess.run([BIN, "list"], env=env, capture_output=True, text=True, timeout=60)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            return proc.stdout, proc.stderr
        finally:
            app.stop()

    def test_version(self):
        expected = subprocess.run([BIN, "version"], capture_output=True, text=True, timeout=30).stdout
        self.assertRegex(expected, r"^vestrane \d+\.\d+\.\d+\n$")
        self.assertEqual(self.run_tool("vestrane", "version"), (0, expected, ""))

    def test_local_and_remote_mode(self):
        listing = self.reference_listing()
        self.assertIn("[1] ", listing[0])

        sock = os.path.join(self.tmp, "app.sock")
        app = self.start("vestrane-mock-app", "--socket", sock, "--vault", SAMPLE_VAULT)
        self.assertEqual(app.first_line, "ready")
        code, out, err = self.run_tool("vestrane", "connect", "local", "--socket-path", sock, *AGENT_FLAGS)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.run_tool("vestrane", "list"), (0, *listing))

        relay = self.start("vestrane-mock-relay", "--port", "0", "--vault", SAMPLE_VAULT)
        self.assertTrue(relay.first_line.startswith("listening on http://127.0.0.1:"), relay.first_line)
        url = relay.first_line[len("listening on "):]
        code, out, err = self.run_tool("vestrane", "connect", "vault-1", "--backend", url)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(self.run_tool("vestrane", "list"), (0, *listing))


def installed_helper(prefix):
    found = glob.glob(os.path.join(prefix, "**", "vestrane-remote"), recursive=True)
    return found[0] if len(found) == 1 else None


class CMakeInstallTest(InstalledChecks, unittest.TestCase):
    """`cmake --install` of the build tree under test into a new prefix."""

    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="vestrane-prefix-")
        proc = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], capture_output=True,
                              text=True, timeout=300)
        if proc.returncode != 0:
            shutil.rmtree(cls.prefix, ignore_errors=True)
            raise AssertionError(f"cmake --install failed:\n{proc.stdout}{proc.stderr}")
        cls.bindir = os.path.join(cls.prefix, "bin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_installed_files(self):
        for path in ["bin/vestrane", "bin/vestrane-mock-app", "bin/vestrane-mock-relay",
                     "share/bash-completion/completions/vestrane", "share/zsh/vendor-completions/_vestrane",
                     "share/fish/vendor_completions.d/vestrane.fish", "share/doc/vestrane/copyright",
                     "share/doc/vestrane/changelog.gz", "share/lintian/overrides/vestrane"]:
            self.assertTrue(os.path.isfile(os.path.join(self.prefix, path)), path)
        for page in ["vestrane", "vestrane-mock-app", "vestrane-mock-relay"]:
            self.assertEqual(len(glob.glob(os.path.join(self.prefix, "share", "man", "man1", page + ".1*"))), 1,
                             page)
        self.assertIsNotNone(installed_helper(self.prefix))

    def test_remote_mode_needs_the_installed_helper(self):
        # Without the helper of this prefix remote mode must fail: proof that
        # the run above went through it and not through the build tree.
        helper = installed_helper(self.prefix)
        os.rename(helper, helper + ".away")
        try:
            self.run_tool("vestrane", "connect", "vault-1", "--backend", "http://127.0.0.1:9", *AGENT_FLAGS)
            code, out, err = self.run_tool("vestrane", "list")
        finally:
            os.rename(helper + ".away", helper)
        self.assertEqual((code, out), (4, ""))
        prefix = "Error: relay transport not available: vestrane-remote not found (looked for "
        self.assertTrue(err.startswith(prefix) and err.endswith(")\n"), err)
        self.assertEqual(os.path.realpath(err[len(prefix):-2]), os.path.realpath(helper))


def deb_path():
    if os.environ.get("VESTRANE_DEB"):
        return os.environ["VESTRANE_DEB"]
    if os.environ.get("VESTRANE_TEST_DEB") == "1":
        proc = subprocess.run([os.path.join(ROOT, "scripts", "package")], capture_output=True, text=True,
                              timeout=3600)
        if proc.returncode != 0:
            raise AssertionError(f"scripts/package failed:\n{proc.stderr[-4000:]}")
        return proc.stdout.strip().splitlines()[-1]
    return None


@unittest.skipUnless(os.environ.get("VESTRANE_DEB") or os.environ.get("VESTRANE_TEST_DEB") == "1",
                     "set VESTRANE_DEB=<file.deb> or VESTRANE_TEST_DEB=1 to check the Debian package")
class DebPackageTest(InstalledChecks, unittest.TestCase):
    """The .deb unpacked into a scratch root (not installed)."""

    @classmethod
    def setUpClass(cls):
        cls.deb = deb_path()
        cls.root = tempfile.mkdtemp(prefix="vestrane-deb-")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=120)
        cls.bindir = os.path.join(cls.root, "usr", "bin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_control_fields(self):
        fields = {}
        for name in ["Package", "Version", "Section", "Maintainer", "Depends"]:
            fields[name] = subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                                          check=True).stdout.strip()
        version = subprocess.run([BIN, "version"], capture_output=True, text=True).stdout.split()[1]
        self.assertEqual((fields["Package"], fields["Version"], fields["Section"]), ("vestrane", version, "utils"))
        self.assertTrue(fields["Maintainer"])
        # Computed from the dynamically linked programs.
        self.assertIn("libc6", fields["Depends"])
        self.assertIn("libcurl", fields["Depends"])
        arch = subprocess.run(["dpkg-deb", "-f", self.deb, "Architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        self.assertEqual(os.path.basename(self.deb), f"vestrane_{version}_{arch}.deb")

    def test_debian_documentation(self):
        version = subprocess.run([BIN, "version"], capture_output=True, text=True).stdout.split()[1]
        doc = os.path.join(self.root, "usr", "share", "doc", "vestrane")
        self.assertEqual(sorted(os.listdir(doc)), ["changelog.gz", "copyright"])
        for installed, source in [(os.path.join(doc, "copyright"), "copyright"),
                                  (os.path.join(self.root, "usr", "share", "lintian", "overrides", "vestrane"),
                                   "lintian-overrides")]:
            with open(installed, "rb") as f, open(os.path.join(ROOT, "packaging", "debian", source), "rb") as g:
                self.assertEqual(f.read(), g.read(), installed)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt", encoding="utf-8") as f:
            self.assertEqual(f.readline(), f"vestrane ({version}) unstable; urgency=medium\n")

    def test_manual_page(self):
        pages = glob.glob(os.path.join(self.root, "usr", "share", "man", "man1", "vestrane.1*"))
        self.assertEqual(len(pages), 1, pages)
        if not shutil.which("man"):
            return
        proc = subprocess.run(["man", "-l", pages[0]], capture_output=True, text=True, timeout=60,
                              env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "MANWIDTH": "80",
                                   "MANPAGER": "cat"})
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn("VESTRANE(1)", proc.stdout)
        self.assertIn("EXIT STATUS", proc.stdout)


if __name__ == "__main__":
    unittest.main()
