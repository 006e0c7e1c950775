"""Writes the harness corpus: for every class and producer, seeded models
rendered to PDF, each beside its truth (NAME.pdf, NAME.truth.json)."""
import concurrent.futures
import json
import os
import sys
import traceback

import colkinds
import colpages
import model
import textcases

# class -> producers that can make it
CLASSES = {
    "plain": ["groff", "pdflatex", "reportlab", "chromium", "libreoffice"],
    "columns": ["groff", "pdflatex", "chromium", "libreoffice"],
    "tables-ruled": ["groff", "pdflatex", "reportlab", "chromium", "libreoffice"],
    "tables-unruled": ["groff", "pdflatex", "chromium", "libreoffice"],
    "lists": ["groff", "pdflatex", "chromium", "libreoffice"],
    "footnotes": ["groff", "pdflatex", "libreoffice"],
    "hyphenation": ["groff", "pdflatex", "libreoffice"],
    "superscripts": ["pdflatex", "reportlab", "chromium"],
    "dropcaps": ["pdflatex", "reportlab", "chromium"],
    "rotated-pages": ["pdflatex", "reportlab"],
    "rotated-text": ["reportlab", "pdflatex"],
    "fakebold": ["reportlab", "pdflatex"],
    "shadows": ["reportlab", "chromium"],
    "invisible": ["reportlab", "pdflatex"],
    "tracked": ["reportlab", "chromium"],
    "nospace": ["reportlab", "pdflatex"],
    "order-columns": ["reportlab", "pdflatex"],
    "order-bottomup": ["reportlab", "pdflatex"],
    "order-table": ["reportlab", "pdflatex"],
    "accents": ["pdflatex", "reportlab"],
    "arabic": ["xelatex", "chromium", "libreoffice"],
    "hebrew": ["xelatex", "chromium", "libreoffice"],
    "cjk": ["xelatex", "chromium", "libreoffice"],
    "cjk-vertical": ["chromium", "libreoffice"],
}

CLASSES.update(textcases.CLASSES)
model.PROFILES.update(textcases.PROFILES)
CLASSES.update(colpages.CLASSES)
CLASSES.update(colkinds.CLASSES)
# classes whose module lays out the page and writes the truth itself
OWN_LAYOUT = {c: colpages for c in colpages.CLASSES}
OWN_LAYOUT.update({c: colkinds for c in colkinds.CLASSES})

SEEDS_PER_PRODUCER = 2
PRODUCERS = ["groff", "pdflatex", "xelatex", "reportlab", "chromium", "libreoffice"]


def renderer(producer):
    if producer == "reportlab":
        import render_reportlab
        return render_reportlab
    if producer in ("pdflatex", "xelatex"):
        import render_latex
        return render_latex
    if producer == "groff":
        import render_groff
        return render_groff
    if producer == "chromium":
        import render_chromium
        return render_chromium
    if producer == "libreoffice":
        import render_odf
        return render_odf
    raise ValueError(producer)


def variants(producer, cls):
    own = textcases.variants(producer, cls)
    if own:
        return own
    mod = renderer(producer)
    table = getattr(mod, "VARIANTS", {})
    return table.get(cls, [{}])


def producers_of(cls):
    """The class's producers, or those of them QUALITY_PRODUCERS names
    (a comma list)."""
    only = os.environ.get("QUALITY_PRODUCERS")
    return [p for p in CLASSES[cls] if not only or p in only.split(",")]


