// Prints the instructions the content parser finds in content-stream files:
// "operator operand-count" per line, an inline image as "BI" with its
// dictionary's keys (without Length) and its data length (trailing white
// space not counted), an error as "!number". tools/content_diff.sh compares
// this with qpdf's tokenizer. Not part of the test run.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "pageparser/pgx_parse.h"
#include "tests/support/pgx_memsrc.h"

namespace {

// isspace would not do here: it leaves out NUL, which PDF counts as white space, and takes in the
// vertical tab, which PDF does not.
bool pdf_space(char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

void print_image(bas_core *core, const std::string &imo) {
    size_t end = imo.find(">>stream\n");
    // Cuts off the "<<" in front and the ">>" behind: for "<</W 8>>stream" end is 6, and the four
    // characters "/W 8" remain.
    std::string dict = imo.substr(2, end - 2);
    std::set<std::string> keys;
    pgx_scn *scn = zep_pgx_scn_new_mem(core, dict.data(), dict.size());
    int depth = 0;
    // Tells keys from values that are names too. In "/CS /RGB" the first name clears the flag, so
    // RGB is passed over and sets it again; an array or dictionary value sets it only once its
    // closing token brings depth back to 0.
    bool key = true;
    for (pgx_token t; (t = zep_pgx_scn_ntok(scn)) != PGX_TOK_EOF;) {
        if (depth == 0 && key && t == PGX_TOK_NAME) {
            std::string k = zep_bas_bs_get_cptr(zep_pgx_scn_sval(scn));
            if (k != "Length") keys.insert(k);
            key = false;
            continue;
        }
        if (t == PGX_TOK_ARRAY_BEGIN || t == PGX_TOK_DICT_BEGIN) ++depth;
        if (t == PGX_TOK_ARRAY_END || t == PGX_TOK_DICT_END) --depth;
        if (depth == 0) key = true;
    }
    zep_pgx_scn_delete(scn);
    // The data starts after the nine characters of ">>stream\n", and the last ten bytes are left
    // off as the closing part. With end 6 and 30 bytes in all, 5 bytes remain from offset 15.
    std::string data = imo.substr(end + 9, imo.size() - (end + 9) - 10);
    while (!data.empty() && pdf_space(data.back())) data.pop_back();
    std::printf("BI");
    for (const std::string &k : keys) std::printf(" /%s", k.c_str());
    std::printf(" %zu\n", data.size());
}

}  // namespace

int main(int argc, char **argv) {
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (!core || zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) return 2;
    for (int i = 1; i < argc; ++i) {
        std::ifstream f(argv[i], std::ios::binary);
        // A file that cannot be opened gives empty data, so its "#" line is still printed.
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::printf("# %s\n", argv[i]);
        pgx_test::memsrc src(core);
        pgx_source s = src.source();
        pgx_prs *prs = zep_pgx_prs_new_mem(&s, data.data(), data.size());
        for (bool done = false; !done;) {
            pgx_token t = PGX_TOK_EOF;
            // An error does not end the file: its number is printed, the error state is cleared
            // and the same parser is asked for the next instruction. Only the end-of-file token
            // leaves the loop.
            if (zep_bas_try_all(core, [&] { t = zep_pgx_prs_get_instr(prs); })) {
                std::printf("!%d\n", zep_bas_get_errnum(core));
                zep_bas_init_errnum(core);
                continue;
            }
            if (t == PGX_TOK_EOF) break;
            // For an inline image, operand 0 is the index of its text in src.imos, which is why
            // src has to live as long as the parser.
            if (t == PGX_TOK_BI)
                print_image(core, src.imos.at(static_cast<size_t>(zep_pgx_prs_locval(prs, 0)->number)));
            else
                std::printf("%s %d\n", op_table[t].word, zep_pgx_prs_argc(prs));
        }
        zep_pgx_prs_delete(prs);
    }
    zep_bas_delete_core(core);
    return 0;
}
