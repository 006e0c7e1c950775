"""What the whole-process peer benchmarks share: the release zep_extract and
the files named on the command line, the CPU time of one finished child, and
a file's page count by pdfinfo."""
import os
import re
import resource
import subprocess
import sys


def zep_and_files(script, argv):
    """zep_extract of the build folder ([BUILD_DIR], default build-rel, built
    when missing) and the files after it; a usage line and exit 2 when no
    file is named."""
    build = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "build-rel")
    if argv and os.path.isdir(argv[0]):
        build, argv = argv[0], argv[1:]
    if not argv:
        print("usage: %s [BUILD_DIR] FILE..." % script, file=sys.stderr)
        sys.exit(2)
    zep = os.path.join(build, "zep_extract")
    if not os.access(zep, os.X_OK):
        subprocess.run(["cmake", "--build", build, "--target", "zep_extract"], stdout=subprocess.DEVNULL, check=True)
    return zep, argv


def cpu_of(cmd):
    """CPU seconds (user + system) of one run of cmd, or None when it fails."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if r.returncode != 0:
        return None
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def instr_of(cmd):
    """Instructions of one run of cmd under callgrind, in millions, or None."""
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=3600)
    m = re.search(rb"Collected : (\d+)", r.stderr)
    if r.returncode != 0 or not m:
        return None
    return int(m.group(1)) / 1e6


def pages_of(f):
    """The page count pdfinfo reads, 0 when it reads none."""
    r = subprocess.run(["pdfinfo", f], capture_output=True, timeout=60)
    m = re.search(rb"^Pages:\s+(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else 0
