#!/usr/bin/env python3
"""The layers of the tree, checked on every #include of its C and C++ files.

    check_includes.py ROOT             every file of the tree at ROOT (the files git tracks and
                                       the new ones it does not ignore; without git, the files
                                       of the folders named in LAYERS)
    check_includes.py --planted DIR    the planted tree DIR: what it finds must be exactly the
                                       lines marked "// refused: REASON", each for the reason
                                       marked, so that each rule is seen to fail

Includes are spelled from the project's root ("net/http_get.h"), the one include root of the
build (and its mirror in the build tree for generated headers). A file may include the headers
of its own folder and of the folders its row in LAYERS names, and no others. Refused, whatever
the brackets: a path with "..", "." or a backslash, an absolute path, and a project header of a
folder the row does not name. A quoted include must name a header of the tree (or one the build
generates, GENERATED), spelled from the root; the one bare name allowed is the file's own .moc,
which Qt's moc makes beside it. An angle include is a system header unless the tree has that
path, which then counts as a project header (<net/if.h> is the system's, <ui/unit1.h> ours).
Prints each refused include as FILE:LINE: INCLUDE: REASON and exits 1 when there is any.
"""

import os
import re
import subprocess
import sys

# Each folder of C and C++ files and the folders and headers it may include besides its own
# folder's. A file belongs to the longest folder that holds it; None: not checked.
LAYERS = {
    # The product: the device link, the window over it, start-up over both; the simulator
    # stands on its own.
    "net": [],
    "ui": ["net"],
    "app": ["ui", "net"],
    "sim": [],
    # The command-line companion, over the device link as the window is.
    "cli": ["net"],
    # The tests, each group over what it tests and the shared helpers.
    "tests/support": ["net", "ui", "sim", "tests/build_settings.h"],
    "tests/net": ["net", "tests/support"],
    "tests/ui": ["ui", "net", "app", "tests/support", "tests/build_settings.h"],
    "tests/app": ["app", "ui", "net", "tests/support", "tests/build_settings.h"],
    "tests/sim": ["sim", "net", "tests/support"],
    "tests/cli": ["cli", "net", "sim", "tests/support", "tests/build_settings.h"],
    "tests/e2e": ["app", "ui", "net", "sim", "tests/support", "tests/build_settings.h"],
    "tests/robust": ["app", "ui", "net", "sim", "tests/support", "tests/build_settings.h"],
    "tests/package": ["app", "ui", "net"],
    "tests/ui_automation": ["app", "ui", "net", "tests/support", "tests/build_settings.h"],
    # The planted faults that prove this check (--planted).
    "tests/layers/planted": None,
    "bench": ["app", "ui", "net", "sim", "tests/support"],
    "fuzz": ["net", "sim", "tests/support"],
}

# Headers the build writes into its tree, at the path they are included by.
GENERATED = {"ui/ui_unit1.h", "tests/build_settings.h", "sim/factory_password.h", "cli/cli_settings.h",
             "bench/bare_layout.inc"}

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hpp", ".inc", ".rc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]')
REFUSED_MARK = "// refused:"


def is_source(path):
    name = path[:-3] if path.endswith(".in") else path
    return name.endswith(SOURCE_SUFFIXES)


