#!/bin/sh
# Encrypted files made by qpdf from a classic-xref corpus file, read with the
# user and the owner password: every object value and every stream's data
# must equal qpdf --json=2 with the same password.
#     decrypt_qpdf_check.sh DUMP SOURCE_DIR
# Exit 77 (skipped) without qpdf, python3 or a corpus file.
set -eu
dump="$1"
root="$2"
command -v qpdf >/dev/null 2>&1 || exit 77
command -v python3 >/dev/null 2>&1 || exit 77
src=/usr/share/doc/texlive-doc/latex/base/alltt.pdf
[ -f "$src" ] || exit 77
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
qpdf --object-streams=disable --decrypt "$src" "$work/corpus.pdf"
# the corpus file has no metadata stream: a small file with one, with
# strings in the document information and in arrays
python3 - "$work/small.pdf" <<'PY'
import sys, zlib
content = zlib.compress(b"BT /F1 12 Tf 72 700 Td (Hello) Tj ET\n" * 40)
meta = b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket end='w'?>"
objs = [b"<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        b"<< /Type /Metadata /Subtype /XML /Length %d >>\nstream\n" % len(meta) + meta + b"\nendstream",
        b"<< /Title (A title) /Author <feff00410042> /Keywords (exactly sixteen b) /Subject () >>",
        b"[ (one) (two three four five six) <00> () 12 /N ]"]
out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
offs = []
for i, o in enumerate(objs):
    offs.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for o in offs:
    out += b"%010d 00000 n \n" % o
out += b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, x)
open(sys.argv[1], "wb").write(out)
PY
fail=0
for plain in corpus small; do
# name:key bits:options
for c in "rc4-40-r2:40:" "rc4-128-r3:128:--use-aes=n" "aes-128-r4:128:--use-aes=y" \
         "aes-128-r4-meta:128:--use-aes=y --cleartext-metadata" "aes-256-r5:256:--force-R5" "aes-256-r6:256:"; do
  name="${c%%:*}"
  rest="${c#*:}"
  bits="${rest%%:*}"
  opts="${rest#*:}"
  f="$work/$plain-$name.pdf"
  # shellcheck disable=SC2086
  qpdf --object-streams=disable --allow-weak-crypto --encrypt Us3r 0wn3r "$bits" $opts -- "$work/$plain.pdf" "$f"
  for pw in Us3r 0wn3r; do
    qpdf --json=2 --json-key=qpdf --password="$pw" "$f" > "$work/q.json"
    "$dump" --password="$pw" "$f" > "$work/z.json"
    out="$(python3 "$root/tools/corpus_values.py" "$work/q.json" "$work/z.json" "?" | tail -n 1)"
    echo "$plain $name $pw values: $out"
    case "$out" in "objects "*" diff 0") ;; *) fail=1 ;; esac
    qpdf --json=2 --json-key=qpdf --json-stream-data=inline --decode-level=specialized --password="$pw" "$f" \
      > "$work/s.json"
    out="$(python3 "$root/tools/corpus_streams.py" "$work/s.json" "$f" "$dump" "$pw" | tail -n 1)"
    echo "$plain $name $pw streams: $out"
    case "$out" in "streams "*" diff 0") ;; *) fail=1 ;; esac
  done
done
done
exit "$fail"
