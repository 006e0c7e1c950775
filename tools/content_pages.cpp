// Reads every page of PDF files through the whole chain: the import
// object's source and page contents, the page parser's levels, entering
// each Form XObject a page draws. Prints, per page ("# FILE pN") and per
// form the first time it is entered ("# FILE fOBJ"), "operator count" lines
// in tools/content_ops.cpp's form (an inline image as "BI", its keys
// without Length and its data length). tools/content_diff.sh --pages
// compares this with qpdf's tokenizer. Not part of the test run.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_page.h"
#include "pdfimport/imx_nav.h"
#include "tests/support/pgx_pages.h"

namespace {

bool pdf_space(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Builds the line for one inline image. It moves the source of the shared imx object to the image
// and takes the bytes from that source's buffer, where they lie between base and rend.
std::string image_line(bas_core *core, imx_object *imx, const imx_fileloc &loc) {
    zep_imx_src_imo_position(imx, loc.fl_id, 0);
    const imx_source *src = imx->source;
    const std::string imo(reinterpret_cast<const char *>(src->base), static_cast<size_t>(src->rend - src->base));
    const size_t end = imo.find(">>stream\n");
    // The 19 bytes are the nine of ">>stream\n" and the ten cut from the end. With fewer, the
    // unsigned length computed for the data would wrap around; with exactly 19 the data is empty.
    if (end == std::string::npos || imo.size() < end + 19) return "BI ?";
    const std::string dict = imo.substr(2, end - 2);
    std::set<std::string> keys;
    pgx_scn *scn = zep_pgx_scn_new_mem(core, dict.data(), dict.size());
    int depth = 0;
    // Set while the next name at depth 0 would be a key. "/F [/A85 /Fl] /W 8" yields F and W: the
    // names in the array are seen at depth 1, and the closing bracket sets the flag for W.
    bool key = true;
    for (pgx_token t; (t = zep_pgx_scn_ntok(scn)) != PGX_TOK_EOF;) {
        if (depth == 0 && key && t == PGX_TOK_NAME) {
            std::string k = zep_bas_bs_get_cptr(zep_pgx_scn_sval(scn));
            // The set sorts the keys and drops repeats, so their order in the image does not
            // affect the line.
            if (k != "Length") keys.insert(k);
            key = false;
            continue;
        }
        if (t == PGX_TOK_ARRAY_BEGIN || t == PGX_TOK_DICT_BEGIN) ++depth;
        if (t == PGX_TOK_ARRAY_END || t == PGX_TOK_DICT_END) --depth;
        if (depth == 0) key = true;
    }
    zep_pgx_scn_delete(scn);
    std::string data = imo.substr(end + 9, imo.size() - (end + 9) - 10);
    while (!data.empty() && pdf_space(data.back())) data.pop_back();
    std::string line = "BI";
    for (const std::string &k : keys) line += " /" + k;
    return line + " " + std::to_string(data.size());
}

// Totals over all files of the run. forms counts a form once per file, and errors counts only
// XObjects that could not be entered, not files that failed.
struct counts {
    long pages = 0, forms = 0, instructions = 0, errors = 0;
};

// One page to its end; sections of forms seen before are not printed again.
void read_page(bas_core *core, imx_object *imx, pgx_page *page, const std::string &name, std::set<int64_t> &forms,
               std::map<std::string, std::vector<std::string>> &out, std::vector<std::string> &order, counts &n) {
    // Follows the parser's levels: the page's name lies at the bottom, entering a form pushes one
    // entry and the end of a level pops one. The top entry says which section gets the next line.
    std::vector<std::string> stack{name};  // "" for a form printed before
    order.push_back(name);
    // Bounds the work on one page: after 50,000,000 tokens, level ends included, reading stops
    // without an error and the lines gathered so far are kept.
    for (long i = 0; i < 50000000; ++i) {
        pgx_token t = zep_pgx_page_get_instr(page);
        if (t == PGX_TOK_EOF) return;
        if (t == PGX_TOK_LEVEL_END) {
            stack.pop_back();
            continue;
        }
        // Instructions of a form drawn again are counted each time, although they are not stored
        // again.
        ++n.instructions;
        std::vector<std::string> *sec = stack.back().empty() ? nullptr : &out[stack.back()];
        if (t == PGX_TOK_BI) {
            if (sec) sec->push_back(image_line(core, imx, zep_pgx_page_locval(page, 0)));
            continue;
        }
        // Stored before the form is entered, so the Do line belongs to the section that draws the
        // form, not to the form's own.
        if (sec) sec->push_back(std::string(op_table[t].word) + " " + std::to_string(zep_pgx_page_argc(page)));
        if (t != PGX_TOK_Do) continue;
        imx_fileloc at;
        int type = PGX_XOBJ_OTHER;
        // A failed entry is caught here, so it costs only that XObject: no name is pushed and the
        // page goes on after the Do.
        if (zep_bas_try_all(core, [&] { type = zep_pgx_page_enter_xobj(page, nullptr, &at); })) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), zep_bas_get_errmsg(core));
            zep_bas_init_errnum(core);
            ++n.errors;
            continue;
        }
        if (type != PGX_XOBJ_FORM) continue;
        // The last blank separates the file name from the page part, so names with blanks work: "a
        // b.pdf p3" and object 12 give "a b.pdf f12".
        const size_t dot = name.rfind(' ');
        const std::string form = name.substr(0, dot) + " f" + std::to_string(at.fl_id);
        const bool first = forms.insert(at.fl_id).second;
        if (first) {
            order.push_back(form);
            ++n.forms;
        }
        // A form seen before is pushed too, as an empty name, because its instructions and its
        // level end still arrive and must not be taken for the caller's.
        stack.push_back(first ? form : "");
    }
}

}  // namespace

