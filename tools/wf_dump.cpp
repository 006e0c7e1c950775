// The word finder's lines of every page of a PDF as JSON, for checks that
// compare them with known lines.
//   zep_wf_dump [--glyphs] [--words] [--order] [--options "page options"] file.pdf [page ...]
// One object: {"file": ..., "pages": [{"page": n, "lines": [{"text": ...,
// "cells": [[first, count, flags], ...], "glyphs": [...]}]}]}; a page whose
// open failed has "error" and "message" instead of "lines". With --words the
// word step runs and each page has "words": [{"text": ..., "line": l,
// "strip": s, "box": [llx, lly, urx, ury], "flags": f}] instead of "lines".
// With --order each word also has "struct" (its structure flags: paragraph,
// list, item, label and body marks) and "listclose" (the lists that end at
// it).
// With --order the zones and the reading order follow: the words come in
// reading order and "zone" takes the place of "strip", and "zones" lists the
// zones in reading order: {"index": i, "flags": f, "table": t, "super":
// supertable code, "cells": [layout cell ids], "box": [...]}.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "engine/zep_object.h"
#include "engine/zep_page.h"
#include "tests/support/wf_page_driver.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_lines.h"
#include "wordfinder/wf_strips.h"
#include "wordfinder/wf_zones.h"
#include "zep.h"

