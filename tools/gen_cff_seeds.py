#!/usr/bin/python3
"""Writes the seeds of fuzz_cff: the bare CFF of fontTools subsets
(python3-fonttools) of Nimbus Sans (name-keyed), a Noto Sans CJK member
(CID-keyed) and Latin Modern Roman, each behind the target's mode byte.

Run: /usr/bin/python3 tools/gen_cff_seeds.py fuzz/corpus/fuzz_cff
"""
import io
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def bare_cff(path, text, index=0):
    font = TTFont(path, fontNumber=index)
    opts = subset.Options()
    opts.layout_features = []
    sub = subset.Subsetter(opts)
    sub.populate(text=text)
    sub.subset(font)
    out = io.BytesIO()
    font.save(out)
    out.seek(0)
    return TTFont(out).reader["CFF "]


def main(outdir):
    os.makedirs(outdir, exist_ok=True)
    seeds = {
        "nimbus_name_keyed": (0, bare_cff("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "ABC")),
        "noto_cid_keyed": (0, bare_cff("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "漢字あ")),
        "noto_not_embedded": (1, bare_cff("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "字")),
        "lmroman_named": (4, bare_cff("/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf", "fi")),
        "nimbus_keep": (2, bare_cff("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "x")),
    }
    for name, (mode, data) in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(bytes([mode]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