def files_of(root):
    """The tree's files, relative to root, with / as separator."""
    if os.path.exists(os.path.join(root, ".git")):
        listed = subprocess.run(
            ["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
            check=True, capture_output=True).stdout.decode().split("\0")
        return sorted(p for p in set(listed) if p and os.path.isfile(os.path.join(root, p)))
    found = []
    tops = sorted({folder.split("/")[0] for folder in LAYERS})
    for top in tops:
        for folder, _, names in os.walk(os.path.join(root, top)):
            rel = os.path.relpath(folder, root).replace(os.sep, "/")
            found += [f"{rel}/{name}" for name in names]
    return sorted(found)


def layer_of(path):
    """The LAYERS row of a file (the longest folder holding it), or None if no row holds it."""
    best = None
    for folder in LAYERS:
        if path.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def under(include, prefix):
    return include == prefix or include.startswith(prefix + "/")


def verdict(path, folder, include, quoted, tree):
    """Why include may not stand in path (in the row folder), or None when it may."""
    parts = include.split("/")
    if "\\" in include or include.startswith("/") or ".." in parts or "." in parts:
        return "a relative or absolute path: spell it from the project's root"
    ours = include in tree or include in GENERATED
    if quoted and len(parts) == 1:
        own_moc = os.path.splitext(os.path.basename(path))[0] + ".moc"
        return None if include == own_moc else "a bare name: spell it from the project's root"
    if quoted and not ours:
        return "no such header in the tree"
    if not ours:
        return None
    if under(include, folder) or any(under(include, p) for p in LAYERS[folder]):
        return None
    return f"{folder}/ may not include this folder's headers"


def check(root, files):
    """The refused includes of files, as (path, line number, include, reason)."""
    tree = set(files)
    refused = []
    for path in files:
        if not is_source(path):
            continue
        folder = layer_of(path)
        if folder is None:
            refused.append((path, 0, "", "no row in LAYERS for this file's folder"))
            continue
        if LAYERS[folder] is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                reason = verdict(path, folder, match.group(2), match.group(1) == '"', tree)
                if reason:
                    refused.append((path, number, match.group(2), reason))
    return refused


def check_table(root, files):
    """The table's own faults: a row or an allowed header that the tree does not have."""
    folders = {os.path.dirname(p) for p in files}
    folders |= {f.rsplit("/", i)[0] for f in folders for i in range(f.count("/") + 1)}
    faults = [f"LAYERS row {folder}: no such folder" for folder in LAYERS if folder not in folders]
    for folder, allowed in LAYERS.items():
        for prefix in allowed or []:
            if prefix not in folders and prefix not in files and prefix not in GENERATED:
                faults.append(f"LAYERS row {folder}: {prefix} is no folder or header of the tree")
    return faults


def files_of_planted(root):
    """The planted tree's files, relative to root."""
    found = []
    for folder, _, names in os.walk(root):
        rel = os.path.relpath(folder, root).replace(os.sep, "/")
        found += [f"{rel}/{name}" for name in names if rel != "."]
    return sorted(found)


def planted_marks(root, files):
    """The reason each planted line is marked with, by (path, line number)."""
    marks = {}
    for path in files:
        with open(os.path.join(root, path), encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                if REFUSED_MARK in line:
                    marks[(path, number)] = line.split(REFUSED_MARK, 1)[1].strip()
    return marks


def check_planted(root):
    """Checks the planted tree: each line marked "// refused: REASON" must be refused for
    that reason, and no other line refused. The reason matters: the rules overlap, so a line
    refused by the wrong one would hide the loss of the rule it stands for."""
    files = files_of_planted(root)
    found = {(path, number): reason for path, number, _, reason in check(root, files)}
    marks = planted_marks(root, files)
    faults = [f"{path}:{number}: refused ({found[(path, number)]}), but not marked so"
              for path, number in sorted(found.keys() - marks.keys())]
    faults += [f"{path}:{number}: marked refused ({marks[(path, number)]}), but let through"
               for path, number in sorted(marks.keys() - found.keys())]
    for key in sorted(found.keys() & marks.keys()):
        if not marks[key]:
            faults.append(f"{key[0]}:{key[1]}: the mark names no reason")
        elif not found[key].startswith(marks[key]):
            faults.append(f"{key[0]}:{key[1]}: refused ({found[key]}), but the mark says "
                          f"why it must be: {marks[key]}")
    for fault in faults:
        print(fault)
    if not marks or faults:
        return 1
    print(f"the {len(marks)} planted includes are refused for their reasons, the others let "
          "through")
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--planted":
        return check_planted(argv[2])
    if len(argv) != 2:
        print("usage: check_includes.py ROOT | --planted DIR", file=sys.stderr)
        return 2
    root = argv[1]
    files = files_of(root)
    faults = check_table(root, files)
    faults += [f"{path}:{number}: {include}: {reason}"
               for path, number, include, reason in check(root, files)]
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"every #include of {sum(map(is_source, files))} files keeps to its layer")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
