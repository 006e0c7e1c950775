#!/usr/bin/python3
"""The extractor command on files whose stated counts are hostile: each case
must end within its budget of work and memory and with a result a user can
act on (the text, or a message naming the cause).
Usage: hostile_test.py ZEP_EXTRACT CLI_WORK

Each case runs in a child process; its peak resident size comes from the
kernel (wait4). The work is counted by CLI_WORK, which extracts the same
file through the library as the command does and prints how often the
library polled its interrupt procedure: once per thousand tokens, objects,
page instructions or decoded blocks read. Neither a busy machine nor a
sanitizer changes that count, as they do processor time; a wall-clock limit
only stops a run that hangs. Memory is counted above a one-page document's
peak, which holds the sanitizer runtime. The files are written by a separate
process, so that this one stays small (a child's peak starts at its
parent's)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXTRACT = sys.argv[1]
CLI_WORK = sys.argv[2]
# thousands of reads: a page of text is one; the walks and loops these files
# provoke, unbounded or read anew per step, are millions
WORK = 20
# processor time of a run the one-second time limit ends
TIMEOUT_CPU_SECONDS = 2.0
MEGABYTES = 100
WALL_SECONDS = 120
TEXT = "Hello hostile"


def run(args):
    """Exit status, processor seconds, peak kilobytes, stdout, stderr."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        env = dict(os.environ)
        # freed blocks held for the sanitizer's checks would count as use
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.dup2(err.fileno(), 2)
            # the expected texts are the glyph joiner's
            os.execve(EXTRACT, [EXTRACT] + ([] if "-g" in args else ["-g", "glyph"]) + args, env)
        while True:
            got, status, ru = os.wait4(pid, os.WNOHANG)
            if got:
                break
            if time.monotonic() - start > WALL_SECONDS:
                os.kill(pid, signal.SIGKILL)
            time.sleep(0.01)
        out.seek(0)
        err.seek(0)
        return (os.waitstatus_to_exitcode(status), ru.ru_utime + ru.ru_stime, ru.ru_maxrss,
                out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace"))


def reads_of(path):
    """The library's work on the file, in thousands of reads."""
    r = subprocess.run([CLI_WORK, path], capture_output=True, text=True, timeout=WALL_SECONDS)
    return int(r.stdout.strip().splitlines()[-1])


def chunks(out):
    """The text of jsonl output: its chunk lines joined."""
    text = []
    for line in out.splitlines():
        try:
            text.append(json.loads(line).get("chunk", ""))
        except ValueError:
            return out
    return "".join(text)


def has_text(out, err):
    return TEXT in out or TEXT in chunks(out) or out


def text_at_most(n):
    return lambda out, err: 1 <= out.count(TEXT) <= n or out.count(TEXT)


def message(*parts):
    return lambda out, err: all(p in err for p in parts) or err


# name, options, exit statuses, check, work budget (default WORK; None: no
# count, the case ends at its own limit)
CASES = [
    # a page count is what the tree reaches, whatever /Count claims
    ("count_2p31m1", [], {0}, has_text),
    ("count_1e8", [], {0}, has_text),
    ("count_1e6", [], {0}, has_text),
    ("count_broken_kid", [], {3}, message("no pages")),
    ("count_2p31", [], {0}, has_text),
    # deep trees are read; a page behind a loop is found
    # 50,000 objects read by the counting walk and by the lookup: 1,449
    # thousand reads; a lookup that walked the tree from its root for every
    # level would be a million times as many
    ("pagetree_depth_50k", [], {0}, has_text, 5000),
    ("pagetree_cycle", [], {0}, has_text),
    # 301 thousand reads
    ("mediabox_ref_cycle_1e5", [], {0}, has_text, 3000),
    # a font program that inflates to 2 GB is refused at its cap: 3,280
    # thousand reads (a read per 16 bytes asked for); the whole program is
    # 131,000 thousand
    ("font_bomb", [], {0}, has_text, 10000),
    ("font_bomb", ["--format", "jsonl"], {0}, has_text, 10000),
    # a content stream that does not end: the time limit stops it and says
    # so; the run is as long as the limit (on a busy machine the limit may
    # run out before the page begins, which the run says in its own words)
    ("content_bomb", ["--timeout", "1"], {3},
     lambda out, err: "timeout of 1 seconds" in err or "time limit of 1 seconds reached" in err or err, None),
    # a million saves and restores read once (2,765 thousand); saves beyond
    # the cap are dropped, which the memory budget sees
    ("q_1e6", [], {0}, has_text, 10000),
    # forms on the drawing stack are not entered again, in every mode
    ("form_self_recursion", [], {0}, text_at_most(2)),
    ("form_self_recursion", ["--format", "jsonl"], {0}, has_text),
    # forms nested past the depth limit: one warning with its message once;
    # each form entered is two reads (99)
    ("form_chain_60", [], {0},
     message("warning [6360]: Internal XObject nesting limit (50) reached; truncating page\n"), 200),
    ("forms_mutual_recursion", [], {0}, lambda out, err: ("form A" in out and "form B" in out) or out),
    # forms drawing the next ten times, eight levels deep, over one another:
    # past 200,000 glyphs inside forms no further form is entered: 2,490
    # thousand reads
    ("form_fanout_1e7", ["-g", "glyph"], {0}, text_at_most(200000 // 13 + 1), 4000),
    ("forms_mutual_recursion", ["--format", "jsonl"], {0}, lambda out, err: ("form A" in chunks(out) and "form B" in chunks(out)) or out),
    ("length_huge", [], {0}, has_text),
    # 3,997 thousand reads
    ("deep_array_obj", [], {0}, has_text, 12000),
    ("xref_size_2p31", [], {0}, has_text),
    ("objstm_N_2p31", [], {1}, message("[4302]")),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="zep_hostile_") as work:
        subprocess.run([sys.executable, os.path.join(HERE, "hostile_pdfs.py"), work], check=True)
        base = run([os.path.join(work, "one_page.pdf"), "-"])
        if base[0] != 0 or TEXT not in base[3]:
            print("FAIL baseline", base)
            return 1
        base_kb = base[2]
        for case in CASES:
            name, opts, statuses, check = case[:4]
            budget = case[4] if len(case) > 4 else WORK
            path = os.path.join(work, name + ".pdf")
            status, cpu, kb, out, err = run(opts + [path, "-"])
            reads = reads_of(path) if budget is not None else 0
            mb = (kb - base_kb) / 1024.0
            verdict = check(out, err)
            problems = []
            if status not in statuses:
                problems.append("exit %d" % status)
            if verdict is not True:
                problems.append("result %r" % (str(verdict)[-300:],))
            if budget is not None and reads > budget:
                problems.append("%d thousand reads over %d" % (reads, budget))
            # a run ended by the time limit: that limit is on the wall clock,
            # which a busy machine lengthens; the processor time it gives
            # only shrinks with it
            if budget is None and cpu > TIMEOUT_CPU_SECONDS:
                problems.append("%.2f s over %.1f s" % (cpu, TIMEOUT_CPU_SECONDS))
            if mb > MEGABYTES:
                problems.append("%.0f MB over %d MB" % (mb, MEGABYTES))
            label = "%s %s" % (name, " ".join(opts))
            # the processor time is shown, not judged
            print("%s %-45s %6d k %6.2f s %6.1f MB%s" % ("FAIL" if problems else "ok  ", label, reads, cpu, mb,
                                                         ": " + "; ".join(problems) if problems else ""))
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
