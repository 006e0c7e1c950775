// Documents built from a small grammar of hostile counts: the input picks
// the shape (page tree, content operators, forms, patterns, fonts, images,
// object streams, annotations, fields, outlines) and, for each count the
// file states, a claim from a list of hostile values (0, -1, 2^31 - 1,
// 2^31, 10^8, ...) beside a small real count of what the file holds. The
// document is opened through the public interface, its first pages read to
// their end and a few object paths asked. Every claim must cost no more than
// what the file holds: a hang or a huge allocation is a finding, an error
// an ordinary outcome.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "zep.h"

namespace {

struct grammar {
    const uint8_t *p;
    size_t n;
    int byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    bool flag() { return byte() & 1; }
    // a count as the file states it
    long long claim() {
        static const long long v[] = {0,          1,          2,          3,          7,
                                      255,        256,        1000,       4096,       65535,
                                      65536,      1000000,    100000000,  2147483647, 2147483648LL,
                                      4294967296LL, -1,       -2147483647 - 1, 1000000000000LL, 50000};
        return v[byte() % (sizeof v / sizeof v[0])];
    }
    // how many of a thing the file really holds; one document holds at most
    // 6,000 things in all, so that one thing may come 5,000 times but three
    // never do at once (the sanitized build reads such a file for seconds:
    // linear work, no finding)
    int left = 6000;
    int real() {
        static const int v[] = {0, 1, 2, 3, 10, 49, 51, 200, 1000, 5000};
        const int n = std::min(v[byte() % (sizeof v / sizeof v[0])], left);
        left -= n;
        return n;
    }
};

std::string num(long long v) { return std::to_string(v); }
std::string ref(int id) { return std::to_string(id) + " 0 R"; }

std::string stream(const std::string &dict, const std::string &data, long long length_claim = -3) {
    return "<< /Length " + num(length_claim == -3 ? static_cast<long long>(data.size()) : length_claim) + " " + dict +
           " >>\nstream\n" + data + "\nendstream";
}

struct doc {
    std::map<int, std::string> objs;
    int next = 100;
    int add(const std::string &body) {
        objs[next] = body;
        return next++;
    }
    std::string build(const std::string &size) const {
        std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
        std::map<int, size_t> off;
        int mx = 0;
        for (const auto &[id, body] : objs) {
            off[id] = out.size();
            out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
            mx = id;
        }
        const size_t xref = out.size();
        out += "xref\n0 " + num(mx + 1) + "\n0000000000 65535 f \n";
        char line[32];
        for (int i = 1; i <= mx; ++i) {
            auto it = off.find(i);
            std::snprintf(line, sizeof line, "%010zu %05d %c \n", it == off.end() ? size_t{0} : it->second,
                          it == off.end() ? 65535 : 0, it == off.end() ? 'f' : 'n');
            out += line;
        }
        out += "trailer\n<< /Size " + (size.empty() ? num(mx + 1) : size) + " /Root 1 0 R >>\nstartxref\n" +
               num(static_cast<long long>(xref)) + "\n%%EOF\n";
        return out;
    }
};

const char text[] = "BT /F1 12 Tf 72 700 Td (Hello hostile) Tj ET\n";

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string font(grammar &g, doc &d) {
    switch (g.byte() % 5) {
    case 0:
        return "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    case 1:  // widths range
        return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [0.001 0 0 0.001 0 0] "
               "/CharProcs << /a " + ref(d.add(stream("", "500 0 d0 0 0 1 1 re f"))) +
               " >> /Encoding << /Differences [" + num(g.claim()) + " /a] >> /FirstChar " + num(g.claim()) +
               " /LastChar " + num(g.claim()) + " /Widths [" + repeat("500 ", g.real()) + "] >>";
    case 2: {  // CID widths and a ToUnicode CMap
        std::string cmap = "/CIDInit /ProcSet findresource begin begincmap " + num(g.claim()) +
                           " begincodespacerange <0000> <FFFF> endcodespacerange\n" + num(g.claim()) +
                           " beginbfrange\n";
        // one range may cover every code; a range costs each code it covers
        // (as in every reader), so the many are narrow
        if (g.flag()) cmap += "<0000> <FFFF> <0041>\n";
        const int ranges = g.real();
        char line[40];
        for (int i = 0; i < ranges; ++i) {
            std::snprintf(line, sizeof line, "<%04X> <%04X> <0041>\n", (i * 16) & 0xFFFF, (i * 16 + 15) & 0xFFFF);
            cmap += line;
        }
        cmap += "endbfrange\n" + num(g.claim()) + " beginbfchar\n" + repeat("<0001> <0042>\n", g.real()) +
                "endbfchar\nendcmap end";
        const int tu = d.add(stream("", cmap));
        const int cid = d.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X /CIDSystemInfo << /Registry (Adobe) "
                              "/Ordering (Identity) /Supplement 0 >> /W [" + num(g.claim()) + " " + num(g.claim()) +
                              " 500 0 [" + repeat("600 ", g.real()) + "]] /DW " + num(g.claim()) + " >>");
        return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [" + ref(cid) +
               "] /ToUnicode " + ref(tu) + " >>";
    }
    case 3: {  // a TrueType program whose tables claim counts
        std::string prog("\0\1\0\0\0\2\0\0\0\0\0\0", 12);
        auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        const uint32_t glyphs = static_cast<uint32_t>(g.claim());
        prog += "maxp" + be32(0) + be32(44) + be32(6);
        prog += "hhea" + be32(0) + be32(50) + be32(36);
        prog += be32(0x5000) + std::string{char(glyphs >> 8), char(glyphs)};
        prog += std::string(34, '\0') + std::string{char(glyphs >> 8), char(glyphs)};
        const int file = d.add(stream("", prog));
        const int descr = d.add("<< /Type /FontDescriptor /FontName /X /Flags 32 /FontBBox [0 0 1000 1000] "
                                "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 " +
                                ref(file) + " >>");
        return "<< /Type /Font /Subtype /TrueType /BaseFont /X /FirstChar 32 /LastChar 126 /FontDescriptor " +
               ref(descr) + " >>";
    }
    default:  // an embedded program of claimed length
        return "<< /Type /Font /Subtype /Type1 /BaseFont /X /FontDescriptor " +
               ref(d.add("<< /Type /FontDescriptor /FontName /X /Flags 32 /FontFile " +
                         ref(d.add(stream("/Length1 " + num(g.claim()), "%!PS-AdobeFont", g.claim()))) + " >>")) +
               " >>";
    }
}

// The content of the page and the resources it names.
std::string content(grammar &g, doc &d, std::string &resources) {
    std::string c;
    std::string xobjects, patterns, colorspaces;
    for (int k = g.byte() % 6; k > 0; --k) {
        switch (g.byte() % 8) {
        case 0: c += repeat("q ", g.real()) + text + repeat("Q ", g.real()); break;
        case 1: c += repeat("/P <</MCID 0>> BDC ", g.real()) + text + repeat("EMC ", g.real()); break;
        case 2: c += repeat("[", g.real()) + repeat("]", g.real()) + " pop " + text; break;
        case 3: {  // a chain of forms, possibly drawing itself or fanning out
            // at most 2^9 entries: the page's entry budget (50,000 forms,
            // each with its text) is the unit tests' to reach, not every run's
            // (2^12 entries on two pages read for 19 s in the sanitized build)
            const int len = g.real() % 9 + 1, fan = g.byte() % 2 + 1;
            const bool self = g.flag();
            const int first = d.next;
            for (int i = 0; i < len; ++i) {
                const int target = (i == len - 1) ? (self ? first : -1) : first + i + 1;
                const std::string res = target >= 0 ? "/XObject << /Fm " + ref(target) + " >>" : "";
                d.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 " + ref(5) +
                                 " >> " + res + " >>",
                             (target >= 0 ? repeat("/Fm Do ", fan) : std::string()) + text));
            }
            xobjects += "/Fm" + num(first) + " " + ref(first) + " ";
            c += "/Fm" + num(first) + " Do\n";
            break;
        }
        case 4: {  // an image of claimed size
            const int im = d.add(stream("/Type /XObject /Subtype /Image /Width " + num(g.claim()) + " /Height " +
                                            num(g.claim()) + " /ColorSpace /DeviceRGB /BitsPerComponent " +
                                            num(g.claim()) + (g.flag() ? " /Filter /DCTDecode" : ""),
                                        std::string(static_cast<size_t>(g.real()), '\x80')));
            xobjects += "/Im" + num(im) + " " + ref(im) + " ";
            c += "q 100 0 0 100 0 0 cm /Im" + num(im) + " Do Q\n";
            break;
        }
        case 5: {  // a chain of tiling patterns
            const int len = g.real() % 100 + 1;
            const bool self = g.flag();
            const int first = d.next;
            for (int i = 0; i < len; ++i) {
                const int target = (i == len - 1) ? (self ? first : -1) : first + i + 1;
                d.add(stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                             "/YStep 10 /Resources << " +
                                 (target >= 0 ? "/Pattern << /P " + ref(target) + " >>" : std::string()) + " >>",
                             target >= 0 ? "/Pattern cs /P scn 0 0 10 10 re f" : "0 0 10 10 re f"));
            }
            patterns += "/P" + num(first) + " " + ref(first) + " ";
            c += "/Pattern cs /P" + num(first) + " scn " + text;
            break;
        }
        case 6: {  // a colour through a sampled function of claimed size
            const int fn = d.add(stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [" + num(g.claim()) +
                                            "] /BitsPerSample " + num(g.claim()),
                                        std::string(static_cast<size_t>(g.real()), '\x80')));
            colorspaces += "/CS" + num(fn) + " [/Separation /S /DeviceRGB " + ref(fn) + "] ";
            c += "/CS" + num(fn) + " cs 0.5 scn " + text;
            break;
        }
        // a long string: 50,000 glyphs read for 30 s in the sanitized build,
        // so the glyph counts beyond are the count sweep's
        default: c += "BT /F1 1 Tf (" + std::string(static_cast<size_t>(g.real()), 'x') + ") Tj ET " + text;
        }
    }
    resources = "/Font << /F1 " + ref(5) + " >> /XObject << " + xobjects + ">> /Pattern << " + patterns +
                ">> /ColorSpace << " + colorspaces + ">>";
    return c;
}