int main(int argc, char **argv) {
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) return 2;
    zep_pgx_register_errtab(core);
    counts n;
    int status = 0;
    for (int a = 1; a < argc; ++a) {
        std::map<std::string, std::vector<std::string>> out;
        std::vector<std::string> order;
        std::set<int64_t> forms;
        imx_object *imx = nullptr;
        const bool failed = zep_bas_try_all(core, [&] {
            imx = zep_imx_new(core);
            bas_file *f = zep_bas_fopen(core, argv[a], "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY);
            // The open reports failure by a null result; this raises the stored error so that the
            // surrounding try ends the file.
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_make(imx, f, "", 1);
            const std::vector<imx_page> pages = pgx_test::pages_of(imx);
            for (const imx_page &pg : pages) {
                ++n.pages;
                pgx_page *page = zep_pgx_page_new(imx, &pg);
                if (!page) continue;
                const std::string name = std::string(argv[a]) + " p" + std::to_string(pg.pagenum);
                // The inner try exists to delete the page before the error is passed on to the one
                // around the file.
                if (zep_bas_try_all(core, [&] { read_page(core, imx, page, name, forms, out, order, n); })) {
                    zep_pgx_page_delete(page);
                    zep_bas_rethrow(core);
                }
                zep_pgx_page_delete(page);
            }
        });
        if (failed) {
            std::fprintf(stderr, "%s: %s\n", argv[a], zep_bas_get_errmsg(core));
            zep_bas_init_errnum(core);
            status = 1;
        }
        zep_imx_delete(imx);
        // Printing waits for the end of the file because a form's lines arrive in the middle of
        // its page's. The order vector keeps the order of first entry; the map alone would put p10
        // before p2. After a failure, what was gathered is still printed.
        for (const std::string &name : order) {
            std::printf("# %s\n", name.c_str());
            for (const std::string &line : out[name]) std::printf("%s\n", line.c_str());
        }
    }
    // The totals go to stderr to keep stdout to the sections that are compared. Refused entries do
    // not change the exit status.
    std::fprintf(stderr, "%ld pages, %ld forms, %ld instructions, %ld entries refused\n", n.pages, n.forms,
                 n.instructions, n.errors);
    zep_bas_delete_core(core);
    return status;
}
