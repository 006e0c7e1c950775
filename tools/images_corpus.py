#!/usr/bin/python3
"""Makes PDF files with images for tools/images_blackbox.py, from Debian's
tools only: img2pdf (JPEG, JPEG 2000 from opj_compress, PNG as Flate, a
1-bit image), ReportLab (JPEG and Flate images, an image with a soft mask
from an RGBA PNG, an inline image, one image drawn on two pages) and
pikepdf (a stencil mask and an image with a /Mask stream; a raw JPEG 2000
code stream, a JPX-branded file, Indexed, Separation, DeviceN and Lab
images, and a rotated page).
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

    run("opj_compress", "-n", "3", "-i", os.path.join(tmp, "c.ppm"), "-o", os.path.join(tmp, "c.j2k"))
    j2k = open(os.path.join(tmp, "c.j2k"), "rb").read()
    jpx = bytearray(open(os.path.join(tmp, "c.jp2"), "rb").read())
    at = jpx.index(b"ftypjp2 ")
    jpx[at + 4:at + 8] = b"jpx "
    pdf = pikepdf.new()
    tint = pdf.make_stream(b"{dup dup}", FunctionType=4, Domain=[0, 1], Range=[0, 1, 0, 1, 0, 1])
    sep = pikepdf.Array([Name.Separation, Name.Spot, Name.DeviceRGB, tint])
    tint2 = pdf.make_stream(b"{pop dup 0}", FunctionType=4, Domain=[0, 1, 0, 1], Range=[0, 1, 0, 1, 0, 1])
    devn = pikepdf.Array([Name.DeviceN, pikepdf.Array([Name.A, Name.B]), Name.DeviceRGB, tint2])
    lab = pikepdf.Array([Name.Lab, Dictionary(WhitePoint=[0.9505, 1, 1.089], Range=[-100, 100, -100, 100])])
    palette = bytes(range(48))
    images = {
        "J": pdf.make_stream(j2k, Type=Name.XObject, Subtype=Name.Image, Width=64, Height=48, Filter=Name.JPXDecode),
        "X": pdf.make_stream(bytes(jpx), Type=Name.XObject, Subtype=Name.Image, Width=64, Height=48,
                             Filter=Name.JPXDecode),
        "I": pdf.make_stream(zlib.compress(bytes(i % 16 for i in range(40 * 20))), Type=Name.XObject,
                             Subtype=Name.Image, Width=40, Height=20, BitsPerComponent=8, Filter=Name.FlateDecode,
                             ColorSpace=pikepdf.Array([Name.Indexed, Name.DeviceRGB, 15, pikepdf.String(palette)])),
        "S": pdf.make_stream(bytes(range(256)) * 2, Type=Name.XObject, Subtype=Name.Image, Width=32, Height=16,
                             BitsPerComponent=8, ColorSpace=sep),
        "N": pdf.make_stream(bytes(range(256)) * 4, Type=Name.XObject, Subtype=Name.Image, Width=32, Height=16,
                             BitsPerComponent=8, ColorSpace=devn),
        "L": pdf.make_stream(bytes(range(255)) * 6 + bytes(30), Type=Name.XObject, Subtype=Name.Image, Width=24,
                             Height=24, BitsPerComponent=8, ColorSpace=lab),
        "P": pdf.make_stream(bytes(range(128)) * 2, Type=Name.XObject, Subtype=Name.Image, Width=32, Height=16,
                             BitsPerComponent=4, ColorSpace=pikepdf.Array([Name.Indexed, Name.DeviceGray, 9,
                                                                           pikepdf.String(bytes(range(0, 250, 25)))])),
    }
    page = pdf.add_blank_page(page_size=(400, 400))
    page.Resources = Dictionary(XObject=Dictionary(**images))
    page.Contents = pdf.make_stream(b" ".join(b"q %d 0 0 %d %d 10 cm /%s Do Q" % (w, h, 45 * k, n.encode())
                                              for k, (n, w, h) in enumerate([("J", 64, 48), ("X", 64, 48),
                                                                             ("I", 40, 20), ("S", 32, 16),
                                                                             ("N", 32, 16), ("L", 24, 24),
                                                                             ("P", 32, 16)])))
    # the same image on a rotated page and turned on the page
    page = pdf.add_blank_page(page_size=(300, 200))
    page.Rotate = 90
    page.Resources = Dictionary(XObject=Dictionary(I=images["I"]))
    page.Contents = pdf.make_stream(b"q 40 0 0 20 10 10 cm /I Do Q q 0 40 -20 0 100 10 cm /I Do Q")
    pdf.save(os.path.join(out, "pikepdf_spaces.pdf"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
