// Opens a PDF file with the reader (repair mode "none") and prints the
// trailer and every object in the value form of qpdf's JSON version 2
// ("/Name", "u:text" or "b:hex" strings, "N G R" references; stream
// objects as their dictionary), for the differential scripts. Not part of
// the library.
//     zep_imx_dump FILE > FILE.json
// --password=PW opens an encrypted file with that password.
// With qpdf's stream options one stream's data goes to standard output:
// raw as in the file, or decoded (image filters such as DCT stay encoded);
// --decoded-stream-data decodes the image filters too (image samples).
//     zep_imx_dump --show-object=N[,G] --raw-stream-data|--filtered-stream-data|--decoded-stream-data FILE
// --streams-to=DIR reads lines "N raw|filtered|decoded" from standard input
// and writes each stream's data to DIR/N.MODE, or the error to DIR/N.MODE.err:
// one process for all the streams of a file.
// The page listing: one line per page of the page tree, "page N obj ID rot
// R w W h H oid2num M" and for media, crop, bleed, trim and art "NAME HAS
// LLX LLY URX URY" (HAS 0: the page lacks the box, the visible box is
// shown), then "oid2num-error MESSAGE" when the numbering failed (M -2); a
// failing lookup prints "page N error MESSAGE" and ends the listing.
//     zep_imx_dump --pages FILE
// --repair=0|1|2 opens in repair mode "force", "auto" or "none" (the
// default); the JSON then tells whether the table was rebuilt ("repaired").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/bas_core.h"
#include "core/bas_convfront.h"
#include "core/bas_file.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_xref.h"

namespace {

struct writer {
    imx_object *imx;
    std::string out;

    void json_text(const char *p, size_t n) {
        out += '"';
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(p[i]);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }

    void hex(const unsigned char *p, size_t n) {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            out += digits[p[i] >> 4];
            out += digits[p[i] & 15];
        }
    }

