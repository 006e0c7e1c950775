#!/usr/bin/python3
"""The extractor command on files whose stated counts are hostile: each case
must end within its budget of processor time and memory and with a result a
user can act on (the text, or a message naming the cause).
Usage: hostile_test.py ZEP_EXTRACT

Each case runs in a child process; its processor time and peak resident
size come from the kernel (wait4), so that a busy machine does not stretch
them; a wall-clock limit only stops a run that hangs. Memory is counted above
a one-page document's peak, which holds the sanitizer runtime. The files are
written by a separate process, so that this one stays small (a child's peak
starts at its parent's)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
EXTRACT = sys.argv[1]
CPU_SECONDS = 2.0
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


# name, options, exit statuses, check, processor seconds (default CPU_SECONDS)
CASES = [
    # a page count is what the tree reaches, whatever /Count claims
    ("count_2p31m1", [], {0}, has_text),
    ("count_1e8", [], {0}, has_text),
    ("count_1e6", [], {0}, has_text),
    ("count_broken_kid", [], {3}, message("no pages")),
    ("count_2p31", [], {0}, has_text),
    # deep trees are read; a page behind a loop is found
    # 50,000 objects read by the counting walk and by the lookup: 1.6 s in
    # the sanitizer build (0.05 s optimized), with room for a busy machine
    ("pagetree_depth_50k", [], {0}, has_text, 3.0),
    ("pagetree_cycle", [], {0}, has_text),
    ("mediabox_ref_cycle_1e5", [], {0}, has_text),
    # a font program that inflates to 2 GB is refused at its cap
    ("font_bomb", [], {0}, has_text),
    ("font_bomb", ["--format", "jsonl"], {0}, has_text),
    # a content stream that does: the time limit stops it and says so
    ("content_bomb", ["--timeout", "1"], {3}, message("timeout of 1 seconds")),
    # saves beyond the cap are dropped, and a save or restore costs no
    # error frame (1.4 s in the sanitizer build alone, 2.1 s seen beside the
    # whole parallel test run; 0.06 s optimized)
    ("q_1e6", [], {0}, has_text, 3.0),
    # forms on the drawing stack are not entered again, in every mode
    ("form_self_recursion", [], {0}, text_at_most(2)),
    ("form_self_recursion", ["--format", "jsonl"], {0}, has_text),
    ("forms_mutual_recursion", [], {0}, lambda out, err: ("form A" in out and "form B" in out) or out),
    ("forms_mutual_recursion", ["--format", "jsonl"], {0}, lambda out, err: ("form A" in chunks(out) and "form B" in chunks(out)) or out),
    ("length_huge", [], {0}, has_text),
    ("deep_array_obj", [], {0}, has_text),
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
            cpu_budget = case[4] if len(case) > 4 else CPU_SECONDS
            status, cpu, kb, out, err = run(opts + [os.path.join(work, name + ".pdf"), "-"])
            mb = (kb - base_kb) / 1024.0
            verdict = check(out, err)
            problems = []
            if status not in statuses:
                problems.append("exit %d" % status)
            if verdict is not True:
                problems.append("result %r" % (str(verdict)[-300:],))
            if cpu > cpu_budget:
                problems.append("%.2f s over %.1f s" % (cpu, cpu_budget))
            if mb > MEGABYTES:
                problems.append("%.0f MB over %d MB" % (mb, MEGABYTES))
            label = "%s %s" % (name, " ".join(opts))
            print("%s %-45s %6.2f s %6.1f MB%s" % ("FAIL" if problems else "ok  ", label, cpu, mb,
                                                   ": " + "; ".join(problems) if problems else ""))
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