namespace {

// A glyph's UTF-16 text as a JSON string body, through the core's
// conversion; a text with an unpaired surrogate becomes U+FFFD.
void put_text(std::string &out, bas_core *core, const bas_us *text) {
    const size_t n = zep_bas_us_length(text);
    if (n == 0) return;
    const char *u = zep_bas_detail::utf16_to_utf8_tmp(
        core, reinterpret_cast<const char *>(zep_bas_detail::us_data(text)), n * 2);
    if (!u) {
        out += "\xEF\xBF\xBD";
        return;
    }
    for (; *u; ++u) {
        const unsigned char c = static_cast<unsigned char>(*u);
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
}

void put_quoted(std::string &out, const char *s) {
    out += '"';
    for (; *s; ++s) {
        if (*s == '"' || *s == '\\') out += '\\';
        if (static_cast<unsigned char>(*s) < 0x20)
            out += ' ';
        else
            out += *s;
    }
    out += '"';
}

void put_num(std::string &out, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    out += buf;
}

// llx, lly, urx, ury
void put_rect(std::string &out, const bas_rect &r) {
    put_num(out, r.llx);
    out += ", ";
    put_num(out, r.lly);
    out += ", ";
    put_num(out, r.urx);
    out += ", ";
    put_num(out, r.ury);
}

void put_line(std::string &out, bas_core *core, const wf_snip_line &l, bool glyphs) {
    out += "{\"text\": \"";
    for (size_t j = 0; j < l.snips.count; ++j) {
        const wf_snip &s = *wf_line_snip(l, j);
        put_text(out, core, s.unicode);
    }
    out += "\", \"cells\": [";
    for (size_t c = 0; c < l.cells.count; ++c) {
        if (c) out += ", ";
        out += "[" + std::to_string(wf_cell_first(l, c)) + ", " +
               std::to_string(wf_line_cell_at(l, c).count) + ", " +
               std::to_string(wf_line_cell_at(l, c).flags) + "]";
    }
    out += "]";
    if (glyphs) {
        out += ", \"glyphs\": [";
        for (size_t j = 0; j < l.snips.count; ++j) {
            const wf_snip &s = *wf_line_snip(l, j);
            out += j ? ", {\"t\": \"" : "{\"t\": \"";
            put_text(out, core, s.unicode);
            out += "\", \"x\": ";
            put_num(out, s.matrix.e);
            out += ", \"y\": ";
            put_num(out, s.matrix.f);
            out += ", \"size\": ";
            put_num(out, s.fontsize());
            out += ", \"flags\": " + std::to_string(s.flags) + "}";
        }
        out += "]";
    }
    out += "}";
}

}  // namespace

int main(int argc, char **argv) {
    bool glyphs = false, words = false, order = false;
    std::string options;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (std::strcmp(argv[i], "--glyphs") == 0) {
            glyphs = true;
        } else if (std::strcmp(argv[i], "--words") == 0) {
            words = true;
        } else if (std::strcmp(argv[i], "--order") == 0) {
            words = order = true;
        } else if (std::strcmp(argv[i], "--options") == 0 && i + 1 < argc) {
            options = argv[++i];
        } else {
            std::fprintf(
                stderr,
                "usage: zep_wf_dump [--glyphs] [--words] [--order] [--options OPTS] file.pdf [page ...]\n");
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(
            stderr,
            "usage: zep_wf_dump [--glyphs] [--words] [--order] [--options OPTS] file.pdf [page ...]\n");
        return 2;
    }
    const char *file = argv[i++];
    std::vector<int> wanted;
    for (; i < argc; ++i) wanted.push_back(std::atoi(argv[i]));

    ZEP *p = ZEP_new();
    if (!p) return 1;
    std::string out = "{\"file\": ";
    put_quoted(out, file);
    int doc = -1, pages = 0;
    ZEP_TRY(p) {
        doc = ZEP_open_document(p, file, 0, "");
        if (doc >= 0) pages = static_cast<int>(ZEP_opath_get_number(p, doc, "length:pages"));
    }
    ZEP_CATCH(p) {
        out += ", \"error\": " + std::to_string(ZEP_get_errnum(p)) + ", \"message\": ";
        put_quoted(out, ZEP_get_errmsg(p));
        out += "}\n";
        std::fputs(out.c_str(), stdout);
        ZEP_delete(p);
        return 1;
    }
    if (wanted.empty())
        for (int n = 1; n <= pages; ++n) wanted.push_back(n);
    out += ", \"pages\": [";
    bool first = true;
    const std::string pageopts = "granularity=word " + options;
    for (int n : wanted) {
        if (!first) out += ",";
        first = false;
        out += "\n  {\"page\": " + std::to_string(n);
        int page = -1;
        std::string body;
        ZEP_TRY(p) {
            page = ZEP_open_page(p, doc, n, pageopts.c_str());
            wf_context *ctx = page >= 0 ? zep_get_wf(p, page) : nullptr;
            if (words && ctx) {
                if (zep_bas_try(p->core, [&] {
                        wf_run_word_step(ctx);
                        if (order) wf_run_order_step(ctx);
                    })) {
                    body = ", \"error\": " + std::to_string(zep_bas_get_errnum(p->core)) +
                           ", \"message\": \"word step\"";
                } else {
                    body = ", \"words\": [";
                    for (size_t k = 0; k < ctx->words.count; ++k) {
                        const wf_word &w = *ctx->words.words[k];
                        body += k ? ",\n    " : "\n    ";
                        body += "{\"text\": \"";
                        put_text(body, p->core, w.text);
                        body += "\", \"line\": " + std::to_string(w.line) +
                                (order ? ", \"zone\": " : ", \"strip\": ") + std::to_string(w.zone) + ", \"box\": [";
                        put_rect(body, wf_box_rect(w.box));
                        body += "], \"flags\": " + std::to_string(w.flags1);
                        if (order)
                            body += ", \"struct\": " + std::to_string(w.flags2) +
                                    ", \"listclose\": " + std::to_string(wf_word_ext_of(&w).listclose);
                        body += "}";
                    }
                    body += "]";
                    if (order && ctx->lsf) {
                        body += ", \"zones\": [";
                        bool firstzone = true;
                        for (size_t k = 0; k < ctx->lsf->nzones; ++k) {
                            const wf_zone *z = ctx->lsf->zones[k];
                            if (!z || z->index < 0) continue;
                            body += firstzone ? "\n    " : ",\n    ";
                            firstzone = false;
                            body += "{\"index\": " + std::to_string(z->index) +
                                    ", \"flags\": " + std::to_string(static_cast<int>(z->flags)) +
                                    ", \"table\": " + std::to_string(z->table) +
                                    ", \"super\": " + std::to_string(z->supertable) + ", \"cells\": [" +
                                    std::to_string(z->cellids[0]) + ", " + std::to_string(z->cellids[1]) + ", " +
                                    std::to_string(z->cellids[2]) + "], \"box\": [";
                            put_rect(body, wf_box_rect(z->box));
                            body += "]}";
                        }
                        body += "]";
                    }
                }
            } else {
                body = ", \"lines\": [";
                for (size_t l = 0; ctx && l < wf_get_number_snip_lines(ctx); ++l) {
                    const wf_snip_line &line = *wf_get_line(ctx, l);
                    if (line.snips.count == 0) continue;
                    body += body.back() == '[' ? "\n    " : ",\n    ";
                    put_line(body, p->core, line, glyphs);
                }
                body += "]";
            }
            if (page >= 0) ZEP_close_page(p, page);
        }
        ZEP_CATCH(p) {
            body = ", \"error\": " + std::to_string(ZEP_get_errnum(p)) + ", \"message\": ";
            put_quoted(body, ZEP_get_errmsg(p));
        }
        out += body + "}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
    ZEP_delete(p);
    return 0;
}