    static void utf8(std::string &s, uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | cp >> 6);
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | cp >> 12);
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | cp >> 18);
            s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // One PDFDocEncoding byte as UTF-8, through the core's conversion.
    std::string pdfdoc_char(unsigned char c) {
        bas_core *core = imx->core;
        const char b = static_cast<char>(c);
        int len = 0;
        char *u = zep_bas_get_pdfstring(core, &b, 1, bas_tf_utf8, 0x2040100, &len);
        std::string r(u, len > 0 ? static_cast<size_t>(len) : 0);
        zep_bas_free(core, u);
        return r;
    }

    // Text strings as "u:" (UTF-16 with its mark, or PDFDocEncoding that has
    // no undefined codes, no control characters but line ends, tab,
    // backspace and form feed, and at most a fifth of bytes beyond ASCII,
    // as qpdf decides), the rest as "b:".
    void string_value() {
        const auto *p = reinterpret_cast<const unsigned char *>(zep_imx_src_sval(imx));
        const size_t n = zep_imx_src_sval_len(imx);
        bool text = true;
        size_t high = 0;
        for (size_t i = 0; i < n && text; ++i) {
            const unsigned char c = p[i];
            if (c == 0x7F || c == 0x9F || c == 0xAD)
                text = false;
            else if (c >= 0x80 || (c >= 0x18 && c < 0x20))
                ++high;
            else if (c < 0x18)
                text = c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f';
        }
        const bool utf16 = n >= 2 && p[0] == 0xFE && p[1] == 0xFF && n % 2 == 0;
        const bool utf16le = n >= 2 && p[0] == 0xFF && p[1] == 0xFE && n % 2 == 0;
        const bool utf8bom = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
        std::string s = "u:";
        if (utf8bom) {
            s.append(reinterpret_cast<const char *>(p) + 3, n - 3);
        } else if (utf16le) {
            for (size_t i = 2; i + 1 < n; i += 2) {
                uint32_t cp = static_cast<uint32_t>(p[i] | p[i + 1] << 8);
                if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < n) {
                    const uint32_t lo = static_cast<uint32_t>(p[i + 2] | p[i + 3] << 8);
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        i += 2;
                    }
                }
                utf8(s, cp);
            }
        } else if (utf16) {
            int len = 0;
            const char *u = zep_imx_src_sval_utf8(imx, &len);
            s.append(u, static_cast<size_t>(len));
        } else if (text && 5 * high <= n) {
            for (size_t i = 0; i < n; ++i) {
                if (p[i] < 0x18 || (p[i] >= 0x20 && p[i] < 0x80))
                    s += static_cast<char>(p[i]);
                else
                    s += pdfdoc_char(p[i]);
            }
        } else {
            std::string h;
            std::swap(out, h);
            hex(p, n);
            std::swap(out, h);
            s = "b:" + h;
        }
        json_text(s.data(), s.size());
    }

    void name_value() {
        const auto *p = reinterpret_cast<const unsigned char *>(zep_imx_src_sval(imx));
        const size_t n = zep_imx_src_sval_len(imx);
        std::string s = "/";
        for (size_t i = 0; i < n; ++i) {
            const unsigned char c = p[i];
            if (c < 33 || c > 126 || c == '#' || std::strchr("/%()<>[]{}", c)) {
                char buf[4];
                std::snprintf(buf, sizeof buf, "#%02x", c);
                s += buf;
            } else {
                s += static_cast<char>(c);
            }
        }
        json_text(s.data(), s.size());
    }

    // The value at the current token; the source ends behind it.
    void value(int depth) {
        char buf[64];
        const int k = zep_imx_src_ctok(imx);
        switch (k) {
        case IMX_TK_INTEGER:
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(zep_imx_src_off_t_val(imx)));
            out += buf;
            break;
        case IMX_TK_REAL:
            std::snprintf(buf, sizeof buf, "%.17g", zep_imx_src_rval(imx));
            out += buf;
            break;
        case IMX_TK_STRING:
            string_value();
            break;
        case IMX_TK_NAME:
            name_value();
            break;
        case IMX_TK_TRUE:
            out += "true";
            break;
        case IMX_TK_FALSE:
            out += "false";
            break;
        case IMX_TK_NULL:
            out += "null";
            break;
        case IMX_TK_REF:
            std::snprintf(buf, sizeof buf, "\"%lld %d R\"", static_cast<long long>(zep_imx_src_off_t_val(imx)),
                          zep_imx_src_ival1(imx));
            out += buf;
            break;
        case IMX_TK_ARRAY_BEGIN: {
            if (depth > 200) zep_bas_raise(imx->core, BAS_E_TEXT, "nested too deeply");
            out += '[';
            bool first = true;
            zep_imx_src_ntok(imx);
            while (zep_imx_src_ctok(imx) != IMX_TK_ARRAY_END) {
                if (zep_imx_src_end_arr(imx)) break;
                if (!first) out += ',';
                first = false;
                value(depth + 1);
            }
            out += ']';
            break;
        }
        case IMX_TK_DICT_BEGIN: {
            if (depth > 200) zep_bas_raise(imx->core, BAS_E_TEXT, "nested too deeply");
            out += '{';
            bool first = true;
            zep_imx_src_ntok(imx);
            while (zep_imx_src_ctok(imx) != IMX_TK_DICT_END) {
                if (zep_imx_src_ctok(imx) != IMX_TK_NAME) zep_imx_unxtok(imx);
                std::string key;
                std::swap(out, key);
                name_value();
                std::swap(out, key);
                zep_imx_src_ntok(imx);
                if (zep_imx_src_ctok(imx) == IMX_TK_DICT_END) zep_imx_unxtok(imx);
                // qpdf leaves out entries whose value is null
                const size_t mark = out.size();
                if (!first) out += ',';
                out += key + ':';
                const bool null = zep_imx_src_ctok(imx) == IMX_TK_NULL;
                value(depth + 1);
                if (null)
                    out.resize(mark);
                else
                    first = false;
            }
            out += '}';
            break;
        }
        default:
            zep_imx_unxtok(imx);
        }
        zep_imx_src_ntok(imx);
    }
};

// Writes the data of stream object id to out.
// mode: 1 raw, 2 filtered, 3 decoded.
void write_stream(imx_object *imx, int id, int mode, FILE *out) {
    bas_core *core = imx->core;
    if (!zep_imx_src_goto_obj(imx, id) || zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN)
        zep_bas_raise(core, BAS_E_TEXT, "not a stream object");
    imx_istream *s = nullptr;
    if (mode == 1) {
        s = zep_imx_istr_native(imx);
    } else if (mode == 3) {
        s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_UNSUPPORTED);
    } else {
        imx_filterinfo info;
        imx_filterlist list;
        zep_imx_istr_get_filterinfo(imx, 0, &info, &list);
        int flags = IMX_ISTR_KEEP_UNSUPPORTED;
        // the image filters stay encoded, as at qpdf's specialized level
        if (info.last_index >= 0) {
            const int kind = zep_imx_istr_filter_kind(list.names[info.last_index]);
            if (kind == IMX_FK_DCT || kind == IMX_FK_CCITT || kind == IMX_FK_JPX) flags |= IMX_ISTR_KEEP_LAST;
        }
        s = zep_imx_istr_open(imx, flags);
    }
    if (!s) zep_bas_raise(core, BAS_E_TEXT, "stream cannot be opened");
    const bool failed = zep_bas_try_all(core, [&] {
        char buf[65536];
        for (int n; (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) std::fwrite(buf, 1, static_cast<size_t>(n), out);
    });
    zep_imx_istr_close(s);
    if (failed) zep_bas_rethrow(core);
}

