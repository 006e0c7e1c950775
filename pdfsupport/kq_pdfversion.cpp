// PDF version codes and conformance identifiers.
#include "pdfsupport/bas_pdfversion.h"

#include "core/bas_printf.h"
#include "pdfsupport/bas_output.h"

// Turns integer version codes into the texts, numbers and header entries of a PDF file, and
// conformance codes into their names. A code is major times 100 plus minor times 10 plus extension
// level, so 173 is 1.7 extension level 3. Levels 10 and 11 of 1.7 spill into 180 and 181, and the
// helpers treat that range separately before splitting a code. The tables drive the lookups, and
// the header writers at the end build on the same splitting functions.
const bas_keyword bas_compatibility_keylist[] = {
    {"1.0", 100},     {"1.1", 110},      {"1.2", 120},      {"1.3", 130},     {"1.4", 140},
    {"1.5", 150},     {"1.6", 160},      {"1.7", 170},      {"1.7ext1", 171}, {"1.7ext2", 172},
    {"1.7ext3", 173}, {"1.7ext4", 174},  {"1.7ext5", 175},  {"1.7ext6", 176}, {"1.7ext7", 177},
    {"1.7ext8", 178}, {"1.7ext9", 179},  {"1.7ext10", 180}, {"1.7ext11", 181}, {"2.0", 200},
    {nullptr, 0}};

// Pairs of a code and its replacement, closed by BAS_KEY_NOTFOUND: 171 becomes 173 and 181 becomes
// 178. Of the 1.7 extension levels only 3 and 8 are kept. A code on the left side counts as
// unsupported, although the version table knows it.
const int bas_compatibility_map[] = {171, 173, 172, 173, 174, 173, 175, 173, 179, 178,
                                     180, 178, 181, 178, BAS_KEY_NOTFOUND};

// Codes 1 to 11 also index the row table in zep_bas_map_pdfa_identifier, so a new entry must be
// added in both places and in the same order.
const bas_keyword bas_pdfa_keylist[] = {
    {"none", 0},     {"PDF/A-1a:2005", 1}, {"PDF/A-1b:2005", 2}, {"PDF/A-2a", 3},
    {"PDF/A-2b", 4}, {"PDF/A-2u", 5},      {"PDF/A-3a", 6},      {"PDF/A-3b", 7},
    {"PDF/A-3u", 8}, {"PDF/A-4", 9},       {"PDF/A-4e", 10},     {"PDF/A-4f", 11},
    {nullptr, 0}};

const bas_keyword bas_pdfx_keylist[] = {
    {"none", 0},          {"PDF/X-1:2001", 1}, {"PDF/X-1a:2001", 2}, {"PDF/X-1a:2003", 3},
    {"PDF/X-2:2003", 4},  {"PDF/X-3:2002", 5}, {"PDF/X-3:2003", 6},  {"PDF/X-4", 7},
    {"PDF/X-4p", 8},      {"PDF/X-5g", 9},     {"PDF/X-5n", 10},     {"PDF/X-5pg", 11},
    {"PDF/X-6", 12},      {"PDF/X-6n", 13},    {"PDF/X-6p", 14},     {nullptr, 0}};

const bas_keyword bas_pdfvt_keylist[] = {
    {"none", 0}, {"PDF/VT-1", 1}, {"PDF/VT-2", 2}, {"PDF/VT-3", 3}, {nullptr, 0}};
const bas_keyword bas_pdfe_keylist[] = {{"none", 0}, {"PDF/E-1", 1}, {nullptr, 0}};
const bas_keyword bas_pdfua_keylist[] = {
    {"none", 0}, {"PDF/UA-1", 1}, {"PDF/UA-2", 2}, {nullptr, 0}};
const bas_keyword bas_pdfvcr_keylist[] = {
    {"none", 0}, {"PDF/VCR-1", 1}, {"PDF/VCR-2", 2}, {nullptr, 0}};

namespace {

// 1.7 with extension levels 10 and 11 break the code / 10 rule
bool is_high_extension(bas_pdf_version code) { return code >= 180 && code <= 199; }

bool in_table(bas_pdf_version code) {
    return zep_bas_get_keyword(code, bas_compatibility_keylist) != nullptr;
}

}  // namespace

// Gives major and minor as two digits: 173 yields 17. Plain division would turn 181 into 18, hence
// the special range.
int zep_bas_get_pdf_version(bas_pdf_version code) {
    return is_high_extension(code) ? 17 : code / 10;
}

// For 173 the last digit is the level, 3. For 181 that digit would be 1, so 170 is subtracted
// instead, giving 11.
int zep_bas_get_pdf_extensionlevel(bas_pdf_version code) {
    return is_high_extension(code) ? code - 170 : code % 10;
}

// Does not return null, so the result can be printed directly even for an unknown code.
const char *zep_bas_get_pdf_fullversion(bas_pdf_version code) {
    const char *text = zep_bas_get_keyword(code, bas_compatibility_keylist);
    return text ? text : "Unknown PDF version";
}

