#!/usr/bin/env python3
"""Checks the manual pages against the programs they describe.

    check_man_pages.py MAN_DIR [PROGRAM=PATH...]

For every MAN_DIR/*.1: `man --warnings -l` renders it without a warning, it
has the sections a manual page is expected to have, and when its program is
among the PROGRAM=PATH pairs (the ones this build made), every --option that
the program's --help shows is described under OPTIONS and every --option
OPTIONS names is one --help shows. A page whose program was not built is
checked for warnings and sections only.
"""
import os
import pathlib
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES"]
OPTION = re.compile(r"(?<![\w-])--[a-z][a-z0-9-]*")


def plain(roff):
    """The page's source with escapes that can sit inside an option removed."""
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", roff)  # font changes
    return text.replace("\\-", "-").replace("\\%", "").replace("\\&", "").replace('"', " ")


def sections(roff):
    """Section name -> its source text, from the .SH lines."""
    found, name = {}, None
    for line in roff.splitlines():
        heading = re.match(r'^\.SH\s+"?([^"]*)"?\s*$', line)
        if heading:
            name = heading.group(1).strip().upper()
            found[name] = ""
        elif name:
            found[name] += line + "\n"
    return found


def check(page, programs):
    problems = []
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    shown = subprocess.run(["man", "--warnings", "-l", str(page)], env=env, capture_output=True, text=True)
    if shown.returncode != 0 or shown.stderr.strip():
        problems.append(f"man --warnings -l (exit {shown.returncode}):\n{shown.stderr.strip()}")
    found = sections(page.read_text(encoding="utf-8"))
    problems += [f"no {name} section" for name in SECTIONS if name not in found]

    program = programs.get(page.stem)
    if program is None:
        print(f"{page.name}: its program is not built here; options not compared")
    elif "OPTIONS" in found:
        helped = subprocess.run([program, "--help"], capture_output=True, text=True)
        if helped.returncode != 0:
            problems.append(f"{page.stem} --help exited {helped.returncode}")
        in_help = set(OPTION.findall(helped.stdout + helped.stderr))
        in_page = set(OPTION.findall(plain(found["OPTIONS"])))
        problems += [f"{option} is in --help but not under OPTIONS" for option in sorted(in_help - in_page)]
        problems += [f"{option} is under OPTIONS but not in --help" for option in sorted(in_page - in_help)]
        if not problems:
            print(f"{page.name}: {len(in_help)} options, the same in --help and OPTIONS")
    return problems


def main():
    man_dir = pathlib.Path(sys.argv[1])
    programs = dict(arg.split("=", 1) for arg in sys.argv[2:] if "=" in arg)
    pages = sorted(man_dir.glob("*.1"))
    if not pages:
        sys.exit(f"no manual pages in {man_dir}")
    failed = 0
    for page in pages:
        problems = check(page, programs)
        for problem in problems:
            print(f"FAILED: {page.name}: {problem}")
        failed += bool(problems)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