// The streams that standard input lists, each to a file of its own in dir.
int write_streams(imx_object *imx, const std::string &dir) {
    bas_core *core = imx->core;
    static const char *const modes[] = {"raw", "filtered", "decoded"};
    char line[128];
    while (std::fgets(line, sizeof line, stdin)) {
        char name[16];
        int id = -1;
        if (std::sscanf(line, "%d %15s", &id, name) != 2 || id < 0) continue;
        int mode = 0;
        for (int m = 0; m < 3; ++m)
            if (std::strcmp(name, modes[m]) == 0) mode = m + 1;
        if (!mode) continue;
        const std::string path = dir + "/" + std::to_string(id) + "." + name;
        FILE *out = std::fopen(path.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "zep_imx_dump: cannot write %s\n", path.c_str());
            return 1;
        }
        const bool failed = zep_bas_try_all(core, [&] { write_stream(imx, id, mode, out); });
        std::fclose(out);
        if (failed) {
            FILE *err = std::fopen((path + ".err").c_str(), "wb");
            if (err) {
                std::fputs(zep_bas_get_errmsg(core), err);
                std::fclose(err);
            }
            zep_bas_init_errnum(core);
        }
    }
    return 0;
}

// Pages until the tree has no more (or the catalog's count is reached).
int list_pages(imx_object *imx) {
    bas_core *core = imx->core;
    const int count = zep_imx_src_get_props(imx)->page_count;
    for (int n = 1; n <= count; ++n) {
        std::string line;
        const bool failed = zep_bas_try_all(core, [&] {
            const imx_page *p = zep_imx_get_page(imx, n);
            if (!p) {
                line = "page " + std::to_string(n) + " missing";
                return;
            }
            // the numbering fails on trees the lookup reads (a page listed
            // twice, a loop beside the path): -2, with the message last
            int num = -2;
            std::string numerr;
            if (zep_bas_try_all(core, [&] { num = zep_imx_pg_oid2num(imx, p->id); })) {
                zep_bas_check_rethrow(core);
                numerr = zep_bas_get_errmsg(core);
                zep_bas_init_errnum(core);
            }
            char buf[256];
            std::snprintf(buf, sizeof buf, "page %d obj %lld rot %d w %.4f h %.4f oid2num %d", n,
                          static_cast<long long>(p->id), zep_imx_pg_get_Rotate(p), p->width, p->height, num);
            line = buf;
            static const struct {
                const char *name;
                int selector;
            } boxes[] = {{"media", IMX_PG_BOX_MEDIA}, {"crop", IMX_PG_BOX_CROP}, {"bleed", IMX_PG_BOX_BLEED},
                         {"trim", IMX_PG_BOX_TRIM}, {"art", IMX_PG_BOX_ART}};
            for (const auto &b : boxes) {
                bas_rect r;
                const int has = zep_imx_pg_getbox(imx, &r, p, b.selector);
                std::snprintf(buf, sizeof buf, " %s %d %.4f %.4f %.4f %.4f", b.name, has, r.llx, r.lly, r.urx, r.ury);
                line += buf;
            }
            if (!numerr.empty()) line += " oid2num-error " + numerr;
        });
        if (failed) {
            std::printf("page %d error %s\n", n, zep_bas_get_errmsg(core));
            zep_bas_init_errnum(core);
            return 1;
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    int show = -1;
    int mode = 0;  // 1 raw, 2 filtered, 3 decoded
    const char *password = "";
    bool pages = false;
    int repair = 2;
    const char *streams_to = nullptr;
    while (argc > 2 && argv[1][0] == '-') {
        if (std::strncmp(argv[1], "--password=", 11) == 0)
            password = argv[1] + 11;
        else if (std::strcmp(argv[1], "--pages") == 0)
            pages = true;
        else if (std::strncmp(argv[1], "--repair=", 9) == 0 && argv[1][9] >= '0' && argv[1][9] <= '2' && !argv[1][10])
            repair = argv[1][9] - '0';
        else if (std::strncmp(argv[1], "--show-object=", 14) == 0)
            show = std::atoi(argv[1] + 14);
        else if (std::strncmp(argv[1], "--streams-to=", 13) == 0 && argv[1][13])
            streams_to = argv[1] + 13;
        else if (std::strcmp(argv[1], "--raw-stream-data") == 0)
            mode = 1;
        else if (std::strcmp(argv[1], "--filtered-stream-data") == 0)
            mode = 2;
        else if (std::strcmp(argv[1], "--decoded-stream-data") == 0)
            mode = 3;
        else
            break;
        ++argv;
        --argc;
    }
    if (argc != 2 || (show >= 0) != (mode != 0) || (streams_to && (pages || mode))) {
        std::fputs("usage: zep_imx_dump [--password=PW] [--repair=0|1|2] [--pages | --show-object=N --raw-stream-data|"
                   "--filtered-stream-data|--decoded-stream-data | --streams-to=DIR] FILE\n",
                   stderr);
        return 2;
    }
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    imx_object *imx = nullptr;
    if (zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            bas_file *f = zep_bas_fopen(core, argv[1], "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            if (!f) zep_bas_rethrow(core);
            imx = zep_imx_new(core);
            zep_imx_src_make(imx, f, password, repair);
        })) {
        std::printf("{\"errnum\": %d, \"error\": ", zep_bas_get_errnum(core));
        writer w{imx, {}};
        const char *m = zep_bas_get_errmsg(core);
        w.json_text(m, std::strlen(m));
        std::printf("%s}\n", w.out.c_str());
        zep_imx_delete(imx);
        zep_bas_delete_core(core);
        return 1;
    }
    if (pages) {
        const int r = list_pages(imx);
        zep_imx_delete(imx);
        zep_bas_delete_core(core);
        return r;
    }
    if (streams_to) {
        const int r = write_streams(imx, streams_to);
        zep_imx_delete(imx);
        zep_bas_delete_core(core);
        return r;
    }
    if (mode) {
        const bool failed = zep_bas_try_all(core, [&] { write_stream(imx, show, mode, stdout); });
        if (failed) std::fprintf(stderr, "zep_imx_dump: %s\n", zep_bas_get_errmsg(core));
        zep_imx_delete(imx);
        zep_bas_delete_core(core);
        return failed ? 1 : 0;
    }
    const imx_doc_props *p = zep_imx_src_get_props(imx);
    std::printf("{\"pages\": %d, \"pdfversion\": %d, \"linearized\": %lld, \"repaired\": %d,\n \"qpdf\": [{}, {\n",
                p->page_count, p->pdf_version, static_cast<long long>(p->linearized_id), p->repaired);
    writer w{imx, {}};
    int errors = 0;
    auto one = [&](const std::string &key, auto position) {
        w.out.clear();
        const bool failed = zep_bas_try_all(core, [&] {
            if (!position()) return;
            w.out = "  \"" + key + "\": {";
            if (zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN) {
                std::string dict;
                w.out.clear();
                w.value(0);
                dict.swap(w.out);
                // a cross-reference stream's dictionary is the trailer's value
                const bool stream = zep_imx_src_ctok(imx) == IMX_TK_STREAM && key != "trailer";
                w.out = "  \"" + key + "\": {" + (stream ? "\"stream\": {\"dict\": " + dict + "}" : "\"value\": " + dict);
            } else {
                w.out += "\"value\": ";
                w.value(0);
            }
            w.out += "}";
        });
        if (failed) {
            ++errors;
            w.out = "  \"" + key + "\": {\"error\": ";
            const char *m = zep_bas_get_errmsg(core);
            w.json_text(m, std::strlen(m));
            w.out += "}";
            zep_bas_init_errnum(core);
        }
        return w.out;
    };
    std::string sep;
    const int size = zep_imx_xref_size(imx);
    for (int id = 1; id < size; ++id) {
        const int type = zep_imx_xref_get_type(imx, id, -1);
        if (type != IMX_XREF_FILE && type != IMX_XREF_OBJSTM) continue;
        char key[48];
        std::snprintf(key, sizeof key, "obj:%d %d R", id, zep_imx_xref_get_gen(imx, id));
        std::string line = one(key, [&] { return zep_imx_src_goto_obj(imx, id) == 1; });
        if (line.empty()) continue;
        std::printf("%s%s", sep.c_str(), line.c_str());
        sep = ",\n";
    }
    std::string t = one("trailer", [&] {
        zep_imx_src_go_trailer(imx);
        return true;
    });
    std::printf("%s%s\n}]}\n", sep.c_str(), t.c_str());
    zep_imx_delete(imx);
    zep_bas_delete_core(core);
    return errors ? 1 : 0;
}