// Reads only the first and third characters, so "1.7" with level 3 gives 100 + 70 + 3 = 173, and
// text after them is ignored. Malformed or null text gives 0. The result is not checked against
// the table.
bas_pdf_version zep_bas_set_fullversion(const char *text, int extlevel) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The order matters: testing the second character for the terminator keeps the third from
    // being read past the end of a short string.
    if (!text || !digit(text[0]) || !text[1] || !digit(text[2])) return 0;
    return 100 * (text[0] - '0') + 10 * (text[2] - '0') + extlevel;
}

const char *zep_bas_get_pdfa_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfa_keylist);
}
const char *zep_bas_get_pdfx_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfx_keylist);
}
const char *zep_bas_get_pdfvt_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfvt_keylist);
}
const char *zep_bas_get_pdfe_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfe_keylist);
}
const char *zep_bas_get_pdfua_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfua_keylist);
}
const char *zep_bas_get_pdfvcr_identifier(int code) {
    return zep_bas_get_keyword(code, bas_pdfvcr_keylist);
}

// A code must be listed and have no replacement, so 173 passes while 174, which maps to 173, does
// not.
int zep_bas_is_version_supported(bas_pdf_version code) {
    return in_table(code) && zep_bas_map_keycode(code, bas_compatibility_map) == BAS_KEY_NOTFOUND;
}

bas_pdf_version zep_bas_to_supported_version(bas_pdf_version code) {
    if (code < 100 || code > 200) return 0;
    int mapped = zep_bas_map_keycode(code, bas_compatibility_map);
    if (mapped != BAS_KEY_NOTFOUND) return mapped;
    // A code between two entries is raised to the next listed one: 145 becomes 150 and 185 becomes
    // 200. A listed code without a replacement returns itself at once.
    for (bas_pdf_version v = code; v <= 200; ++v)
        if (in_table(v)) return v;
    return 0;
}

// The text lives in the caller's buffer, which must outlast the returned pointer. The extension
// level is dropped, so 170, 173 and 181 all give "1.7".
const char *zep_bas_get_pdf_baseversion(bas_core *core, char (&buf)[BAS_BASEVERSION_SIZE],
                                        bas_pdf_version code) {
    int v = zep_bas_get_pdf_version(code);
    // cut, not raised: codes outside the table are not vouched for
    zep_bas_snprintf_cut(core, buf, sizeof buf, "%d.%d", v / 10, v % 10);
    return buf;
}

void zep_bas_map_pdfa_identifier(bas_core *core, int code, const char **part,
                                 const char **conformance, const char **revision) {
    *part = *conformance = *revision = nullptr;
    struct row {
        const char *part, *conformance, *revision;
    };
    // Indexed by code minus 1, in the order of bas_pdfa_keylist: code 5, PDF/A-2u, reads the fifth
    // row, part 2 with conformance U. A null field means that the standard has no such value, as
    // for the conformance of code 9. Code 0, "none", has no row and fails the check.
    static const row rows[] = {{"1", "A", nullptr},      {"1", "B", nullptr},
                               {"2", "A", nullptr},      {"2", "B", nullptr},
                               {"2", "U", nullptr},      {"3", "A", nullptr},
                               {"3", "B", nullptr},      {"3", "U", nullptr},
                               {"4", nullptr, "2020"},   {"4", "E", "2020"},
                               {"4", "F", "2020"}};
    // reported as a failure of the writer, its only user
    if (code < 1 || code > 11) zep_bas_assert_failed(core, "kq_output", __LINE__);
    const row &r = rows[code - 1];
    *part = r.part;
    *conformance = r.conformance;
    *revision = r.revision;
}

// ---------------------------------------------------------------------------
// Header writers

void zep_bas_write_pdfversion(bas_output *out, bas_pdf_version version) {
    char base[BAS_BASEVERSION_SIZE];
    zep_bas_printf(out, "%%PDF-%s\n", zep_bas_get_pdf_baseversion(out->core, base, version));
}

void zep_bas_write_fullversion(bas_output *out, bas_pdf_version version) {
    // Versions without an extension level need no entry. The range test must accompany the
    // remainder, because 180 also ends in 0 yet means level 10 of 1.7.
    if (!is_high_extension(version) && version % 10 == 0) return;
    zep_bas_puts(out, "/Extensions");
    zep_bas_puts(out, "<<");
    zep_bas_write_extension_level(out, "ADBE", version);
    zep_bas_puts(out, ">>");
}

// For prefix ADBE and code 178 this writes /ADBE<</BaseVersion/1.7/ExtensionLevel 8>>. The prefix
// is written as it stands, so it must already be a valid PDF name.
void zep_bas_write_extension_level(bas_output *out, const char *prefix, bas_pdf_version version) {
    char base[BAS_BASEVERSION_SIZE];
    zep_bas_puts(out, "/");
    zep_bas_puts(out, prefix);
    zep_bas_puts(out, "<<");
    zep_bas_puts(out, "/BaseVersion/");
    zep_bas_puts(out, zep_bas_get_pdf_baseversion(out->core, base, version));
    zep_bas_printf(out, "/ExtensionLevel %d", zep_bas_get_pdf_extensionlevel(version));
    zep_bas_puts(out, ">>");
}

int zep_bas_out_get_pdfa(const bas_output *out) { return out->pdfa; }
int zep_bas_out_get_pdfx(const bas_output *out) { return out->pdfx; }
