#!/usr/bin/python3
"""Black-box check of merged images, through the public interface:
    tools/merge_blackbox.py BUILD_DIR [FOLDER...]
Generated fixtures: a picture cut into strips or tiles, each piece stored
turned by 0, 90, 180 or 270 degrees and flipped or not so that the page
shows the picture upright, in gray (1 to 16 bits), RGB (8 and 16), CMYK and
Indexed, with the pieces edge to edge, 1 point apart or overlapping by one
pixel. BUILD_DIR/tests/zep_merge_dump writes the merged images as TIFF.
(1) Each merged image must equal the pieces as poppler extracts them
(`pdfimages -tiff`), pasted under the quadrant and flip table, pixel for
pixel (both read through libtiff's RGBA reader); 16-bit RGB, which poppler
reduces with its own rounding, is compared with the picture itself.
MERGE_BLACKBOX_KIND=rgb16 (a key of KINDS) runs the fixtures of one kind.
(2) On the smooth gradient fixtures it must equal `pdftoppm -r 72 -x -y -W
-H` over its box within 4 levels per sample.
With folders, their PDF files are opened too and the merged images of each
page compared with poppler's rendering of their box (PSNR reported).
Prints one line per fixture and the totals."""
import math
import os
import subprocess
import sys
import tempfile
import zlib


def run(cmd, timeout=600):
    r = subprocess.run(cmd, capture_output=True, timeout=timeout)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def pdf_of(objects):
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    at = []
    for i, o in enumerate(objects):
        at.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + o + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for a in at:
        out += b"%010d 00000 n \n" % a
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def place(q, flipped, pw, ph, c, r):
    """Where source pixel (c, r) of a piece goes in its pw x ph area."""
    if q == 0:
        return (c, ph - 1 - r) if flipped else (c, r)
    if q == 1:
        return (pw - 1 - r, ph - 1 - c) if flipped else (r, ph - 1 - c)
    if q == 2:
        return (pw - 1 - c, r) if flipped else (pw - 1 - c, ph - 1 - r)
    return (r, c) if flipped else (pw - 1 - r, c)


def matrix(q, flipped, sw, sh, x0, y0, x1, y1):
    """The image matrix that shows a stored sw x sh image on [x0,x1]x[y0,y1]."""
    if q == 0:
        return (sw, 0, 0, -sh, x0, y1) if flipped else (sw, 0, 0, sh, x0, y0)
    if q == 1:
        return (0, sw, sh, 0, x0, y0) if flipped else (0, sw, -sh, 0, x1, y0)
    if q == 2:
        return (-sw, 0, 0, sh, x1, y0) if flipped else (-sw, 0, 0, -sh, x1, y1)
    return (0, -sw, -sh, 0, x1, y1) if flipped else (0, -sw, sh, 0, x0, y1)


KINDS = {  # name: (colour space, samples per pixel, bits)
    "gray1": (b"/DeviceGray", 1, 1), "gray2": (b"/DeviceGray", 1, 2), "gray4": (b"/DeviceGray", 1, 4),
    "gray8": (b"/DeviceGray", 1, 8), "gray16": (b"/DeviceGray", 1, 16),
    "rgb8": (b"/DeviceRGB", 3, 8), "rgb16": (b"/DeviceRGB", 3, 16), "cmyk8": (b"/DeviceCMYK", 4, 8),
    "idx4": (None, 1, 4), "idx8": (None, 1, 8),
}


def palette_bytes():
    return b"".join(bytes(((i * 5) % 256, 255 - i, (i * 3) % 256)) for i in range(256))


