"""The files a release ships besides the programs: CHANGELOG.md and the Debian
changelog made from it, the machine-readable copyright file and the lintian
overrides."""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

from harness import BIN, BUILD_DIR

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEBIAN_DIR = os.path.join(ROOT, "packaging", "debian")
sys.path.insert(0, DEBIAN_DIR)
import changelog  # noqa: E402  (packaging/debian/changelog.py)

MAINTAINER = "vestrane maintainers <maintainers@vestrane.invalid>"


def program_version():
    return subprocess.run([BIN, "version"], capture_output=True, text=True, timeout=30).stdout.split()[1]


def parse_changelog(text):
    """Version and date of every entry as dpkg-parsechangelog reads them,
    newest first."""
    with tempfile.NamedTemporaryFile("w", suffix=".changelog", delete=False) as f:
        f.write(text)
    try:
        proc = subprocess.run(["dpkg-parsechangelog", "-l", f.name, "--all", "--format", "rfc822"],
                              capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(f.name)
    assert proc.returncode == 0 and not proc.stderr, proc.stderr
    return [line.split(": ", 1)[1] for line in proc.stdout.splitlines() if line.startswith(("Version:", "Date:"))]


class ChangelogConversionTest(unittest.TestCase):
    FIXTURE = textwrap.dedent("""\
        # Changelog

        Some words about the format, with [a link](https://example.com/).

        ## [Unreleased]

        ### Added
        - Not yet released: never in the Debian changelog.

        ## [0.2.0] - 2027-03-01

        ### Added
        - A long item that goes on and on, wrapped in the Markdown source as a
          writer would wrap it, and mentioning [a page](https://example.com/x)
          on the way, so that it is rewrapped within the Debian width.

        ### Fixed
        - `get` by name.

        ## [0.1.0] - 2026-12-01

        The first release.
        """)

    def test_fixture(self):
        expected = textwrap.dedent(f"""\
            vestrane (0.2.0) unstable; urgency=medium

              Added:
              * A long item that goes on and on, wrapped in the Markdown source as a writer
                would wrap it, and mentioning a page on the way, so that it is rewrapped
                within the Debian width.

              Fixed:
              * `get` by name.

             -- {MAINTAINER}  Mon, 01 Mar 2027 00:00:00 +0000

            vestrane (0.1.0) unstable; urgency=medium

              The first release.

             -- {MAINTAINER}  Tue, 01 Dec 2026 00:00:00 +0000
            """)
        out = changelog.convert(self.FIXTURE, "0.2.0", MAINTAINER)
        self.assertEqual(out, expected)
        if shutil.which("dpkg-parsechangelog"):
            self.assertEqual(parse_changelog(out), ["0.2.0", "Mon, 01 Mar 2027 00:00:00 +0000",
                                                    "0.1.0", "Tue, 01 Dec 2026 00:00:00 +0000"])

    def test_refusals(self):
        release = "## [0.1.0] - 2026-12-01\n\n- Something.\n"
        cases = [
            ("# Changelog\n\n## [Unreleased]\n- Soon.\n", "0.1.0", "no release section"),
            (release, "0.1.1", "the newest release is 0.1.0, but the package is 0.1.1"),
            ("## [0.1.1] - 2026-12-02\n\n" + release, "0.1.1", "release 0.1.1 lists no changes"),
            ("## [0.1.1] - 2026-11-30\n- Fix.\n" + release, "0.1.1", "release 0.1.1 is dated before the older 0.1.0"),
            ("## 0.1.1 - 2026-12-02\n- Fix.\n" + release, "0.1.1", "line 1: not a release heading: ## 0.1.1"),
            ("## [0.1.1]\n- Fix.\n" + release, "0.1.1", "line 1: not a release heading: ## [0.1.1]"),
            ("## [0.1.1] - 2026-02-30\n- Fix.\n" + release, "0.1.1", "line 1: no such date: 2026-02-30"),
        ]
        for text, version, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(changelog.ChangelogError) as ctx:
                    changelog.convert(text, version, MAINTAINER)
                self.assertTrue(str(ctx.exception).startswith(message), str(ctx.exception))


class ProjectChangelogTest(unittest.TestCase):
    """CHANGELOG.md itself, and the changelog.gz the build made from it."""

    def test_newest_release_is_the_program_version(self):
        with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("\n## [Unreleased]\n", text)
        out = changelog.convert(text, program_version(), MAINTAINER)
        for line in out.splitlines():
            if not line.startswith(" -- "):
                self.assertLessEqual(len(line), 80, line)

    def test_built_changelog_gz(self):
        path = os.path.join(BUILD_DIR, "doc", "changelog.gz")
        with open(path, "rb") as f:
            raw = f.read()
        # gzip -9n: no file name, no time stamp, best compression.
        self.assertEqual((raw[3] & 0x08, raw[4:8], raw[8]), (0, b"\0\0\0\0", 2))
        text = gzip.decompress(raw).decode("utf-8")
        self.assertTrue(text.startswith(f"vestrane ({program_version()}) unstable; urgency=medium\n"), text[:80])


class CopyrightTest(unittest.TestCase):
    """packaging/debian/copyright in the machine-readable format: every
    licence named is spelled out once, and every one spelled out is named."""

    def paragraphs(self):
        with open(os.path.join(DEBIAN_DIR, "copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn("\t", text)
        result = []
        for block in text.strip("\n").split("\n\n"):
            fields = {}
            name = None
            for line in block.split("\n"):
                if line.startswith((" ", "\t")):
                    fields[name] += "\n" + line
                else:
                    name, _, value = line.partition(":")
                    self.assertNotIn(name, fields, block)
                    fields[name] = value.strip()
            result.append(fields)
        return result

    def test_licences_are_defined_and_used(self):
        header, *rest = self.paragraphs()
        self.assertEqual(header["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header["Upstream-Name"], "vestrane")
        files = [p for p in rest if "Files" in p]
        standalone = [p for p in rest if "Files" not in p]
        self.assertEqual(files[0]["Files"], "*")
        self.assertTrue(files[0]["License"].startswith("Apache-2.0"), files[0])
        for p in files:
            self.assertIn("Copyright", p)
        defined = []
        for p in standalone:
            self.assertEqual(list(p), ["License"], p)
            name, _, text = p["License"].partition("\n")
            self.assertTrue(text.strip(), f"no text for {name}")
            defined.append(name)
        self.assertEqual(len(defined), len(set(defined)), defined)

        def names(expression):
            first = expression.split("\n", 1)[0]
            return set(re.split(r" (?:and|or) ", first))

        used = set().union(*(names(p["License"]) for p in [header] + files))
        self.assertEqual(used, set(defined))


class LintianOverridesTest(unittest.TestCase):
    def test_every_override_has_a_reason(self):
        with open(os.path.join(DEBIAN_DIR, "lintian-overrides"), encoding="utf-8") as f:
            paragraphs = [p.split("\n") for p in f.read().strip().split("\n\n")]
        overrides = [p for p in paragraphs if any(not line.startswith("#") for line in p)]
        self.assertTrue(overrides)
        for p in overrides:
            with self.subTest(override=p[-1]):
                # A reason in comment lines, then the overrides it covers.
                comments = [line for line in p if line.startswith("# ")]
                tags = p[len(comments):]
                self.assertTrue(comments and tags)
                for line in tags:
                    self.assertRegex(line, r"^vestrane: [a-z0-9-]+( |$)")


if __name__ == "__main__":
    unittest.main()
