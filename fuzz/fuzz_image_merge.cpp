// Merging of fragmented images: the input describes up to 256 pieces, 10
// bytes each (turn and flip, bits per component, colour family, pixel size,
// grid position with a jitter, how much of its data the stream holds, which
// earlier piece's image it reuses). They are drawn on one page of a
// generated PDF with small patterned samples; every merged image is then
// assembled and must equal a placement of each piece's pixels made here,
// pixel by pixel, from the bytes this target wrote. A crash, a leak, a
// hang, an assembly over the budget or a differing pixel is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "fuzz/fuzz_pdf.h"
#include "fuzz/fuzz_pdf_page.h"
#include "images/ip_image.h"
#include "images/ip_merge.h"
#include "images/ip_output.h"
#include "opath/opx_img.h"
#include "opath/opx_opath.h"
#include "pdfimport/imx_imgfilt.h"

namespace {

using namespace zep_fuzz::detail;

struct family {
    const char *cs;
    int comps;     // of the pixels placed (the base's for Indexed)
    bool indexed;  // over DeviceGray, entry i = 255 - i
    bool inverted;
};
const family families[] = {
    {"/DeviceGray", 1, false, false},
    {"/DeviceRGB", 3, false, false},
    {"/DeviceCMYK", 4, false, false},
    {"[/Indexed /DeviceGray 255 <" /* palette follows */, 1, true, false},
    {"[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", 1, false, true},
};
const int bpcs[] = {1, 2, 4, 8, 16};

struct piece {
    int image;  // index of its image XObject
    int q, flipped;
    int x, y;  // points; one point per pixel
};
struct image {
    int bpc, fam, w, h;
    std::string data;  // as stored (no filter)
};

std::string palette_hex() {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < 256; ++i) {
        const int v = 255 - i;
        hex += digits[v >> 4];
        hex += digits[v & 15];
    }
    return hex + ">]";
}

unsigned sample_bits(const std::string &d, size_t bit, int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        const size_t b = bit + static_cast<size_t>(i);
        const unsigned byte = b / 8 < d.size() ? static_cast<unsigned char>(d[b / 8]) : 0;
        v = v << 1 | ((byte >> (7 - b % 8)) & 1);
    }
    return v;
}

void put_bits(std::vector<unsigned char> &out, size_t bit, unsigned v, int n) {
    for (int i = 0; i < n; ++i) {
        const size_t b = bit + static_cast<size_t>(i);
        if ((v >> (n - 1 - i)) & 1) out[b / 8] = static_cast<unsigned char>(out[b / 8] | (0x80 >> (b % 8)));
    }
}

// The pixels of one piece placed in its area at (x, y) rows above the
// bottom: each sample read from the bytes written, complemented for
// Separation, through the palette for Indexed, zero where data is missing.
void place(const image &im, const zep_ip_it_node *leaf, uint32_t x, uint32_t y, uint32_t W, uint32_t H, int bpc,
           int comps, std::vector<unsigned char> &out) {
    const family &f = families[im.fam];
    const int srcbpc = im.bpc;
    const size_t srcbpl = (static_cast<size_t>(im.w) * static_cast<size_t>(srcbpc * (f.indexed ? 1 : comps)) + 7) / 8;
    const size_t dstbpl = (static_cast<size_t>(W) * static_cast<size_t>(bpc * comps) + 7) / 8;
    const uint32_t PW = leaf->pixelwidth, PH = leaf->pixelheight;
    const uint32_t top = H - y - PH;
    for (int r = 0; r < im.h; ++r)
        for (int c = 0; c < im.w; ++c) {
            uint32_t col = 0, row = 0;
            zep_ip_it_place(leaf->type, (leaf->flags & ZEP_IP_NODE_FLIPPED) != 0, PW, PH, static_cast<uint32_t>(c),
                            static_cast<uint32_t>(r), &col, &row);
            const size_t dst = (static_cast<size_t>(top) + row) * dstbpl * 8 + (static_cast<size_t>(x) + col) *
                                                                                   static_cast<size_t>(bpc * comps);
            if (f.indexed) {
                const size_t bit = static_cast<size_t>(r) * srcbpl * 8 + static_cast<size_t>(c) * static_cast<size_t>(srcbpc);
                // an index whose bits are missing reads as 0 in the expansion
                const unsigned index = sample_bits(im.data, bit, srcbpc);
                put_bits(out, dst, 255 - index, 8);
                continue;
            }
            const int n = srcbpc * comps;
            const size_t bit = static_cast<size_t>(r) * srcbpl * 8 + static_cast<size_t>(c) * static_cast<size_t>(n);
            if ((bit + static_cast<size_t>(n) + 7) / 8 > im.data.size()) continue;  // missing: zero
            for (int k = 0; k < comps; ++k) {
                unsigned v = sample_bits(im.data, bit + static_cast<size_t>(k * srcbpc), srcbpc);
                if (f.inverted) v = ~v & ((1u << srcbpc) - 1);
                put_bits(out, dst + static_cast<size_t>(k * srcbpc), v, srcbpc);
            }
        }
}

