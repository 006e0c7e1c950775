"""Scoring of extracted text against the model's truth.

Normalisation: NFKC, soft hyphens removed, and a hyphen at a line end joins
the two halves. Tokens: CJK characters one by one, runs of other letters and
digits (with their combining marks), every other non-space character alone.
Word F1 is computed over the token multisets; order similarity is
1 - token edit distance / the larger length.
"""
import collections
import unicodedata

SOFT_HYPHEN = "\u00ad"
# Hyphens that end a line and join the halves around them.
LINE_END_HYPHENS = ("-", "\u2010", SOFT_HYPHEN)
LINE_BREAKS = "\n\r\u2028\u2029\x0b\x0c\x85"


def is_cjk(ch):
    cp = ord(ch)
    return (0x3040 <= cp <= 0x30FF or 0x31F0 <= cp <= 0x31FF  # kana
            or 0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF
            or 0xF900 <= cp <= 0xFAFF or 0x20000 <= cp <= 0x3FFFF
            or 0x1100 <= cp <= 0x11FF or 0xAC00 <= cp <= 0xD7AF
            or 0x3130 <= cp <= 0x318F or ch == "\u3005")


def is_word_char(ch):
    cat = unicodedata.category(ch)
    return cat[0] in "LN" or cat in ("Mn", "Mc", "Me")


def join_line_end_hyphens(text):
    """Joins 'hyphen-<line end>ation' into 'hyphenation'; returns the text
    and the list of (left, right) halves that were joined."""
    out = []
    joins = []
    lines = []
    cur = []
    for ch in text:
        if ch in LINE_BREAKS:
            lines.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    lines.append("".join(cur))
    i = 0
    while i < len(lines):
        line = lines[i]
        stripped = line.rstrip()
        j = i + 1
        # a hyphen right after a letter at the line end, and a letter first
        # on the next non-empty line
        while (stripped and stripped[-1] in LINE_END_HYPHENS and len(stripped) > 1
               and is_word_char(stripped[-2]) and j < len(lines)
               and lines[j].lstrip() and is_word_char(lines[j].lstrip()[0])):
            nxt = lines[j].lstrip()
            left = stripped[:-1]
            k = len(left)
            while k > 0 and is_word_char(left[k - 1]):
                k -= 1
            m = 0
            while m < len(nxt) and is_word_char(nxt[m]):
                m += 1
            joins.append((left[k:], nxt[:m]))
            stripped = left + nxt
            j += 1
            i = j - 1
        out.append(stripped if stripped != line.rstrip() else line)
        i += 1
    return "\n".join(out), joins


def normalize(text):
    text = unicodedata.normalize("NFKC", text)
    text, joins = join_line_end_hyphens(text)
    return text.replace(SOFT_HYPHEN, ""), joins


def tokenize_normalized(text):
    tokens = []
    run = []
    for ch in text:
        if is_cjk(ch):
            if run:
                tokens.append("".join(run))
                run = []
            tokens.append(ch)
        elif is_word_char(ch):
            run.append(ch)
        else:
            if run:
                tokens.append("".join(run))
                run = []
            if not ch.isspace() and unicodedata.category(ch) not in ("Cc", "Cf", "Zs", "Zl", "Zp"):
                tokens.append(ch)
    if run:
        tokens.append("".join(run))
    return tokens


def tokenize(text):
    return tokenize_normalized(normalize(text)[0])


def word_f1(got, want):
    if not got and not want:
        return 1.0
    if not got or not want:
        return 0.0
    common = sum((collections.Counter(got) & collections.Counter(want)).values())
    if common == 0:
        return 0.0
    p = common / len(got)
    r = common / len(want)
    return 2 * p * r / (p + r)


