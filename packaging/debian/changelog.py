#!/usr/bin/env python3
"""Writes CHANGELOG.md as a Debian changelog (the package's changelog.gz).

    changelog.py CHANGELOG.md PACKAGE MAINTAINER OUTPUT

Each "## VERSION (YYYY-MM-DD)" section becomes one entry, newest first as in
CHANGELOG.md: its "- " items become "  * " items and its other paragraphs
plain text, wrapped at 79 columns, with Markdown's backticks dropped. The
date is required (a Debian entry has one) and the time is fixed at noon UTC,
so the same CHANGELOG.md gives the same bytes.
"""
import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$")


def sections(markdown):
    """(version, date, [(is_item, text)]) for every version heading, in order."""
    found = []
    blocks = None
    for line in markdown.splitlines():
        if line.startswith("## "):
            match = HEADING.match(line)
            if not match:
                sys.exit(f"changelog.py: heading without a version and a date: {line!r}")
            blocks = []
            found.append((match.group(1), match.group(2), blocks))
        elif blocks is None or not line.strip():
            if blocks and blocks[-1][1]:
                blocks.append((False, ""))  # a blank line ends the block
        elif line.startswith("- "):
            blocks.append((True, line[2:].strip()))
        elif blocks and blocks[-1][1]:
            item, text = blocks[-1]
            blocks[-1] = (item, text + " " + line.strip())
        else:
            blocks.append((False, line.strip()))
    return [(v, d, [b for b in bs if b[1]]) for v, d, bs in found]


def entry(package, maintainer, version, date, blocks):
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(hour=12, tzinfo=datetime.timezone.utc)
    lines = [f"{package} ({version}) unstable; urgency=medium", ""]
    for i, (item, text) in enumerate(blocks):
        text = text.replace("`", "")
        if i > 0 and not (item and blocks[i - 1][0]):
            lines.append("")  # paragraphs stand apart; a list's items do not
        indent = "  * " if item else "  "
        lines += textwrap.wrap(text, 79, initial_indent=indent, subsequent_indent=" " * len(indent),
                               break_on_hyphens=False, break_long_words=False)
    lines += ["", f" -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S +0000')}", ""]
    return "\n".join(lines)


def main():
    source, package, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        found = sections(f.read())
    if not found:
        sys.exit(f"changelog.py: no version in {source}")
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(entry(package, maintainer, *section) for section in found))


if __name__ == "__main__":
    main()