void walk(const std::vector<image> &images, const std::vector<int> &image_of_id, const zep_ip_it_node *n, uint32_t x,
          uint32_t y, uint32_t W, uint32_t H, int bpc, int comps, std::vector<unsigned char> &out) {
    if (n->type == ZEP_IP_NODE_HSTRIP) {
        for (int i = 0; i < n->children.size; ++i) {
            walk(images, image_of_id, n->children.items[i], x, y, W, H, bpc, comps, out);
            x += n->children.items[i]->pixelwidth;
        }
    } else if (n->type == ZEP_IP_NODE_VSTRIP) {
        for (int i = n->children.size - 1; i >= 0; --i) {
            walk(images, image_of_id, n->children.items[i], x, y, W, H, bpc, comps, out);
            y += n->children.items[i]->pixelheight;
        }
    } else {
        // every leaf lies inside the bitmap
        if (uint64_t{x} + n->pixelwidth > W || uint64_t{y} + n->pixelheight > H) std::abort();
        const int id = n->imageid;
        if (id < 0 || static_cast<size_t>(id) >= image_of_id.size() || image_of_id[static_cast<size_t>(id)] < 0)
            std::abort();
        place(images[static_cast<size_t>(image_of_id[static_cast<size_t>(id)])], n, x, y, W, H, bpc, comps, out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const size_t count = size - 1 < 2560 ? (size - 1) / 10 : 256;
    if (count == 0) return 0;
    std::vector<image> images;
    std::vector<piece> pieces;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *b = data + 1 + 10 * i;
        piece p{};
        const int reuse = b[9];
        if (reuse & 0x80 && !images.empty()) {
            p.image = (reuse & 0x7f) % static_cast<int>(images.size());
        } else {
            image im;
            im.bpc = bpcs[b[1] % 5];
            im.fam = b[2] % 5;
            if (families[im.fam].indexed && im.bpc == 16) im.bpc = 8;
            im.w = 1 + b[3] % 16;
            im.h = 1 + b[4] % 16;
            const family &f = families[im.fam];
            const size_t full = (static_cast<size_t>(im.w) * static_cast<size_t>(im.bpc * (f.indexed ? 1 : f.comps)) + 7) / 8 *
                                static_cast<size_t>(im.h);
            // b[8]: how much of the data is there (up to all of it)
            const size_t len = b[8] >= 200 ? full * (b[8] - 200) / 56 : full;
            for (size_t k = 0; k < len; ++k) im.data.push_back(static_cast<char>((k * 37 + images.size() * 101 + data[0]) & 255));
            p.image = static_cast<int>(images.size());
            images.push_back(im);
        }
        p.q = b[0] & 3;
        p.flipped = (b[0] >> 2) & 1;
        const image &im = images[static_cast<size_t>(p.image)];
        // grid cells of 16 points, so that pieces meet often
        p.x = (b[5] % 16) * 16 + (b[7] & 3);
        p.y = (b[6] % 16) * 16 + ((b[7] >> 2) & 3);
        (void)im;
        pieces.push_back(p);
    }
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"};
    std::string xobjects, content;
    for (size_t i = 0; i < images.size(); ++i)
        xobjects += "/I" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << /XObject << " +
                      xobjects + ">> >> >>");
    for (const piece &p : pieces) {
        const image &im = images[static_cast<size_t>(p.image)];
        const int W = im.w, H = im.h, s = p.flipped ? -1 : 1;
        // the image matrix: turned by q x 90 degrees, its y axis reversed when flipped
        int m[4];
        switch (p.q) {
        case 0: m[0] = W, m[1] = 0, m[2] = 0, m[3] = s * H; break;
        case 1: m[0] = 0, m[1] = W, m[2] = -s * H, m[3] = 0; break;
        case 2: m[0] = -W, m[1] = 0, m[2] = 0, m[3] = -s * H; break;
        default: m[0] = 0, m[1] = -W, m[2] = s * H, m[3] = 0; break;
        }
        content += "q " + std::to_string(m[0]) + " " + std::to_string(m[1]) + " " + std::to_string(m[2]) + " " +
                   std::to_string(m[3]) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " cm /I" +
                   std::to_string(p.image) + " Do Q\n";
    }
    objects.push_back(stream("", content));
    for (const image &im : images) {
        const family &f = families[im.fam];
        const std::string cs = f.indexed ? std::string(f.cs) + palette_hex() : f.cs;
        objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + std::to_string(im.w) + " /Height " +
                                     std::to_string(im.h) + " /BitsPerComponent " + std::to_string(im.bpc) +
                                     " /ColorSpace " + cs,
                                 im.data));
    }
    const std::string pdf = pdf_of(objects);
    // ZEP_FUZZ_MERGE_PDF=file: the generated PDF goes there, and what was
    // compared to stderr
    const char *dump = std::getenv("ZEP_FUZZ_MERGE_PDF");
    if (dump) {
        if (FILE *f = std::fopen(dump, "wb")) {
            std::fwrite(pdf.data(), 1, pdf.size(), f);
            std::fclose(f);
        }
    }

    const fuzz_pdf_page opened(pdf, "granularity=glyph imageanalysis={sizerange={1 unlimited}}");
    ZEP *p = opened.p;
    if (!p) return 0;
    bas_core *core = opened.core;
    const int doc = opened.doc, page = opened.page;
    if (doc >= 0) {
        if (page >= 0) {
            zep_ip_doc *ipdoc = p->docs[doc]->ipdoc;
            imx_opath *octx = zep_ip_doc_opath(ipdoc);
            zep_ip_page *ip = p->pages[page]->ippage;
            // the object-path id of each image XObject, by its object number
            std::vector<int> image_of_id;
            zep_bas_try_all(core, [&] {
                const int n = static_cast<int>(zep_imx_opath_getnum(octx, "length:images"));
                for (int id = 0; id < n && id < 100000; ++id) {
                    const double obj = zep_imx_opath_getnum(octx, "objectid:images[%d]", id);
                    const int k = static_cast<int>(obj) - 5;
                    image_of_id.push_back(k >= 0 && static_cast<size_t>(k) < images.size() ? k : -1);
                }
            });
            zep_bas_init_errnum(core);
            zep_ip_reset_image_enumeration(ip);
            while (const zep_ip_image *r = zep_ip_get_info(ip, 0)) {
                if (r->state != ZEP_IP_MERGED) continue;
                opath_ip_img reg{};
                zep_imx_opath_get_ip_img(octx, r->imageid, &reg);
                size_t n = 0;
                unsigned char *bitmap = nullptr;
                const bool failed = zep_bas_try_all(core, [&] {
                    bitmap = zep_ip_cmb_img(octx, core, r->imageid, &reg, &n, ipdoc);
                });
                zep_bas_init_errnum(core);
                if (failed || !bitmap) continue;
                if (n > IMX_IMG_BUDGET) std::abort();
                const uint32_t W = static_cast<uint32_t>(reg.width), H = static_cast<uint32_t>(reg.height);
                const size_t bpl = (static_cast<size_t>(W) * static_cast<size_t>(reg.bpc * reg.components) + 7) / 8;
                if (n != bpl * H) std::abort();
                std::vector<unsigned char> want(n, 0);
                walk(images, image_of_id, static_cast<const zep_ip_it_node *>(reg.tree), 0, 0, W, H, reg.bpc,
                     reg.components, want);
                if (std::memcmp(want.data(), bitmap, n) != 0) std::abort();
                zep_bas_free(core, bitmap);
                if (dump) std::fprintf(stderr, "merged image %d: %dx%d compared\n", r->imageid, reg.width, reg.height);
            }
        }
    }
    return 0;
}
