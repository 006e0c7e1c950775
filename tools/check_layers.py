#!/usr/bin/env python3
"""The library's layers against its includes.

Usage: check_layers.py [ROOT]        check the tree at ROOT (default: this
                                     script's checkout)
       check_layers.py --self-test   plant faults in small trees and see
                                     each one fail

Reads ROOT/cmake/layers.txt (its grammar is written at its top), gives every
file of the library folders its layer, and follows every quoted include of
those files. Prints the include graph between the layers; fails when a
layer's uses form a cycle, when a file has no layer or two, when an include
names no file, or when an include points at a layer that its layer does not
build on (upward or sideways). There is no allow-list: a wanted exception
is a change of cmake/layers.txt, which the build follows too."""
import collections
import fnmatch
import os
import re
import shutil
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


class Layers:
    def __init__(self, text):
        self.order = []    # names, as written
        self.uses = {}     # name -> direct uses
        self.patterns = {}  # name -> file patterns
        self.built = {}    # header name the build writes -> layer
        self.errors = []
        cur = None
        for n, raw in enumerate(text.splitlines(), 1):
            words = raw.split("#", 1)[0].split()
            if not words:
                continue
            kw, args = words[0], words[1:]
            if kw == "layer" and args:
                cur = args[0]
                if cur in self.uses:
                    self.errors.append("layers.txt:%d: layer %s twice" % (n, cur))
                self.order.append(cur)
                self.uses[cur] = args[1:]
                self.patterns[cur] = []
            elif kw in ("files", "built") and cur:
                if kw == "files":
                    self.patterns[cur] += args
                else:
                    for b in args:
                        self.built[b] = cur
            else:
                self.errors.append("layers.txt:%d: cannot read %r" % (n, raw.strip()))
        for name, uses in self.uses.items():
            for u in uses:
                if u not in self.uses:
                    self.errors.append("layer %s uses an unknown layer %s" % (name, u))
        self.below = {}
        cycle = self.find_cycle()
        if cycle:
            self.errors.append("the layers' uses form a cycle: " + " -> ".join(cycle))
        else:
            for name in self.order:
                self.below[name] = self.closure(name)

    def find_cycle(self):
        state, stack = {}, []

        def visit(name):
            state[name] = 1
            stack.append(name)
            for u in self.uses.get(name, []):
                if u not in self.uses:
                    continue
                if state.get(u) == 1:
                    return stack[stack.index(u):] + [u]
                if not state.get(u):
                    found = visit(u)
                    if found:
                        return found
            stack.pop()
            state[name] = 2
            return None

        for name in self.order:
            if not state.get(name):
                found = visit(name)
                if found:
                    return found
        return None

    def closure(self, name):
        seen, todo = set(), list(self.uses[name])
        while todo:
            u = todo.pop()
            if u in seen or u not in self.uses:
                continue
            seen.add(u)
            todo += self.uses[u]
        return seen


def folders(layers):
    """The library folders: those the patterns name."""
    out = set()
    for pats in layers.patterns.values():
        for p in pats:
            out.add(os.path.dirname(p))
    return out


def library_files(root, layers):
    files = []
    for d in sorted(folders(layers)):
        top = os.path.join(root, d)
        if not os.path.isdir(top):
            continue
        for name in sorted(os.listdir(top)):
            if os.path.isfile(os.path.join(top, name)):
                files.append(d + "/" + name if d else name)
    return files


def assign(root, layers, files, errors):
    """file -> layer; an exact name wins over a pattern with wildcards."""
    exact, wild = collections.defaultdict(set), collections.defaultdict(set)
    for name in layers.order:
        for p in layers.patterns[name]:
            if any(c in p for c in "*?["):
                for f in files:
                    if fnmatch.fnmatchcase(f, p):
                        wild[f].add(name)
            else:
                if not os.path.isfile(os.path.join(root, p)):
                    errors.append("%s: listed for layer %s but missing" % (p, name))
                exact[p].add(name)
    owner = {}
    for f in files:
        cands = exact.get(f) or wild.get(f)
        if not cands:
            errors.append("%s: in no layer (cmake/layers.txt)" % f)
        elif len(cands) > 1:
            errors.append("%s: in layers %s alike" % (f, ", ".join(sorted(cands))))
        else:
            owner[f] = next(iter(cands))
    return owner


