#!/usr/bin/python3
"""Makes PDF files with images for tools/images_blackbox.py, from Debian's
tools only: img2pdf (JPEG, JPEG 2000 from opj_compress, PNG as Flate, a
1-bit image), ReportLab (JPEG and Flate images, an image with a soft mask
from an RGBA PNG, an inline image, one image drawn on two pages) and
pikepdf (a stencil mask and an image with a /Mask stream).
    /usr/bin/python3 tools/images_corpus.py OUTDIR"""
import os
import subprocess
import sys
import zlib


def ppm(path, w, h, rgb=True):
    with open(path, "wb") as f:
        f.write(b"P6\n" if rgb else b"P5\n")
        f.write(b"%d %d\n255\n" % (w, h))
        for y in range(h):
            for x in range(w):
                f.write(bytes([(x * 7) & 255, (y * 5) & 255, (x + y) & 255]) if rgb else bytes([(x * y) & 255]))


def png(path, w, h, alpha=False):
    def chunk(t, d):
        c = t + d
        return len(d).to_bytes(4, "big") + c + zlib.crc32(c).to_bytes(4, "big")
    ch = 4 if alpha else 3
    raw = b"".join(b"\0" + b"".join(bytes(((x * 9) & 255, (y * 3) & 255, 90, (x * 4) & 255)[:ch]) for x in range(w))
                   for y in range(h))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", w.to_bytes(4, "big") + h.to_bytes(4, "big") +
                                        bytes([8, 6 if alpha else 2, 0, 0, 0]))
    data += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    tmp = os.path.join(out, "src")
    os.makedirs(tmp, exist_ok=True)
    ppm(os.path.join(tmp, "c.ppm"), 64, 48)
    ppm(os.path.join(tmp, "g.pgm"), 40, 30, rgb=False)
    png(os.path.join(tmp, "c.png"), 50, 20)
    png(os.path.join(tmp, "a.png"), 30, 30, alpha=True)
    run = lambda *cmd: subprocess.run(cmd, check=True, capture_output=True)
    run("cjpeg", "-outfile", os.path.join(tmp, "c.jpg"), os.path.join(tmp, "c.ppm"))
    run("opj_compress", "-n", "3", "-i", os.path.join(tmp, "c.ppm"), "-o", os.path.join(tmp, "c.jp2"))
    run("opj_compress", "-n", "3", "-i", os.path.join(tmp, "g.pgm"), "-o", os.path.join(tmp, "g.jp2"))
    import img2pdf
    for name, srcs in [("img2pdf_jpeg.pdf", ["c.jpg"]), ("img2pdf_jpx.pdf", ["c.jp2", "g.jp2"]),
                       ("img2pdf_png.pdf", ["c.png"])]:
        with open(os.path.join(out, name), "wb") as f:
            f.write(img2pdf.convert([os.path.join(tmp, s) for s in srcs]))
    from reportlab.pdfgen import canvas
    c = canvas.Canvas(os.path.join(out, "reportlab_images.pdf"))
    c.drawImage(os.path.join(tmp, "c.jpg"), 10, 10, 64, 48)
    c.drawImage(os.path.join(tmp, "c.png"), 100, 10, 50, 20)
    c.drawImage(os.path.join(tmp, "a.png"), 200, 10, 30, 30, mask="auto")
    c.drawInlineImage(os.path.join(tmp, "c.png"), 300, 10, 50, 20)
    c.showPage()
    c.drawImage(os.path.join(tmp, "c.jpg"), 10, 10, 64, 48)
    c.showPage()
    c.save()
    import pikepdf
    from pikepdf import Dictionary, Name
    pdf = pikepdf.new()
    page = pdf.add_blank_page(page_size=(200, 200))
    stencil = pdf.make_stream(bytes([0x55] * 8 * 8), Type=Name.XObject, Subtype=Name.Image, Width=64, Height=8,
                              ImageMask=True)
    mask = pdf.make_stream(bytes([0xF0] * 4 * 8), Type=Name.XObject, Subtype=Name.Image, Width=32, Height=8,
                           ImageMask=True)
    img = pdf.make_stream(bytes(range(96)) * 8, Type=Name.XObject, Subtype=Name.Image, Width=32, Height=8,
                          BitsPerComponent=8, ColorSpace=Name.DeviceRGB, Mask=mask)
    gray1 = pdf.make_stream(bytes([0xAA] * 2 * 16), Type=Name.XObject, Subtype=Name.Image, Width=16, Height=16,
                            BitsPerComponent=1, ColorSpace=Name.DeviceGray)
    page.Resources = Dictionary(XObject=Dictionary(S=stencil, I=img, G=gray1))
    page.Contents = pdf.make_stream(b"q 64 0 0 8 0 0 cm /S Do Q q 32 0 0 8 0 20 cm /I Do Q q 16 0 0 16 0 40 cm /G Do Q")
    pdf.save(os.path.join(out, "pikepdf_masks.pdf"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
