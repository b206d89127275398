#!/usr/bin/env python3
"""Runs a command and prints the CPU seconds (user + system) it and its
children used, to the microsecond, as the kernel counts them (wait4).
Usage: scripts/cpu-seconds.py COMMAND [ARGS...]   (the command's output is discarded)"""
import os
import sys

if len(sys.argv) < 2:
    sys.exit(__doc__)
pid = os.fork()
if pid == 0:
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    try:
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
    sys.exit("cpu-seconds: %s failed (status %d)" % (sys.argv[1], status))
print("%.4f" % (usage.ru_utime + usage.ru_stime))