def resolve(root, src, target, owner, layers):
    """The file or built header a quoted include names, or None."""
    here = os.path.normpath(os.path.join(os.path.dirname(src), target))
    for cand in (here, os.path.normpath(target), os.path.normpath(os.path.join("include", target))):
        if not cand.startswith("..") and os.path.isfile(os.path.join(root, cand)):
            return cand, owner.get(cand)
    if target in layers.built:
        return target, layers.built[target]
    return None, None


def check(root, out=sys.stdout):
    """Prints the graph and the faults; returns the number of faults."""
    with open(os.path.join(root, "cmake", "layers.txt"), encoding="utf-8") as f:
        layers = Layers(f.read())
    errors = list(layers.errors)
    if errors:
        for e in errors:
            print(e, file=out)
        return len(errors)
    files = library_files(root, layers)
    owner = assign(root, layers, files, errors)
    graph = collections.Counter()
    for f in files:
        if f not in owner:
            continue
        lf = owner[f]
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            for n, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                path, lt = resolve(root, f, m.group(1), owner, layers)
                if path is None:
                    errors.append("%s:%d: includes \"%s\", which is no file of the tree" % (f, n, m.group(1)))
                    continue
                if lt is None:
                    errors.append("%s:%d: includes %s, which is in no layer" % (f, n, path))
                    continue
                if lt == lf:
                    continue
                graph[(lf, lt)] += 1
                if lt not in layers.below[lf]:
                    errors.append("%s:%d: layer %s includes %s of layer %s, which it does not build on"
                                  % (f, n, lf, path, lt))
    print("includes between layers (from -> to: count):", file=out)
    for name in layers.order:
        row = ["%s %d" % (t, c) for (s, t), c in sorted(graph.items(), key=lambda e: layers.order.index(e[0][1]))
               if s == name]
        print("  %-11s -> %s" % (name, ", ".join(row) if row else "-"), file=out)
    for e in errors:
        print(e, file=out)
    if not errors:
        print("%d files in %d layers, no include against the order" % (len(owner), len(layers.order)), file=out)
    return len(errors)


def self_test():
    layers_txt = """# two layers and a header the build writes
layer low
files low/*
layer high low
files high/* split/hi.h
built gen.h
layer side low
files side/*
"""
    good = {
        "low/a.h": '#include "low/b.h"\n',
        "low/b.h": "",
        "high/c.cpp": '#include "low/a.h"\n#include "high/d.h"\n#include "gen.h"\n#include "d.h"\n',
        "high/d.h": '#include "../low/b.h"\n',
        "split/hi.h": '#include "low/a.h"\n',
        "side/s.h": '#include "low/a.h"\n',
    }
    faults = {
        "upward include": {"low/b.h": '#include "high/d.h"\n'},
        "upward include by a relative path": {"low/b.h": '#include "../high/d.h"\n'},
        "sideways include": {"side/s.h": '#include "high/d.h"\n'},
        "include of a built header from below": {"low/b.h": '#include "gen.h"\n'},
        "file in no layer": {"split/lo.h": ""},
        "include of a missing file": {"high/d.h": '#include "low/gone.h"\n'},
        "cycle of uses": {"cmake/layers.txt": layers_txt.replace("layer low", "layer low side")},
    }
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        def tree(name, extra):
            top = os.path.join(tmp, name)
            for path, text in {"cmake/layers.txt": layers_txt, **good, **extra}.items():
                os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
                with open(os.path.join(top, path), "w", encoding="utf-8") as f:
                    f.write(text)
            return top

        sink = open(os.devnull, "w")
        if check(tree("clean", {}), sink) != 0:
            check(os.path.join(tmp, "clean"))
            print("self-test: the clean tree fails")
            ok = False
        for i, (what, extra) in enumerate(faults.items()):
            if check(tree("fault%d" % i, extra), sink) == 0:
                print("self-test: not found: " + what)
                ok = False
        sink.close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("self-test ok" if ok else "self-test FAILED")
    return 0 if ok else 1


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--self-test":
        return self_test()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return 1 if check(root) else 0


if __name__ == "__main__":
    sys.exit(main())
