// Object paths from the input over a fixed document: the first byte picks
// the getter, the rest is the format, whose conversions take arguments from
// a fixed list (odd ones texts, even ones numbers; a conversion of the other
// kind is turned into the kind its position takes).
#include <climits>
#include <string>

#include "fuzz/fuzz_opath.h"

using namespace zep_fuzz::detail;

namespace {

// The fixed document, with offsets computed.
std::string make_doc() {
    const char *const objects[] = {
        "<< /Type /Catalog /Pages 2 0 R /A [1 2 [3 4] << /K (v) >> 3 0 R] /N#20x /Nm /S (s\\051) /Info 4 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>", "<< /Length 5 >>\nstream\nhello\nendstream",
        "<< /Title <FEFF00410042> >>"};
    std::string out = "%PDF-1.4\n";
    std::string xref = "xref\n0 5\n0000000000 65535 f\r\n";
    for (int i = 0; i < 4; ++i) {
        std::string off = std::to_string(out.size());
        xref += std::string(10 - off.size(), '0') + off + " 00000 n\r\n";
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::string start = std::to_string(out.size());
    return out + xref + "trailer\n<< /Size 5 /Root 1 0 R /Info 4 0 R >>\nstartxref\n" + start + "\n%%EOF\n";
}

const std::string doc_text = make_doc();

// Every conversion of the format made to fit the argument list below.
std::string fit_format(const std::string &in) {
    std::string out;
    int k = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        const char c = in[++i];
        if (c != 'd' && c != 's' && c != 'q') {
            out += '%';
            out += c;
            continue;
        }
        if (k >= 8) {
            out += "%%";
            continue;
        }
        out += '%';
        out += (k % 2 == 0) ? 'd' : (c == 'd' ? 's' : c);
        ++k;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const unsigned sel = take_byte(data, size);
    fuzz_core core;
    fuzz_opath_doc doc(core, doc_text.data(), doc_text.size());
    if (!doc.bound) std::abort();  // the fixed document must open
    const std::string fmt = fit_format(text_of(data, size));
    const char *f = fmt.c_str();
    const char *s1 = "Pages", *s2 = "a/b[1]#", *s3 = "\xEF\xBB\xBF" "A", *s4 = "";
    const int n1 = 1, n2 = INT_MIN, n3 = 2147483647, n4 = 0;
    core.run([&] {
        switch (sel % 8) {
        case 0:
            zep_imx_opath_getnum(doc.ctx, f, n1, s1, n2, s2, n3, s3, n4, s4);
            break;
        case 1:
            zep_imx_opath_getstr(doc.ctx, f, n1, s1, n2, s2, n3, s3, n4, s4);
            break;
        case 2: {
            int len = 0;
            zep_imx_opath_getstream(doc.ctx, &len, (sel & 8) ? "keepfilter=true" : "convert=unicode", f, n1, s1, n2,
                                    s2, n3, s3, n4, s4);
            break;
        }
        case 3:
            zep_imx_opath_getnum_defaulted(doc.ctx, f, 7.0, n1, s1, n2, s2, n3, s3, n4, s4);
            break;
        case 4:
            zep_imx_opath_getstr_defaulted(doc.ctx, "d", f, n1, s1, n2, s2, n3, s3, n4, s4);
            break;
        case 5: {
            double v[4];
            zep_imx_opath_getnum_array(doc.ctx, 4, v, f, n1, s1, n2, s2, n3, s3, n4, s4);
            break;
        }
        case 6: {
            bas_vtr *vec = zep_bas_vtr_new(core, &opath_arrayref_ced, nullptr, nullptr);
            zep_bas_try_all(core, [&] { zep_imx_opath_getref_array(doc.ctx, vec, 1, f, n1, s1, n2, s2, n3, s3, n4, s4); });
            zep_bas_vtr_delete(vec);
            break;
        }
        default:
            zep_imx_opath_getstr_orig(doc.ctx, f, n1, s1, n2, s2, n3, s3, n4, s4);
        }
    });
    // the context stays usable and the raw-text flag is never left set
    if (doc.imx->rawtext) std::abort();
    core.run([&] {
        if (zep_imx_opath_getnum(doc.ctx, "/Root/Pages/Count") != 0) std::abort();
    });
    return 0;
}
