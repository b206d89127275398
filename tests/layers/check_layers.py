#!/usr/bin/env python3
"""The layers, checked on the sources: no folder includes a header of a
folder above it, and the adapters reach the chain only through the engine's
face: through no chain of includes does a file of an adapter folder reach a
header of units/, framework/ or fft/."""
import re
import sys
from pathlib import Path

ROOT = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
ADAPTERS = ["player", "plugins", "ui", "tools", "desktop"]
INSIDE = ("units/", "framework/", "fft/")
# What each folder may include besides itself (the layers, bottom up).
ALLOWED = {
    "numerics": set(),
    "platform": {"numerics"},
    "settings": {"numerics", "platform"},
    "framework": {"numerics"},
    "fft": {"numerics", "framework"},
    "units": {"numerics", "framework", "fft"},
    "engine": {"numerics", "framework", "fft", "units", "settings"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def includes(path):
    try:
        return INCLUDE.findall(path.read_text(errors="replace"))
    except OSError:
        return []


def closure(path, seen):
    for name in includes(path):
        target = ROOT / name
        if name in seen or not target.exists():
            continue
        seen.add(name)
        closure(target, seen)
    return seen


failures = []
for folder, allowed in ALLOWED.items():
    for path in sorted((ROOT / folder).glob("*")):
        if path.suffix not in (".h", ".cpp", ".inc"):
            continue
        for name in includes(path):
            top = name.split("/")[0]
            if "/" in name and top != folder and top in ALLOWED and top not in allowed:
                failures.append(f"{path.relative_to(ROOT)} includes {name}, a layer above or beside it")
for folder in ADAPTERS:
    for path in sorted((ROOT / folder).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        reached = sorted(name for name in closure(path, set()) if name.startswith(INSIDE))
        if reached:
            failures.append(f"{path.relative_to(ROOT)} reaches {', '.join(reached)}")
for failure in failures:
    print(failure)
print("layers: " + ("broken" if failures else "as drawn"))
sys.exit(1 if failures else 0)