def edit_distance(a, b):
    """Levenshtein distance of two token sequences, bit-parallel (Myers /
    Hyyro) over Python integers: O(len(a) * len(b) / word size)."""
    if len(a) < len(b):
        a, b = b, a
    m = len(b)
    if m == 0:
        return len(a)
    peq = {}
    for i, t in enumerate(b):
        peq[t] = peq.get(t, 0) | (1 << i)
    mask = (1 << m) - 1
    top = 1 << (m - 1)
    pv = mask
    mv = 0
    score = m
    for t in a:
        eq = peq.get(t, 0)
        xv = eq | mv
        xh = (((eq & pv) + pv) ^ pv) | eq
        ph = mv | (~(xh | pv) & mask)
        mh = pv & xh
        if ph & top:
            score += 1
        elif mh & top:
            score -= 1
        ph = ((ph << 1) | 1) & mask
        mh = (mh << 1) & mask
        pv = mh | (~(xv | ph) & mask)
        mv = ph & xv
    return score


def order_similarity(got, want):
    n = max(len(got), len(want))
    if n == 0:
        return 1.0
    return 1.0 - edit_distance(got, want) / n


def hyphen_joins(text, truth_tokens):
    """Counts correct, false and missed line-end joins of one output against
    the truth tokens: a join is correct when the joined word is a truth
    token; missed when a truth word shows up as two adjacent halves (with or
    without a hyphen between them) that were not joined."""
    norm = unicodedata.normalize("NFKC", text)
    joined, joins = join_line_end_hyphens(norm)
    want = collections.Counter(truth_tokens)
    correct = sum(1 for l, r in joins if want[l + r] > 0)
    false = len(joins) - correct
    got = tokenize_normalized(joined.replace(SOFT_HYPHEN, ""))
    have = collections.Counter(got)
    missed = 0
    i = 0
    while i + 1 < len(got):
        a = got[i]
        k = i + 2 if got[i + 1] in ("-", "\u2010") and i + 2 < len(got) else i + 1
        b = got[k]
        w = a + b
        if (a[-1:].isalpha() and b[:1].isalpha() and want[w] > have[w]
                and want[a] < have[a] and want[b] < have[b]):
            missed += 1
            have[w] += 1
            i = k + 1
        else:
            i += 1
    return correct, false, missed


def score(text, truth_tokens):
    got = tokenize(text)
    return word_f1(got, truth_tokens), order_similarity(got, truth_tokens)


def token_diff(got, want, limit=12):
    """A short diff of two token sequences: runs that only one side has."""
    import difflib
    sm = difflib.SequenceMatcher(a=want, b=got, autojunk=False)
    parts = []
    for op, i1, i2, j1, j2 in sm.get_opcodes():
        if op == "equal":
            continue
        w = " ".join(want[i1:i2][:8]) + (" …" if i2 - i1 > 8 else "")
        g = " ".join(got[j1:j2][:8]) + (" …" if j2 - j1 > 8 else "")
        parts.append("-[%s] +[%s]" % (w, g) if w and g else ("-[%s]" % w if w else "+[%s]" % g))
        if len(parts) >= limit:
            parts.append("…")
            break
    return "; ".join(parts)


PARA_BREAK = "\n\n"


def split_paragraphs(text):
    """The paragraphs of one page's output: text between blank lines (a
    paragraph separator counts as one)."""
    import re
    text = text.replace("\u2029", PARA_BREAK)
    return [p for p in re.split(r"\n[ \t\r\x0b\x0c]*\n", text) if p.strip()]


def break_positions(paragraphs):
    """The tokens of paragraphs in order and the token indexes where a
    paragraph other than the first begins."""
    toks = []
    breaks = set()
    for p in paragraphs:
        t = tokenize(p)
        if not t:
            continue
        if toks:
            breaks.add(len(toks))
        toks += t
    return toks, breaks


def para_breaks(text, truth_paragraphs):
    """Paragraph breaks of one page's output against the truth's: (correct,
    found, wanted). A break found counts as correct when the token it comes
    before is aligned to a truth token that begins a truth paragraph."""
    import difflib
    want_toks, want = break_positions(truth_paragraphs)
    got_toks, got = break_positions(split_paragraphs(text))
    sm = difflib.SequenceMatcher(a=got_toks, b=want_toks, autojunk=False)
    correct = 0
    for a, b, n in sm.get_matching_blocks():
        for k in range(n):
            if a + k in got and b + k in want:
                correct += 1
    return correct, len(got), len(want)
