#!/usr/bin/env python3
"""Writes the seeds of fuzz_wfwords: a byte of options, then glyph records of
8 bytes (kind, value, x, y, size, character spacing, marks, font).

Usage: tools/gen_wfwords_seeds.py [folder]   (default fuzz/corpus/fuzz_wfwords)
"""
import os
import sys

LETTER, DIGIT, PUNCT, ROMAN, CIRCLED = 0, 2, 3, 4, 5
NEW_WORD, NEW_LINE, INVISIBLE, SUPER = 1, 2, 3 << 2, 0x10


def rec(kind, value, x, y=64, size=64, spacing=0, marks=0, font=0):
    return bytes([kind, value, x, y, size, spacing, marks, font])


def word(text, x, marks=NEW_WORD, y=64, spacing=0):
    out = b""
    for i, c in enumerate(text):
        out += rec(LETTER, ord(c) - ord("a"), x + i, y, 64, spacing, marks if i == 0 else marks & ~(NEW_WORD | NEW_LINE))
    return out


def punct(index, x, marks=0):
    return rec(PUNCT, index, x, marks=marks)


seeds = {
    # a word drawn twice, visible and invisible, and a tracked word
    "shadow": bytes([0x1f]) + word("hello", 20) + word("hello", 20, NEW_WORD | INVISIBLE) +
              word("w", 40, spacing=80) + word("o", 42, spacing=80) + word("r", 44, spacing=80),
    # labels: (3) 1.2 iv. and a circled one, each starting a line
    "labels": bytes([0x0f]) + punct(2, 20, NEW_WORD | NEW_LINE) + rec(DIGIT, 3, 21) + punct(1, 22) +
              rec(DIGIT, 1, 20, marks=NEW_WORD | NEW_LINE) + punct(0, 21) + rec(DIGIT, 2, 22) +
              rec(ROMAN, 0, 20, marks=NEW_WORD | NEW_LINE) + rec(ROMAN, 1, 21) + punct(0, 22) +
              rec(CIRCLED, 0, 20, marks=NEW_WORD | NEW_LINE) + word("item", 24),
    # a hyphen piece between two lines and a raised piece
    "hyphen_split": bytes([0x1b]) + word("hyph", 20) + punct(7, 24, NEW_WORD) + word("enated", 20, NEW_WORD | NEW_LINE, 60) +
              word("x", 30, NEW_WORD | SUPER, 66),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "fuzz", "corpus", "fuzz_wfwords")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
