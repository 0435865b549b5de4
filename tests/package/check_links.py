#!/usr/bin/env python3
"""Every link of the documents leads somewhere, in the source tree and in an installation.

    check_links.py FOLDER...

For each FOLDER (a source tree: the Markdown files git tracks there; else every Markdown file
below it, as an installation's documentation folder holds them), every link and picture
[text](target) whose target is a path, not a web or mail address, must name a file or folder
that exists beside the document, and a #fragment must name a heading of the target document
(as the page shows it: lower case, spaces as "-", punctuation left out). Prints each broken
link as FILE:LINE: TARGET: REASON and exits 1 when there is any.
"""

import os
import re
import subprocess
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def documents(folder):
    if os.path.exists(os.path.join(folder, ".git")):
        listed = subprocess.run(["git", "-C", folder, "ls-files", "-z", "*.md"], check=True,
                                capture_output=True).stdout.decode().split("\0")
        return sorted(p for p in listed if p and os.path.isfile(os.path.join(folder, p)))
    found = []
    for where, _, names in os.walk(folder):
        rel = os.path.relpath(where, folder)
        found += [os.path.normpath(os.path.join(rel, n)) for n in names if n.endswith(".md")]
    return sorted(found)


def lines_outside_code(path):
    """The document's lines with their numbers, those of fenced code blocks left out."""
    fenced = False
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced:
                yield number, line


def anchors(path):
    """The fragments that name the headings of a Markdown document."""
    seen = {}
    found = set()
    for _, line in lines_outside_code(path):
        match = HEADING.match(line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def broken_links(folder):
    broken = []
    for document in documents(folder):
        path = os.path.join(folder, document)
        for number, line in lines_outside_code(path):
            # Inline code is text, not a link.
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z]+:", target):
                    continue
                name, _, fragment = target.partition("#")
                linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
                if not os.path.exists(linked):
                    broken.append((document, number, target, "no such file"))
                elif fragment and linked.endswith(".md") and fragment not in anchors(linked):
                    broken.append((document, number, target, "no such heading"))
    return broken


def main(folders):
    if not folders:
        print("usage: check_links.py FOLDER...", file=sys.stderr)
        return 2
    status = 0
    for folder in folders:
        count = len(documents(folder))
        broken = broken_links(folder)
        for document, number, target, reason in broken:
            print(f"{os.path.join(folder, document)}:{number}: {target}: {reason}")
        if broken or count == 0:
            status = 1
        print(f"{folder}: {count} documents, {len(broken)} broken links")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
