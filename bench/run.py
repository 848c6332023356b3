#!/usr/bin/env python3
"""Benchmark of the longest game: countdown plays 7, then q, then any key on
a pseudo-terminal, with its standard output in a file, side by side with a C
program that writes the same bytes with printf and a flush at each line end.

It reports instructions counted by valgrind's callgrind (repeatable on a busy
machine) as a ratio to the C program, the write(2) calls to standard output,
and the peak resident memory, and exits 1 when a target is missed.

usage: run.py COUNTDOWN PRINTF_BASELINE PEAK_RSS
"""

import os
import pty
import re
import sys
import tempfile

KEYS = b"7q "
WRITE_SLACK = 20
RSS_LIMIT_KIB = 8 * 1024


def play(command, stdout_path, keys):
    """Runs command with a pseudo-terminal as its controlling terminal and
    stdout in a file, types keys on it, and returns its exit status and what
    it wrote on the terminal."""
    with open(stdout_path, "wb") as out:
        pid, master = pty.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.execvp(command[0], command)
    os.write(master, keys)
    # Keep the terminal's output drained, so the child never blocks on it.
    terminal = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        terminal += chunk
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), terminal


def callgrind(command, stdout_path, keys, work):
    """Instructions of a run, and the write(2) calls it made to stdout."""
    counts = os.path.join(work, "callgrind.out")
    log = os.path.join(work, "valgrind.log")
    status, _terminal = play(
        [
            "valgrind",
            "--tool=callgrind",
            "--trace-syscalls=yes",
            f"--callgrind-out-file={counts}",
            f"--log-file={log}",
        ]
        + command,
        stdout_path,
        keys,
    )
    if status != 0:
        sys.exit(f"{command[0]} under valgrind ended with status {status}")
    with open(counts) as f:
        instructions = int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))
    with open(log) as f:
        writes = len(re.findall(r"sys_write \( 1,", f.read()))
    return instructions, writes


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    countdown, baseline, peak_rss = (os.path.abspath(p) for p in sys.argv[1:])
    with tempfile.TemporaryDirectory() as work:
        game_out = os.path.join(work, "countdown.out")
        base_out = os.path.join(work, "printf.out")
        game_instr, game_writes = callgrind([countdown], game_out, KEYS, work)
        base_instr, base_writes = callgrind([baseline], base_out, b"", work)
        with open(game_out, "rb") as a, open(base_out, "rb") as b:
            game_bytes, base_bytes = a.read(), b.read()
        if game_bytes != base_bytes:
            sys.exit("countdown and the printf baseline wrote different bytes")

        # peak_rss reports on the terminal, which is standard error here.
        status, terminal = play([peak_rss, countdown], game_out, KEYS)
        if status != 0:
            sys.exit(f"countdown ended with status {status}")
        rss = int(re.search(rb"peak_rss_kib (\d+)", terminal).group(1))

    size = len(game_bytes)
    ratio = game_instr / base_instr
    write_limit = size // 4096 + WRITE_SLACK
    rows = [
        ("output bytes", f"{size}", ""),
        ("instructions, countdown", f"{game_instr:,}", ""),
        ("instructions, printf baseline", f"{base_instr:,}", ""),
        ("instructions, ratio", f"{ratio:.3f}", "<= 1.000"),
        ("write(2) to stdout, countdown", f"{game_writes}", f"<= {write_limit}"),
        ("write(2) to stdout, printf baseline", f"{base_writes}", ""),
        ("peak RSS, countdown", f"{rss} KiB", f"< {RSS_LIMIT_KIB} KiB"),
    ]
    for name, value, target in rows:
        print(f"{name:38} {value:>14}  {target}")

    missed = []
    if ratio > 1.0:
        missed.append("instructions")
    if game_writes > write_limit:
        missed.append("writes")
    if rss >= RSS_LIMIT_KIB:
        missed.append("memory")
    print("targets missed: " + ", ".join(missed) if missed else "all targets met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
