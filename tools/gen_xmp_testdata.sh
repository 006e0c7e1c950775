#!/bin/sh
# Test-data preparation (not part of the test command): extracts the XMP
# metadata streams of PDFs with qpdf into tests/data/xmp/, and makes a
# PDF/A file with ghostscript to extract its packet as well.
#   tools/gen_xmp_testdata.sh CORPUS_DIR
# CORPUS_DIR holds PDFs (e.g. ../shared/corpus); the packets of its pypdf/
# folder are CC-BY-SA-4.0 (py-pdf sample-files), of its qpdf/ folder
# Apache-2.0 (qpdf test suite); the ghostscript one is made here.
set -eu
corpus=${1:?corpus folder}
out=$(cd "$(dirname "$0")/.." && pwd)/tests/data/xmp
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"
rm -f "$out"/*.xmp

extract() {  # pdf name
    python3 - "$1" "$2" "$out" <<'PY'
import json, subprocess, sys, base64
pdf, name, out = sys.argv[1:4]
try:
    j = json.loads(subprocess.run(["qpdf", "--json", "--json-stream-data=inline",
        "--decode-level=generalized", pdf], capture_output=True, timeout=60).stdout)
except Exception:
    sys.exit(0)
objs = j.get("qpdf", [{}, {}])[1]
trailer = objs.get("trailer", {}).get("value", {})
root = trailer.get("/Root")
if not isinstance(root, str): sys.exit(0)
rootobj = objs.get("obj:" + root, {}).get("value", {})
meta = rootobj.get("/Metadata")
if not isinstance(meta, str): sys.exit(0)
st = objs.get("obj:" + meta, {}).get("stream", {})
data = st.get("data")
if not data or st.get("dict", {}).get("/Filter"): sys.exit(0)
import glob
packet = base64.b64decode(data)
# the same packet from another file adds nothing
for other in glob.glob(f"{out}/*.xmp"):
    if open(other, "rb").read() == packet: sys.exit(0)
open(f"{out}/{name}.xmp", "wb").write(packet)
PY
}

for d in pypdf qpdf; do
    for f in "$corpus"/$d/*.pdf; do
        [ -f "$f" ] || continue
        extract "$f" "$d-$(basename "$f" .pdf)"
    done
done

# a PDF/A-2 file from ghostscript
printf '%%!PS\n/Helvetica findfont 12 scalefont setfont 72 720 moveto (XMP) show showpage\n' >"$tmp/a.ps"
gs -q -dBATCH -dNOPAUSE -dPDFA=2 -dPDFACompatibilityPolicy=1 -sColorConversionStrategy=RGB \
   -sDEVICE=pdfwrite -sOutputFile="$tmp/a.pdf" "$tmp/a.ps" >/dev/null 2>&1
extract "$tmp/a.pdf" gs-pdfa2
cat >"$out/README" <<'TXT'
XMP packets for the parser tests, made by tools/gen_xmp_testdata.sh.
pypdf-*: metadata streams of py-pdf sample-files PDFs (CC-BY-SA-4.0).
qpdf-*: metadata streams of qpdf test-suite PDFs (Apache-2.0).
gs-pdfa2: the packet ghostscript writes for a PDF/A-2 file made here.
TXT
