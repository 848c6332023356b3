#!/usr/bin/env python3
"""Benchmark of a game: countdown plays on a pseudo-terminal, with its
standard output in a file, side by side with two C programs that write the
same bytes with a flush at each line end: one formats with printf, the other
fwrites each fragment.

It reports instructions counted by valgrind's callgrind (repeatable on a busy
machine) for the longest game (7, then q, then any key) and the shortest (1),
and the instructions spent before the first key is waited for (start-up);
then the write(2) calls to standard output and the peak resident memory of
the longest game. It exits 1 when a target is missed.

usage: run.py COUNTDOWN PRINTF_BASELINE FWRITE_BASELINE PEAK_RSS
"""

import glob
import os
import pty
import re
import sys
import tempfile

LONGEST = (b"7q ", "20000")
SHORTEST = (b"1q ", "50")
RATIO_TARGET = 0.75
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


def totals(path):
    with open(path) as f:
        return int(re.search(r"^totals: (\d+)", f.read(), re.M).group(1))


class Run:
    """One program's game under callgrind: its instructions in all and
    before it first waits for a key (in ppoll or poll, or in a read), the
    write(2) calls it made to stdout, and what it wrote."""

    def __init__(self, command, keys, work):
        counts = os.path.join(work, "callgrind.out")
        log = os.path.join(work, "valgrind.log")
        output = os.path.join(work, "stdout")
        for old in glob.glob(counts + "*"):
            os.remove(old)
        status, _terminal = play(
            [
                "valgrind",
                "--tool=callgrind",
                "--trace-syscalls=yes",
                "--dump-before=ppoll",
                "--dump-before=poll",
                "--dump-before=read",
                f"--callgrind-out-file={counts}",
                f"--log-file={log}",
            ]
            + command,
            output,
            keys,
        )
        if status != 0:
            sys.exit(f"{command[0]} under valgrind ended with status {status}")
        parts = sorted(glob.glob(counts + ".*"), key=lambda p: int(p.rsplit(".", 1)[1]))
        if not parts:
            sys.exit(f"{command[0]} never waited for a key")
        self.startup = totals(parts[0])
        self.instructions = sum(totals(p) for p in parts) + totals(counts)
        with open(log) as f:
            self.writes = len(re.findall(r"sys_write \( 1,", f.read()))
        with open(output, "rb") as f:
            self.output = f.read()


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    countdown, printf_c, fwrite_c, peak_rss = (os.path.abspath(p) for p in sys.argv[1:])
    with tempfile.TemporaryDirectory() as work:
        runs = {}
        for game, (keys, length) in (("longest", LONGEST), ("shortest", SHORTEST)):
            runs[game] = {
                "countdown": Run([countdown], keys, work),
                "printf": Run([printf_c, length], b"", work),
                "fwrite": Run([fwrite_c, length], b"", work),
            }
            for name, run in runs[game].items():
                if run.output != runs[game]["countdown"].output:
                    sys.exit(f"countdown and the {name} baseline wrote different bytes")

        # peak_rss reports on the terminal, which is standard error here.
        status, terminal = play([peak_rss, countdown], os.path.join(work, "out"), LONGEST[0])
        if status != 0:
            sys.exit(f"countdown ended with status {status}")
        rss = int(re.search(rb"peak_rss_kib (\d+)", terminal).group(1))

    longest = runs["longest"]
    size = len(longest["countdown"].output)
    ratio = longest["countdown"].instructions / longest["printf"].instructions
    write_limit = size // 4096 + WRITE_SLACK
    rows = [("output bytes, longest game", f"{size}", "")]
    for game in ("longest", "shortest"):
        for name in ("countdown", "printf", "fwrite"):
            label = name if name == "countdown" else f"{name} baseline"
            rows.append((f"instructions, {game}, {label}", f"{runs[game][name].instructions:,}", ""))
        rows.append(
            (
                f"  ratio to printf, countdown",
                f"{runs[game]['countdown'].instructions / runs[game]['printf'].instructions:.3f}",
                f"<= {RATIO_TARGET:.3f}" if game == "longest" else "",
            )
        )
        rows.append(
            (
                f"  ratio to printf, fwrite baseline",
                f"{runs[game]['fwrite'].instructions / runs[game]['printf'].instructions:.3f}",
                "",
            )
        )
    for name in ("countdown", "printf"):
        label = name if name == "countdown" else f"{name} baseline"
        rows.append((f"start-up instructions, {label}", f"{longest[name].startup:,}", ""))
    rows += [
        ("write(2) to stdout, countdown", f"{longest['countdown'].writes}", f"<= {write_limit}"),
        ("write(2) to stdout, printf baseline", f"{longest['printf'].writes}", ""),
        ("peak RSS, countdown", f"{rss} KiB", f"< {RSS_LIMIT_KIB} KiB"),
    ]
    for name, value, target in rows:
        print(f"{name:44} {value:>14}  {target}".rstrip())

    missed = []
    if ratio > RATIO_TARGET:
        missed.append("instructions")
    if longest["countdown"].writes > write_limit:
        missed.append("writes")
    if rss >= RSS_LIMIT_KIB:
        missed.append("memory")
    print("targets missed: " + ", ".join(missed) if missed else "all targets met")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
