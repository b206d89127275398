#!/usr/bin/env bash
# Writes the README's fenced blocks that follow a line `<!-- MARKER -->`
# (blank lines may come between), one file each, and prints how many:
#   scripts/readme-blocks.sh README.md MARKER DIR    -> DIR/1.sh, DIR/2.sh, ...
# The test command runs them as they are written, so the README's commands
# cannot drift from what works.
set -euo pipefail
mkdir -p "$3"
awk -v marker="<!-- $2 -->" -v dir="$3" '
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file; next }
  $0 == marker { pending = 1; next }
  pending && /^```/ { pending = 0; inside = 1; file = dir "/" ++n ".sh"; printf "" > file; next }
  pending && NF { pending = 0 }
  END { print n + 0 }' "$1"
