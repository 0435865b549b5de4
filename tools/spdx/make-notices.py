#!/usr/bin/python3
"""Writes the third-party notices of a package from the component table.

    make-notices.py windows TABLE OUTPUT
    make-notices.py debian TABLE TEMPLATE OUTPUT [--set NAME=VALUE...]

windows: the Windows folder's licenses/THIRD-PARTY.txt: each component the folder carries,
with its version, its licence as an SPDX expression in brackets, the licence texts of the folder
that hold it, its copyright and where its source is; the components compiled into a DLL listed
under that DLL.

debian: the Debian package's copyright file: TEMPLATE (the program's own paragraphs, written by
CMake) with {{compiled-in}} replaced by a comment naming the components compiled into the
programs and {{components}} by one Files paragraph for each component the package ships as
files of its own. @NAME@ in a component's fields becomes the VALUE of --set NAME=VALUE.

The versions that the table takes from dpkg (debian_package) are read from dpkg on this
machine, as the bills of materials read them (tools/spdx/make-spdx.py).
"""

import argparse
import re
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

WIDTH = 78
INTRO = """\
Lumeno Opener HTTP for Windows: what else is in this folder
============================================================

The programs Lumeno_Opener_HTTP.exe, lumeno-controller-sim.exe and
lumeno-opener.exe are under the MIT licence (LICENSE.txt). Everything else in the folder, and what is compiled
into the programs and the DLLs from elsewhere, is listed below: the component,
its version, its licence (the text in this folder, licenses\\), where its source
is. SPDX licence expressions are given in brackets.
"""


class Failure(Exception):
    pass


def dpkg_upstream(name):
    """The upstream part of an installed Debian package's version (no epoch, no revision)."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, check=False)
    if result.returncode != 0 or not result.stdout.strip():
        raise Failure(f"the Debian package {name} is not installed here: its version is unknown")
    return re.split(r"[+~]", result.stdout.split(":", 1)[-1].rsplit("-", 1)[0])[0]


def version_of(component):
    if "version" in component:
        return component["version"]
    if "debian_package" in component:
        return dpkg_upstream(component["debian_package"])
    return None


def paragraph(text, indent, more=None):
    """Text as one paragraph, wrapped, every line indented (the lines after the first by more)."""
    return textwrap.fill(" ".join(text.split()), WIDTH, initial_indent=indent,
                         subsequent_indent=indent if more is None else more,
                         break_on_hyphens=False)


def copyright_line(component):
    years = component.get("copyright", [])
    line = "Copyright (C) " + "; (C) ".join(years) if years else ""
    return line if not line or line.endswith(".") else line + "."


def title_of(component):
    """The component's title with its version: where the title says {version}, else after it."""
    version = version_of(component)
    title = component.get("notice_title", component["name"])
    if "{version}" in title:
        return title.replace("{version}", version or "")
    return f"{title} {version}" if version else title


def windows_notices(table):
    components = [c for c in table["component"] if "windows" in c["platforms"]]
    for c in components:
        if "license_files" not in c and "notice_text" not in c:
            raise Failure(f"the component {c['id']} has neither license_files nor notice_text")
    blocks = [INTRO]
    # Each component with files of its own, or compiled into the programs, then what is
    # compiled into its DLLs.
    for top in components:
        if top.get("inside") not in (None, "program"):
            continue
        lines = [paragraph(f"{title_of(top)} ({top['notice_files']})", "")]
        for text in (copyright_line(top),
                     f"[{top['license']}]: {', '.join(top.get('license_files', []))}.",
                     top.get("notice_text", ""),
                     "Source: " + top.get("notice_source", top.get("source", "NOASSERTION"))):
            if text:
                lines.append(paragraph(text, "    "))
        blocks.append("\n".join(lines) + "\n")
        inside = [c for c in components if c.get("inside") == top["id"]]
        for dll in dict.fromkeys(c["notice_in"] for c in inside):
            lines = [f"Inside {dll}, compiled in from the source above:"]
            for c in (c for c in inside if c["notice_in"] == dll):
                files = c.get("license_files", [])
                lines.append(paragraph(f"{title_of(c)} [{c['license']}]" +
                                       (f": {', '.join(files)}" if files else ""), "    ",
                                       "      "))
                for text in (copyright_line(c), c.get("notice_text", "")):
                    if text:
                        lines.append(paragraph(text, "        "))
            blocks.append("\n".join(lines) + "\n")
    return "\n".join(blocks)


def debian_licence_text(root, component):
    """A licence text from its marker on, as a paragraph of Debian's copyright format."""
    text = (root / component["debian_license_file"]).read_text(encoding="utf-8")
    start = text.find(component.get("debian_license_from", ""))
    if start < 0:
        raise Failure(f"{component['debian_license_file']} has no '{component['debian_license_from']}'")
    text = text[start:].strip()
    if "debian_license_note" in component:
        text += "\n\n" + " ".join(component["debian_license_note"].split())
    return "\n".join(" " + line if line.strip() else " ." for line in text.splitlines())


def debian_copyright(table, root, template, settings):
    components = [c for c in table["component"] if "debian" in c["platforms"]]

    def substitute(text):
        return re.sub(r"@([A-Z_]+)@", lambda m: settings[m.group(1)], text)

    compiled_in = [c for c in components if c.get("inside") == "program"]
    comment = []
    for c in compiled_in:
        comment.append(paragraph(f"{title_of(c)} [{c['license']}], {copyright_line(c)} It is "
                                 "compiled into the programs, from "
                                 f"{c.get('notice_source', c.get('source'))}", " "))
    shipped = [c for c in components if "debian_files" in c]
    for c in shipped:
        comment.append(paragraph(f"{title_of(c)} is shipped unchanged, as a file of its own "
                                 "under its own licence (below).", " "))
    stanzas = []
    for c in shipped:
        stanzas.append("\n".join([f"Files: {substitute(c['debian_files'])}",
                                  "Copyright: " + "\n ".join(c["copyright"]),
                                  f"License: {c['debian_license']}",
                                  debian_licence_text(root, c)]))
    text = template.replace("{{compiled-in}}", "\n .\n".join(comment))
    return text.replace("{{components}}", "\n\n".join(stanzas))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kind", choices=["windows", "debian"])
    parser.add_argument("table")
    parser.add_argument("paths", nargs="+", help="OUTPUT, or TEMPLATE OUTPUT")
    parser.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    args = parser.parse_args()
    try:
        table = tomllib.loads(Path(args.table).read_text(encoding="utf-8"))
        root = Path(args.table).resolve().parent.parent
        if args.kind == "windows" and len(args.paths) == 1:
            text, output = windows_notices(table), args.paths[0]
        elif args.kind == "debian" and len(args.paths) == 2:
            settings = dict(s.split("=", 1) for s in args.set)
            template = Path(args.paths[0]).read_text(encoding="utf-8")
            text, output = debian_copyright(table, root, template, settings), args.paths[1]
        else:
            parser.error("windows takes OUTPUT; debian takes TEMPLATE OUTPUT")
    except (Failure, OSError, KeyError, tomllib.TOMLDecodeError) as error:
        print(f"make-notices: {error!r}" if isinstance(error, KeyError) else f"make-notices: {error}",
              file=sys.stderr)
        return 1
    Path(output).write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
