"""The harness scorer on a table of cases, the truth of the regression set
against itself, and shuffled paragraphs."""
import json
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "quality"))
import score  # noqa: E402


def tok(text):
    return score.tokenize(text)


# (case, extracted text, truth tokens, word F1, order)
CASES = [
    ("line-end hyphen joins", "a hyphen-\nation b", tok("a hyphenation b"), 1.0, 1.0),
    ("line-end hyphen after spaces", "hyphen-  \n  ation", ["hyphenation"], 1.0, 1.0),
    ("hyphen inside a line kept", "well-known", ["well", "-", "known"], 1.0, 1.0),
    ("hard hyphen at a line end joins too", "well-\nknown", ["well", "-", "known"], 0.0, 0.0),
    ("hyphen before a blank line stays", "end-\n\nnext", ["end", "-", "next"], 1.0, 1.0),
    ("U+2010 at a line end joins", "hyphen\u2010\nation", ["hyphenation"], 1.0, 1.0),
    ("soft hyphen removed", "hy\u00adphen\u00adation", ["hyphenation"], 1.0, 1.0),
    ("soft hyphen at a line end joins", "hy\u00ad\nphenation", ["hyphenation"], 1.0, 1.0),
    ("fi ligature folds", "\ufb01ne of\ufb01ce", ["fine", "office"], 1.0, 1.0),
    ("full-width letters fold", "\uff21\uff22\uff43", ["ABc"], 1.0, 1.0),
    ("CJK per character", "\u6771\u4eac\u3067\u3059\u3002", ["\u6771", "\u4eac", "\u3067", "\u3059", "\u3002"], 1.0, 1.0),
    ("CJK one character wrong", "\u6771\u4eac\u3067\u3057\u305f", ["\u6771", "\u4eac", "\u3067", "\u3059"], 2 * 0.6 * 0.75 / 1.35, 0.6),
    ("punctuation alone", "end.Start (a,b)", ["end", ".", "Start", "(", "a", ",", "b", ")"], 1.0, 1.0),
    ("glued words are one token", "twowords", ["two", "words"], 0.0, 0.0),
    ("split word", "na ive", ["naive"], 0.0, 0.0),
    ("combining mark stays with its letter", "nai\u0308ve", ["na\u00efve"], 1.0, 1.0),
    ("digits by runs", "3.14 1,204", ["3", ".", "14", "1", ",", "204"], 1.0, 1.0),
    ("right-to-left in logical order", "\u05e9\u05dc\u05d5\u05dd", ["\u05e9\u05dc\u05d5\u05dd"], 1.0, 1.0),
    ("reversed right-to-left", "\u05dd\u05d5\u05dc\u05e9", ["\u05e9\u05dc\u05d5\u05dd"], 0.0, 0.0),
    ("duplicated text", "a b a b", ["a", "b"], 2 * 1.0 * 0.5 / 1.5, 0.5),
    ("empty output", "", ["a", "b"], 0.0, 0.0),
    ("empty output, empty truth", "  \n", [], 1.0, 1.0),
    ("swapped words", "b a", ["a", "b"], 1.0, 0.0),
]

# (case, extracted text, truth tokens, correct, false, missed joins)
JOINS = [
    ("a join and a false join", "hyphen-\nation well-\nknown", ["hyphenation", "well", "-", "known"], 1, 1, 0),
    ("missed: halves on one line", "hyphen- ation", ["hyphenation"], 0, 0, 1),
    ("missed: halves without the hyphen", "hyphen\nation", ["hyphenation"], 0, 0, 1),
    ("nothing to join", "plain words", ["plain", "words"], 0, 0, 0),
]


def main():
    passed = failed = 0

    def verdict(ok, what):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print("FAIL", what)

    for name, text, want, f1, order in CASES:
        got = score.score(text, want)
        verdict(abs(got[0] - f1) < 1e-9 and abs(got[1] - order) < 1e-9,
                "%s: got %.4f/%.4f, want %.4f/%.4f (%r)" % (name, got[0], got[1], f1, order, tok(text)))
    for name, text, want, c, f, m in JOINS:
        got = score.hyphen_joins(text, want)
        verdict(got == (c, f, m), "%s: got %r, want %r" % (name, got, (c, f, m)))

    # paragraph breaks: (right, found, wanted); a break counts where the
    # truth has one, whatever the text lost or gained around it
    truth_paras = ["Aa bb", "Cc dd ee", "Ff"]
    for name, text, want in (
            ("all breaks, blank lines", "Aa bb\n\nCc dd\nee\n\nFf", (2, 2, 2)),
            ("paragraph separator", "Aa bb\u2029Cc dd ee\u2029Ff", (2, 2, 2)),
            ("line breaks only", "Aa bb\nCc dd\nee\nFf", (0, 0, 2)),
            ("one break too many", "Aa bb\n\nCc dd\n\nee\n\nFf", (2, 3, 2)),
            ("a lost word before a break", "Aa\n\nCc dd ee\n\nFf", (2, 2, 2)),
            ("whitespace-only line", "Aa bb\n  \nCc dd ee Ff", (1, 1, 2))):
        got = score.para_breaks(text, truth_paras)
        verdict(got == want, "%s: got %r, want %r" % (name, got, want))

    # the bit-parallel edit distance against the plain table
    def plain(a, b):
        d = list(range(len(b) + 1))
        for i, x in enumerate(a, 1):
            prev, d[0] = d[:], i
            for j, y in enumerate(b, 1):
                d[j] = min(prev[j] + 1, d[j - 1] + 1, prev[j - 1] + (x != y))
        return d[-1]
    r = random.Random(7)
    bad = []
    for _ in range(300):
        a = [r.choice("abcd") for _ in range(r.randint(0, 80))]
        b = [r.choice("abce") for _ in range(r.randint(0, 150))]
        if score.edit_distance(a, b) != plain(a, b):
            bad.append((a, b))
    verdict(not bad, "edit distance differs on %d pairs" % len(bad))

    # the truth scored against itself; shuffled paragraphs keep F1 and lose order
    corpus = os.path.join(HERE, "corpus")
    pages = 0
    for n in sorted(os.listdir(corpus)):
        if not n.endswith(".truth.json"):
            continue
        with open(os.path.join(corpus, n), encoding="utf-8") as f:
            truth = json.load(f)
        for i, p in enumerate(truth["pages"]):
            text = "\n\n".join(p["paragraphs"])
            f1, order = score.score(text, p["tokens"])
            verdict(f1 == 1.0 and order == 1.0, "%s p%d against itself: %.4f/%.4f" % (n, i + 1, f1, order))
            paras = list(p["paragraphs"])
            if len(set(paras)) > 2:
                r.shuffle(paras)
                while paras == p["paragraphs"]:
                    r.shuffle(paras)
                f1, order = score.score("\n\n".join(paras), p["tokens"])
                verdict(f1 == 1.0 and order < 1.0, "%s p%d shuffled: %.4f/%.4f" % (n, i + 1, f1, order))
            pages += 1
    verdict(pages > 0, "no truth pages in %s" % corpus)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
