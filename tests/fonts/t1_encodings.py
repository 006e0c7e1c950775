#!/usr/bin/python3
"""Prints the built-in encoding of each Type 1 font file named on the command
line as fontTools reads it (python3-fonttools): t1Lib reads the file and
psLib's interpreter, which t1Lib's parser uses, runs the clear-text part
(before eexec, where the encoding lives); the font dictionary is the one the
clear text leaves with an Encoding. Skipping the encrypted part keeps this
fast and gives the same encodings as a full t1Lib parse for the Debian URW
and Latin Modern fonts. One line per file, "file<TAB>code=name ...", .notdef
left out; a file that fontTools cannot read prints "file<TAB>!"."""
import sys

from fontTools import t1Lib
from fontTools.misc import psLib


def encoding_of(path):
    if path.endswith(".pfb"):
        data = t1Lib.readPFB(path, onlyHeader=True)
    else:
        data = t1Lib.readOther(path)
    end = data.find(b"eexec")
    interp = psLib.PSInterpreter()
    interp.interpret(data[:end] if end >= 0 else data)
    for obj in interp.stack:
        if obj.type == "dicttype" and "Encoding" in obj.value:
            return psLib.unpack_item(obj.value["Encoding"])
    for d in reversed(interp.dictstack):
        if "Encoding" in d and "FontName" in d:
            return psLib.unpack_item(d["Encoding"])
    raise ValueError("no font dictionary")


for path in sys.argv[1:]:
    try:
        enc = encoding_of(path)
        items = ["%d=%s" % (c, n) for c, n in enumerate(enc) if n != ".notdef"]
        print(path + "\t" + " ".join(items))
    except Exception:  # noqa: BLE001 - any failure means: no reference
        print(path + "\t!")
