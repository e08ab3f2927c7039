#!/usr/bin/env python3
"""Writes the Debian changelog of the package from CHANGELOG.md.

    changelog.py CHANGELOG.md VERSION "Name <address>" OUTPUT

CHANGELOG.md is kept in the Keep a Changelog shape: a "## [x.y.z] - YYYY-MM-DD"
heading per release, newest first, with "### Added"-style groups of "- "
items. Each release becomes one Debian entry signed by the given maintainer
and dated at midnight UTC of its release day, so the output depends on
CHANGELOG.md alone. The "Unreleased" section is left out. The newest release
must be VERSION: a package never ships a changelog that ends one version
early.
"""

import datetime
import email.utils
import re
import sys
import textwrap

PACKAGE = "vestrane"
WIDTH = 79
RELEASE = re.compile(r"^## \[(?P<version>[0-9][0-9A-Za-z.+~]*)\] - (?P<date>\d{4}-\d{2}-\d{2})\s*$")
LINK = re.compile(r"\[([^\]]+)\]\([^)]*\)")


class ChangelogError(Exception):
    pass


def plain(text):
    """Markdown inline text as plain text: links become their words."""
    return LINK.sub(r"\1", " ".join(text.split()))


def releases(lines):
    """(version, date, body lines) of each release, in file order."""
    found = []
    current = None
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            m = RELEASE.match(line)
            if m:
                try:
                    date = datetime.date.fromisoformat(m["date"])
                except ValueError:
                    raise ChangelogError(f"line {number}: no such date: {m['date']}") from None
                current = (m["version"], date, [])
                found.append(current)
            elif line.strip().lower() == "## [unreleased]":
                current = None
            else:
                raise ChangelogError(f"line {number}: not a release heading: {line.strip()}")
        elif current is not None:
            current[2].append(line)
    return found


def blocks(body):
    """The body of a release as ("group", title), ("item", text) and
    ("text", paragraph) blocks, with wrapped lines joined."""
    out = []
    for line in body:
        stripped = line.strip()
        if not stripped:
            out.append(None)
        elif line.startswith("### "):
            out.append(("group", plain(line[4:])))
        elif line.startswith(("- ", "* ")):
            out.append(("item", plain(line[2:])))
        elif out and out[-1] is not None and out[-1][0] in ("item", "text"):
            kind, text = out[-1]
            out[-1] = (kind, text + " " + plain(stripped))
        else:
            out.append(("text", plain(stripped)))
    return [b for b in out if b is not None]


def entry(version, date, body, maintainer):
    lines = [f"{PACKAGE} ({version}) unstable; urgency=medium", ""]
    previous = None
    for kind, text in blocks(body):
        if kind != "item" or previous not in ("item", "group"):
            if previous is not None:
                lines.append("")
        if kind == "group":
            lines.append(f"  {text}:")
        elif kind == "item":
            lines += textwrap.wrap(text, WIDTH, initial_indent="  * ", subsequent_indent="    ",
                                   break_long_words=False, break_on_hyphens=False)
        else:
            lines += textwrap.wrap(text, WIDTH, initial_indent="  ", subsequent_indent="  ",
                                   break_long_words=False, break_on_hyphens=False)
        previous = kind
    if previous is None:
        raise ChangelogError(f"release {version} lists no changes")
    stamp = datetime.datetime.combine(date, datetime.time(), datetime.timezone.utc)
    lines += ["", f" -- {maintainer}  {email.utils.format_datetime(stamp)}"]
    return "\n".join(lines) + "\n"


def convert(text, version, maintainer):
    found = releases(text.splitlines())
    if not found:
        raise ChangelogError("no release section (## [x.y.z] - YYYY-MM-DD)")
    if found[0][0] != version:
        raise ChangelogError(f"the newest release is {found[0][0]}, but the package is {version}: "
                             f"add a section for {version}")
    for (newer, newer_date, _), (older, older_date, _) in zip(found, found[1:]):
        if newer_date < older_date:
            raise ChangelogError(f"release {newer} is dated before the older {older}")
    return "\n".join(entry(v, d, body, maintainer) for v, d, body in found)


def main(argv):
    if len(argv) != 5:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    source, version, maintainer, output = argv[1:]
    with open(source, encoding="utf-8") as f:
        text = f.read()
    try:
        result = convert(text, version, maintainer)
    except ChangelogError as e:
        print(f"{source}: {e}", file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