def picture(kind, W, H, smooth):
    """Samples of the picture per pixel: tuples of ints at the kind's depth."""
    cs, n, bits = KINDS[kind]
    top = (1 << bits) - 1
    pix = {}
    for y in range(H):
        for x in range(W):
            if smooth:
                v = [(x * top) // max(1, W - 1), (y * top) // max(1, H - 1), ((x + y) * top) // max(1, W + H - 2), (x * top) // max(1, 2 * W)]
            else:
                v = [(x * 7 + y * 13) % (top + 1), (x * 3 + y * 29) % (top + 1), (x * y) % (top + 1), (x + 2 * y) % (top + 1)]
            pix[x, y] = tuple(v[:n])
    return pix


def pack(rows, bits):
    """Rows of sample lists into bytes, each row byte-aligned."""
    out = bytearray()
    for row in rows:
        acc, nacc = 0, 0
        for s in row:
            if bits == 16:
                out += bytes((s >> 8, s & 255))
            elif bits == 8:
                out.append(s)
            else:
                acc = acc << bits | s
                nacc += bits
                if nacc == 8:
                    out.append(acc)
                    acc, nacc = 0, 0
        if nacc:
            out.append(acc << (8 - nacc))
    return bytes(out)


def fixture(kind, W, H, tw, th, q, flipped, gap=0, smooth=False):
    """A one-page PDF of the picture cut into tw x th tiles (gap points apart)."""
    cs, n, bits = KINDS[kind]
    pix = picture(kind, W, H, smooth)
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", b"", b""]
    xobj, content = b"", b""
    X0, Y0 = 20, 20
    cols, rows = (W + tw - 1) // tw, (H + th - 1) // th
    for ty in range(rows):
        for tx in range(cols):
            cw, ch = min(tw, W - tx * tw), min(th, H - ty * th)
            sw, sh = (cw, ch) if q % 2 == 0 else (ch, cw)
            stored = [[None] * sw for _ in range(sh)]
            for r in range(sh):
                for c in range(sw):
                    col, row = place(q, flipped, cw, ch, c, r)
                    stored[r][c] = pix[tx * tw + col, ty * th + row]
            data = pack([[s for p in row for s in p] for row in stored], bits)
            x0 = X0 + tx * (tw + gap)
            y1 = Y0 + H + (rows - 1) * gap - ty * (th + gap)
            m = matrix(q, flipped, sw, sh, x0, y1 - ch, x0 + cw, y1)
            space = cs if cs else b"[/Indexed /DeviceRGB 255 <" + palette_bytes().hex().encode() + b">]"
            z = zlib.compress(data)
            objs.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace %s /BitsPerComponent %d "
                        b"/Filter /FlateDecode /Length %d >>\nstream\n" % (sw, sh, space, bits, len(z)) + z + b"\nendstream")
            name = b"/T%d_%d" % (tx, ty)
            xobj += name + b" %d 0 R " % len(objs)
            content += b"q %s cm %s Do Q\n" % (" ".join("%g" % v for v in m).encode(), name)
    objs[2] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Resources << /XObject << "
               % (W + 40 + cols * gap, H + 40 + rows * gap) + xobj + b">> >> >>")
    objs[3] = b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream"
    return pdf_of(objs), (X0, Y0, W, H)


def read_raw(path):
    with open(path, "rb") as f:
        head = f.readline().split()
        return int(head[0]), int(head[1]), f.read()


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    return int(parts[1]), int(parts[2]), data[pos + 1:]


def rgba_of(build, tif, work):
    raw = os.path.join(work, "x.raw")
    if subprocess.run([os.path.join(build, "tests", "zep_merge_dump"), "--rgba", tif, raw]).returncode:
        return None
    return read_raw(raw)


def merged_images(build, pdf, work, mergeopts=None):
    out = os.path.join(work, "zep")
    os.makedirs(out, exist_ok=True)
    for f in os.listdir(out):
        os.remove(os.path.join(out, f))
    _, text = run([os.path.join(build, "tests", "zep_merge_dump"), pdf, out] + ([mergeopts] if mergeopts else []))
    rows = []
    for line in text.splitlines():
        f = line.split()
        if len(f) == 9 and f[2] == "1":
            rows.append((int(f[0]), int(f[1]), float(f[3]), float(f[4]), float(f[5]), float(f[6]), int(f[7]), int(f[8]),
                         os.path.join(out, "p%s-%s.tif" % (f[0], f[1]))))
    return rows, text