std::string make(grammar &g) {
    doc d;
    std::string resources;
    const std::string c = content(g, d, resources);
    d.objs[4] = stream("", c, g.byte() % 8 == 0 ? g.claim() : -3);
    d.objs[5] = font(g, d);
    const int annots = g.flag() ? g.real() : -1;
    const std::string page_extra =
        annots >= 0 ? "/Annots [" + repeat(ref(d.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] >>")) + " ",
                                           annots) + "]"
                    : "";
    std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " +
                       (g.flag() ? "[0 0 612 792]" : ref(6)) + " /Resources << " + resources + " >> /Contents 4 0 R " +
                       page_extra + " >>";
    d.objs[6] = g.flag() ? "6 0 R" : "[0 0 " + num(g.claim()) + " " + num(g.claim()) + "]";
    // the tree: flat kids, a deep chain, or a cycle, under a claimed count
    const int shape = g.byte() % 3, real = g.real() + 1;
    std::string kids;
    if (shape == 0) {
        // every listing of the page is a page to read, its annotations too:
        // a few listings, and fewer of a page with many annotations, keep
        // runs short
        const int listings = std::min(real % 8 + 1, std::max(1, 6000 / std::max(1, annots)));
        for (int i = 0; i < listings; ++i) kids += ref(3) + " ";
    } else {
        int below = 3;
        for (int i = 0; i < real; ++i)
            below = d.add("<< /Type /Pages /Kids [" + ref(below) + (shape == 2 && i == 0 ? " 2 0 R" : "") +
                          "] /Count " + num(g.claim()) + " >>");
        kids = ref(below);
    }
    d.objs[3] = page;
    d.objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + num(g.claim()) + " >>";
    std::string catalog = "<< /Type /Catalog /Pages 2 0 R ";
    if (g.flag()) {  // fields
        std::string refs;
        for (int i = g.real(); i > 0; --i) refs += ref(d.add("<< /FT /Tx /T (f) /Kids [" + ref(d.next + 1) + "] >>")) + " ";
        catalog += "/AcroForm << /Fields [" + refs + "] >> ";
    }
    if (g.flag()) {  // outlines: a list under a claimed count, possibly closed into a ring
        const int items = g.real() + 1, first = d.next + 1;
        const bool ring = g.flag();
        const int root = d.add("<< /Type /Outlines /First " + ref(first) + " /Last " + ref(first + items - 1) +
                               " /Count " + num(g.claim()) + " >>");
        for (int i = 0; i < items; ++i)
            d.add("<< /Title (o) /Parent " + ref(root) + " /Next " +
                  ref(i < items - 1 ? first + i + 1 : (ring ? first : root)) + " /Count " + num(g.claim()) + " >>");
        catalog += "/Outlines " + ref(root) + " ";
    }
    d.objs[1] = catalog + ">>";
    return d.build(g.flag() ? num(g.claim()) : std::string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    grammar g{data, size};
    const std::string pdf = make(g);
    // FUZZ_HOSTILE_DUMP=FILE writes the document an input builds
    if (const char *dump = std::getenv("FUZZ_HOSTILE_DUMP")) {
        if (FILE *f = std::fopen(dump, "wb")) {
            std::fwrite(pdf.data(), 1, pdf.size(), f);
            std::fclose(f);
        }
    }
    ZEP *p = ZEP_new();
    if (!p) return 0;
    ZEP_TRY(p) {
        ZEP_create_memfile(p, "h.pdf", 0, pdf.data(), pdf.size(), "");
        const int doc = ZEP_open_document(p, "h.pdf", 0, "");
        if (doc >= 0) {
            const double pages = ZEP_opath_get_number(p, doc, "length:pages");
            ZEP_opath_get_number(p, doc, "length:fonts");
            ZEP_opath_get_number(p, doc, "length:fields");
            ZEP_opath_get_number(p, doc, "length:bookmarks");
            for (int n = 1; n <= 2 && n <= pages; ++n) {
                const int page = ZEP_open_page(p, doc, n, "granularity=word");
                if (page < 0) continue;
                int len = 0;
                while (ZEP_get_text(p, page, &len) != nullptr) {
                }
                ZEP_close_page(p, page);
            }
            ZEP_close_document(p, doc);
        }
    }
    ZEP_CATCH(p) {}
    ZEP_delete(p);
    return 0;
}