def generate(out, classes, seeds=SEEDS_PER_PRODUCER, base_seed=1000):
    """Writes the files; returns the list of (name, error) that failed."""
    os.makedirs(out, exist_ok=True)
    failed = generate_columns(out, [c for c in classes if c in OWN_LAYOUT], seeds, base_seed)
    classes = [c for c in classes if c not in OWN_LAYOUT]
    jobs = []
    for cls in classes:
        ci = list(CLASSES).index(cls)
        for producer in producers_of(cls):
            pi = PRODUCERS.index(producer)
            vs = variants(producer, cls)
            for k in range(max(seeds, len(vs))):
                seed = base_seed + ci * 100 + pi * 10 + k
                name = "%s--%s--%d" % (cls, producer, seed)
                jobs.append((name, cls, producer, seed, vs[k % len(vs)]))
    by_producer = {}
    all_items = []
    for job in jobs:
        by_producer.setdefault(job[2], []).append(job)
    for producer, js in by_producer.items():
        mod = renderer(producer)
        batch = []
        for name, cls, producer, seed, variant in js:
            m = model.make_model(cls, seed)
            with open(os.path.join(out, name + ".truth.json"), "w", encoding="utf-8") as f:
                t = model.truth(m)
                json.dump({"class": cls, "producer": producer, "seed": seed, "variant": variant,
                           "pages": t}, f, ensure_ascii=False)
            batch.append((m, os.path.join(out, name + ".pdf"), dict(variant, producer=producer)))
        all_items += batch
        if hasattr(mod, "render_batch"):
            failed += mod.render_batch(batch)
            continue
        def one(item):
            m, path, variant = item
            try:
                if m["class"] in textcases.CLASSES:
                    textcases.render(m, path, variant, mod)
                else:
                    mod.render(m, path, variant)
                return None
            except Exception:
                return (os.path.basename(path), traceback.format_exc(limit=3))
        with concurrent.futures.ThreadPoolExecutor(getattr(mod, "JOBS", 1)) as ex:
            failed += [res for res in ex.map(one, batch) if res]
    # a page that overflowed shifts the truth of every page after it
    for m, path, variant in all_items:
        if not os.path.exists(path):
            continue
        n = pdf_pages(path)
        if n != len(m["pages"]):
            failed.append((os.path.basename(path), "%s pages, the model has %d" % (n, len(m["pages"]))))
            os.unlink(path)
    return failed


def generate_columns(out, classes, seeds, base_seed):
    """The classes that lay out their own pages: their module renders and
    writes the truth."""
    jobs = []
    for cls in classes:
        ci = list(CLASSES).index(cls)
        for producer in producers_of(cls):
            pi = PRODUCERS.index(producer)
            for k in range(seeds):
                seed = base_seed + ci * 100 + pi * 10 + k
                jobs.append(("%s--%s--%d" % (cls, producer, seed), cls, producer, seed))

    def one(job):
        name, cls, producer, seed = job
        path = os.path.join(out, name + ".pdf")
        try:
            pages, variant = OWN_LAYOUT[cls].render(cls, producer, seed, path)
        except Exception:
            if os.path.exists(path):
                os.unlink(path)
            return (name, traceback.format_exc(limit=3))
        with open(os.path.join(out, name + ".truth.json"), "w", encoding="utf-8") as f:
            json.dump({"class": cls, "producer": producer, "seed": seed, "variant": variant,
                       "pages": pages}, f, ensure_ascii=False)
        n = pdf_pages(path)
        if n != len(pages):
            os.unlink(path)
            return (name, "%s pages, the truth has %d" % (n, len(pages)))
        return None
    with concurrent.futures.ThreadPoolExecutor(3) as ex:
        return [res for res in ex.map(one, jobs) if res]


def pdf_pages(path):
    import subprocess
    r = subprocess.run(["pdfinfo", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    for line in r.stdout.decode(errors="replace").splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return None


if __name__ == "__main__":
    out = sys.argv[1]
    classes = sys.argv[2:] or list(CLASSES)
    for c in classes:
        if c not in CLASSES:
            raise SystemExit("unknown class %s; classes: %s" % (c, " ".join(CLASSES)))
    bad = generate(out, classes, int(os.environ.get("QUALITY_SEEDS", SEEDS_PER_PRODUCER)))
    for name, err in bad:
        print("generator failed: %s\n%s" % (name, err), file=sys.stderr)
