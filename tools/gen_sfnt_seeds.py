#!/usr/bin/python3
"""Writes the seeds of fuzz_sfnt: fontTools subsets (python3-fonttools) of
DejaVu Sans, Liberation Sans, Nimbus Sans (CFF) and two Noto Sans CJK
members packed as a collection, each behind the target's mode byte (and a
face name for the collection).

Run: /usr/bin/python3 tools/gen_sfnt_seeds.py fuzz/corpus/fuzz_sfnt
"""
import io
import os
import sys

from fontTools import subset
from fontTools.ttLib import TTCollection, TTFont


def small(path, text, index=0):
    font = TTFont(path, fontNumber=index)
    opts = subset.Options()
    opts.layout_features = []
    opts.name_IDs = [1, 2, 4, 6]
    opts.drop_tables += ["GPOS", "GSUB", "GDEF", "kern", "MATH", "FFTM", "vhea", "vmtx", "VORG"]
    sub = subset.Subsetter(opts)
    sub.populate(text=text)
    sub.subset(font)
    return font


def data(font):
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


out = sys.argv[1]
os.makedirs(out, exist_ok=True)
seeds = {
    "dejavu_embedded": (b"\x00", small("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "AB\u00c4\u20ac\U0001d400")),
    "dejavu_full": (b"\x01", small("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Az")),
    "dejavu_8bit": (b"\x05", small("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Az")),
    "liberation": (b"\x01", small("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", "Hello")),
    "nimbus_cff": (b"\x01", small("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", "Hi")),
}
for name, (prefix, font) in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(prefix + data(font))
noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"
coll = TTCollection()
coll.fonts = [small(noto, "\u4e00A", 0), small(noto, "\u4e00A", 1)]
buf = io.BytesIO()
coll.save(buf)
name = coll.fonts[1]["name"].getDebugName(4).encode("utf-8")
with open(os.path.join(out, "noto_ttc_by_name"), "wb") as f:
    f.write(b"\x02" + name + b"\x00" + buf.getvalue())
with open(os.path.join(out, "noto_ttc_by_index"), "wb") as f:
    f.write(b"\x02:1\x00" + buf.getvalue())
