#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the hand-kept CHANGELOG.md (Keep a Changelog) as a Debian changelog, the form that a
native package's changelog.gz takes: one entry for each released version, newest first.
Usage: debian_changelog.py CHANGELOG.md PACKAGE MAINTAINER OUTPUT"""
import datetime
import email.utils
import re
import sys
import textwrap


def plain(text):
    """Markdown's inline markup as plain text: links as their text, code without backticks."""
    return re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", text).replace("`", "")


def entries(markdown):
    """(version, date, [(kind, text)]) for each "## [VERSION] - DATE" section; kind is "group"
    for a "### " heading, "item" for a list item, "text" for a paragraph."""
    found, blocks, block = [], None, None
    for line in markdown.splitlines():
        if line.startswith("## "):
            heading = re.fullmatch(r"## \[([^\]]+)\] - (\d{4}-\d{2}-\d{2})\s*", line)
            blocks = [] if heading else None  # "Unreleased" is not in the package
            if heading:
                found.append((heading[1], heading[2], blocks))
            block = None
        elif blocks is None:
            continue
        elif line.startswith("### "):
            blocks.append(("group", line[4:].strip()))
            block = None
        elif line.startswith("- "):
            block = ["item", line[2:].strip()]
            blocks.append(block)
        elif not line.strip():
            block = None
        elif block is not None:
            block[1] += " " + line.strip()
        else:
            block = ["text", line.strip()]
            blocks.append(block)
    return found


def debian(markdown, package, maintainer):
    out = []
    for version, date, blocks in entries(markdown):
        out += [f"{package} ({version}) unstable; urgency=medium", ""]
        for kind, text in blocks:
            if kind == "group":
                out += ["", f"  {text}:"] if out[-1] else [f"  {text}:"]
            else:
                first = "  * " if kind == "item" else "  "
                out += textwrap.wrap(plain(text), width=78, initial_indent=first,
                                     subsequent_indent=" " * len(first),
                                     break_long_words=False, break_on_hyphens=False)
        day = datetime.datetime.fromisoformat(date).replace(hour=12, tzinfo=datetime.timezone.utc)
        out += ["", f" -- {maintainer}  {email.utils.format_datetime(day)}", ""]
    return "\n".join(out)


if __name__ == "__main__":
    source, package, maintainer, output = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = debian(f.read(), package, maintainer)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