def paste_from_pdfimages(build, pdf, work, fx):
    """The pieces poppler extracts, pasted by the table into the picture."""
    kind, W, H, tw, th, q, flipped, gap = fx
    pre = os.path.join(work, "pi")
    for f in os.listdir(work):
        if f.startswith("pi-"):
            os.remove(os.path.join(work, f))
    run(["pdfimages", "-tiff", pdf, pre])
    names = sorted(f for f in os.listdir(work) if f.startswith("pi-"))
    canvas = bytearray(W * H * 4)
    cols = (W + tw - 1) // tw
    for k, name in enumerate(names):
        got = rgba_of(build, os.path.join(work, name), work)
        if not got:
            return None
        sw, sh, px = got
        tx, ty = k % cols, k // cols
        cw, ch = min(tw, W - tx * tw), min(th, H - ty * th)
        for r in range(sh):
            for c in range(sw):
                col, row = place(q, flipped, cw, ch, c, r)
                d = ((ty * th + row) * W + tx * tw + col) * 4
                s = (r * sw + c) * 4
                canvas[d:d + 4] = px[s:s + 4]
    return bytes(canvas)


def from_picture(kind, W, H):
    pix = picture(kind, W, H, False)
    out = bytearray()
    for y in range(H):
        for x in range(W):
            out += bytes([(v * 255 + 32767) // 65535 for v in pix[x, y]] + [255])
    return bytes(out)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    fixtures = []
    only = os.environ.get("MERGE_BLACKBOX_KIND")
    for kind in [k for k in KINDS if not only or k == only]:
        for q in range(4):
            for flipped in (0, 1):
                fixtures.append((kind, 24, 20, 24, 5, q, flipped, 0))  # strips
        fixtures.append((kind, 30, 30, 10, 10, 0, 0, 1))  # tiles 1 point apart
    for q in range(4):
        fixtures.append(("rgb8", 40, 36, 8, 9, q, q % 2, 0))  # tiles, odd sizes
    smooth = [("rgb8", 100, 100, 100, 10, 0, 0, 0), ("gray8", 100, 100, 10, 100, 1, 0, 0),
              ("rgb8", 60, 60, 20, 20, 2, 1, 0), ("rgb8", 80, 40, 80, 8, 3, 0, 0)]
    total = same = 0
    failures = []
    with tempfile.TemporaryDirectory() as work:
        pdf = os.path.join(work, "f.pdf")
        for fx in fixtures + [s + ("smooth",) for s in smooth]:
            is_smooth = len(fx) == 9
            fx = fx[:8]
            kind, W, H, tw, th, q, flipped, gap = fx
            data, (X0, Y0, _, _) = fixture(kind, W, H, tw, th, q, flipped, gap, is_smooth)
            with open(pdf, "wb") as f:
                f.write(data)
            total += 1
            label = "%s %dx%d tiles %dx%d q%d%s gap %d%s" % (kind, W, H, tw, th, q, " flipped" if flipped else "", gap,
                                                              " smooth" if is_smooth else "")
            rows, text = merged_images(build, pdf, work)
            if len(rows) != 1 or rows[0][6] != 10:
                failures.append("%s: merged %d images (%s)" % (label, len(rows), text.strip().replace("\n", "; ")))
                continue
            got = rgba_of(build, rows[0][8], work)
            if not got or got[0] != W or got[1] != H:
                failures.append("%s: merged image %s" % (label, got[:2] if got else "unreadable"))
                continue
            if not is_smooth:
                # poppler reduces 16-bit RGB by its own rounding: those are
                # compared with the picture's samples as libtiff reduces them
                want = (from_picture(kind, W, H) if kind == "rgb16" else paste_from_pdfimages(build, pdf, work, fx))
                if want != got[2]:
                    diff = sum(1 for i in range(0, len(want or b""), 4) if want[i:i + 4] != got[2][i:i + 4])
                    failures.append("%s: %d pixels differ from the pasted pieces" % (label, diff))
                    continue
            else:
                pre = os.path.join(work, "render")
                run(["pdftoppm", "-r", "72", "-x", str(X0), "-y", str(20), "-W", str(W), "-H", str(H),
                     "-singlefile", pdf, pre] + (["-gray"] if kind.startswith("gray") else []))
                w, h, ref = read_ppm(pre + (".pgm" if kind.startswith("gray") else ".ppm"))
                n = 1 if kind.startswith("gray") else 3
                worst = 0
                for i in range(W * H):
                    for k in range(n):
                        worst = max(worst, abs(ref[i * n + k] - got[2][i * 4 + k]))
                print("%s: against pdftoppm, largest difference %d" % (label, worst))
                if worst > 4:
                    failures.append("%s: %d levels from the rendering" % (label, worst))
                    continue
            same += 1
        for folder in sys.argv[2:]:
            corpus(build, folder, work)
    for f in failures:
        print("FAIL", f)
    print("fixtures: %d, equal: %d" % (total, same))
    return 0 if same == total else 1


def corpus(build, folder, work):
    """Merged images of real files against poppler's rendering of their box,
    with the default gap of 1 point (which joins pieces up to a point apart
    and drops the gap from the bitmap) and with pieces that touch (0.05)."""
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names if f.lower().endswith(".pdf"))
    for gap in ("gap=1", "gap=0.05"):
        values = []
        for path in files:
            rows, _ = merged_images(build, path, work, gap)
            for page, imageid, x, y, w, h, fmt, err, tif in rows:
                if fmt != 10:
                    print("corpus %s p%d image %d: not written (%d)" % (os.path.basename(path), page, imageid, err))
                    continue
                got = rgba_of(build, tif, work)
                if not got or w <= 0 or h <= 0:
                    continue
                gw, gh, px = got
                _, info = run(["pdfinfo", "-f", str(page), "-l", str(page), path])
                ph = None
                for line in info.splitlines():
                    f = line.split()
                    if line.startswith("Page") and "size:" in f and len(f) > f.index("size:") + 3:
                        ph = float(f[f.index("size:") + 3])
                if ph is None:
                    continue
                # the box at the image's own resolution in each direction
                rx, ry = 72.0 * gw / w, 72.0 * gh / h
                pre = os.path.join(work, "render")
                if os.path.exists(pre + ".ppm"):
                    os.remove(pre + ".ppm")
                run(["pdftoppm", "-f", str(page), "-l", str(page), "-rx", "%.6g" % rx, "-ry", "%.6g" % ry,
                     "-x", str(round(x * rx / 72)), "-y", str(round((ph - y - h) * ry / 72)), "-W", str(gw), "-H",
                     str(gh), "-singlefile", path, pre])
                if not os.path.exists(pre + ".ppm"):
                    continue
                rw, rh, ref = read_ppm(pre + ".ppm")
                if rw != gw or rh != gh:
                    continue
                se = sum((ref[i * 3 + k] - px[i * 4 + k]) ** 2 for i in range(gw * gh) for k in range(3))
                mse = se / (gw * gh * 3)
                psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)
                values.append(psnr)
                print("corpus %s %s p%d image %d %dx%d: PSNR %.1f dB" % (gap, os.path.basename(path), page, imageid, gw,
                                                                           gh, psnr))
        if values:
            values.sort()
            print("corpus %s: %d merged images, PSNR median %.1f dB, lowest %.1f, highest %.1f" %
                  (gap, len(values), values[len(values) // 2], values[0], values[-1]))


if __name__ == "__main__":
    sys.exit(main())
