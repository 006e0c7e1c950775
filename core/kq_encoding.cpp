// Encodings and the encoding stack, code-page tables, the private glyph
// table, byte-string conversion and the host language encoding.
#include "core/bas_encoding.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/bas_bsearch.h"
#include "core/bas_chartabs.h"
#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "core/bas_utf.h"
#include "core/bas_util.h"
#ifdef __linux__
#include "core/bas_iconv.h"
#endif

namespace {

// Maps byte codes to Unicode values and glyph names, for single-byte vectors and multibyte code
// pages alike. Encodings live on one stack in the core, and a vector's code is its index there;
// the first nine places belong to built-in vectors, made on first use. A name is looked up among
// the keywords and on the stack, and after that load_encoding tries a resource file, a generated
// range, a code-page table and the host converter. Glyph names unknown to the built-in tables go
// to a private table, which also hands out private-use values.
struct bas_core_enc {
    const char *name;
    int stdflag;
    uint16_t codes[256];
};

#include "generated/core/kq_encoding_data.inc"

// The order matters: zep_bas_get_encoding_vector reads the name of built-in code c at index 8 + c,
// so code 0 must stay at index 8 and code 8 at index 16. Negative codes are special meanings
// without a vector.
const bas_keyword bas_encoding_keytable[] = {
    {"honorlang", -8}, {"invalid", -7},    {"cjkcode", -6},       {"custom", -5}, {"glyphid", -4},
    {"unicode", -3},   {"builtin", -2},    {"cid", -1},           {"winansi", 0}, {"macroman", 1},
    {"ebcdic", 2},     {"ebcdic_37", 3},   {"ebcdic_winansi", 4}, {"pdfdoc", 5},  {"stdenc", 6},
    {"macexpert", 7},  {"winansi_pdf", 8}, {nullptr, 0}};

// WinAnsiEncoding stands twice on purpose. A search by name stops at the first row and gives 8,
// while a search by code finds the same name for both 8 and 0.
const bas_keyword bas_pdfencoding_keytable[] = {{"WinAnsiEncoding", 8},
                                                {"WinAnsiEncoding", 0},
                                                {"MacRomanEncoding", 1},
                                                {"PDFDocEncoding", 5},
                                                {"StandardEncoding", 6},
                                                {"MacExpertEncoding", 7},
                                                {nullptr, 0}};

// the static table of each built-in code; code 8 derives from winansi
const bas_core_enc *const builtin_tables[9] = {
    &bas_core_enc_winansi,   &bas_core_enc_macroman,       &bas_core_enc_ebcdic,
    &bas_core_enc_ebcdic_37, &bas_core_enc_ebcdic_winansi, &bas_core_enc_pdfdoc,
    &bas_core_enc_stdenc,    &bas_core_enc_macexpert,      &bas_core_enc_winansi};

const int BUILTIN_COUNT = 9;
// The private range holds 0xF5FF - 0xF200 + 1 = 1024 values, handed out in rising order by
// next_private.
const int PUA_FIRST = 0xF200;
const int PUA_LAST = 0xF5FF;

// One place on the encoding stack. A built-in place has both pointers null until its vector is
// first asked for; a later place holds either a vector or a code-page record, see push_item.
struct bas_ence {
    bas_encvector *ev;
    bas_mbencoding *mb;
};
// The literal 16 in pdf_ence_ced has to agree with this size.
static_assert(sizeof(bas_ence) == 16, "a stack item holds two pointers");

struct pg_entry {
    uint16_t code;
    const char *name;
};

// Private glyph names, held in two arrays with the same entries: one sorted by value, one by name.
// Both copies of an entry point to the same string, so it is freed through by_name alone.
struct bas_pglyphtab {
    pg_entry *by_code;
    pg_entry *by_name;
    int capacity;
    int count;
    int next_code;  // may pass U+F5FF: then no further private value is given
};

int keyword_code(const bas_keyword *tab, const char *word) {
    for (const bas_keyword *k = tab; k->word; ++k)
        if (std::strcmp(k->word, word) == 0) return k->code;
    // Zero and small negative numbers are real codes, so a miss needs a value that is in neither
    // table. Callers compare with this very number.
    return -1234567890;
}

const char *keyword_word(const bas_keyword *tab, int code) {
    for (const bas_keyword *k = tab; k->word; ++k)
        if (k->code == code) return k->word;
    return nullptr;
}

void free_mb(bas_core *core, bas_mbencoding *mb) {
    if (!mb) return;
#ifdef __linux__
    zep_bas_iconv_close(mb);
#endif
    if (mb->table)
        for (bas_mbpage *p : mb->table->pages) zep_bas_free(core, p);
    // A page and its values share one block, so freeing the pages and then the table releases the
    // whole mapping.
    zep_bas_free(core, mb->table);
    zep_bas_free(core, mb->name);
    zep_bas_free(core, mb);
}

// Sets an item to the empty state. Nothing is freed here; release_ence is the one that gives up
// the contents.
void reclaim_ence(void *item) {
    auto *e = static_cast<bas_ence *>(item);
    e->ev = nullptr;
    e->mb = nullptr;
}

void release_ence(void *context, void *item) {
    auto *core = static_cast<bas_core *>(context);
    auto *e = static_cast<bas_ence *>(item);
    // The item owns both pointers, so a vector or record must not be freed elsewhere once it has
    // been pushed.
    zep_bas_cleanup_encoding(core, e->ev);
    free_mb(core, e->mb);
    e->ev = nullptr;
    e->mb = nullptr;
}

const bas_ced pdf_ence_ced = {16, reclaim_ence, release_ence, nullptr};
const bas_vtr_parms pdf_ence_parms = {0, 5, 5};

// Creates the stack on first use and reserves the nine built-in places, so that codes 0 to 8 equal
// their index and loaded encodings start at 9. The reserved items must be empty, because a null ev
// means that the vector has not been built yet.
bas_vtr *encstack(bas_core *core) {
    if (!core->encstack) {
        bas_vtr *v = zep_bas_vtr_new(core, &pdf_ence_ced, core, &pdf_ence_parms);
        core->encstack = v;
        for (int i = 0; i < BUILTIN_COUNT; ++i) zep_bas_detail::vtr_push(v);
    }
    return static_cast<bas_vtr *>(core->encstack);
}

bas_ence *stack_item(bas_core *core, int code) {
    bas_vtr *v = encstack(core);
    // Negative special codes and codes past the end give null, which callers use to tell them from
    // stack entries.
    if (code < 0 || code >= zep_bas_vtr_size(v)) return nullptr;
    return zep_bas_detail::vtr_at_t<bas_ence>(v, code);
}

// A vector or table under construction, freed when an error passes through.
using vector_guard = bas_owner<bas_encvector, zep_bas_cleanup_encoding>;
using mb_guard = bas_owner<bas_mbencoding, free_mb>;

void fill_builtin_names(bas_encvector *ev) {
    for (int c = 0; c < 256; ++c) {
        // The names come from the Adobe table and are not copied, so bas_ev_names_owned must stay
        // off for these vectors.
        ev->glyph_names[c] = zep_bas_unicode2adobe(ev->codes[c]);
        ev->name_given[c] = 1;
    }
}

bas_encvector *make_builtin(bas_core *core, const char *name, const bas_core_enc *tab) {
    bas_encvector *ev = zep_bas_new_encoding(core, name);
    // The vector gets its own copy of the codes, since make_variant and
    // zep_bas_set_encoding_ctrlchars change them while the static table is shared.
    std::memcpy(ev->codes, tab->codes, sizeof ev->codes);
    ev->flags = bas_ev_builtin | bas_ev_names_filled | (tab->stdflag ? bas_ev_stdnames : 0);
    return ev;
}

// The vector of a built-in code or a variant name, null for other names.
bas_encvector *make_variant(bas_core *core, const char *name, int code) {
    bas_encvector *ev = nullptr;
    auto base = [&](const bas_core_enc *tab) { ev = make_builtin(core, name, tab); };
    if (code >= 0 && code < 8) {
        base(builtin_tables[code]);
    } else if (code == 8 || std::strcmp(name, "winansi_pdf") == 0) {
        base(&bas_core_enc_winansi);
        // Windows-1252 has no printable character at these six codes; here they give the bullet,
        // U+2022.
        for (int c : {127, 129, 141, 143, 144, 157}) ev->codes[c] = 0x2022;
    } else if (std::strcmp(name, "adobesymbol") == 0) {
        base(&bas_core_enc_adobesymbol);
    } else if (std::strcmp(name, "ascii") == 0) {
        base(&bas_core_enc_winansi);
        // ASCII is the lower half of winansi. A value of 0 means that the code is not assigned.
        for (int c = 128; c < 256; ++c) ev->codes[c] = 0;
    } else if (std::strcmp(name, "iso8859-1") == 0) {
        base(&bas_core_enc_winansi);
        // ISO 8859-1 has control characters at 128 to 159, each with the value of its own code,
        // where winansi has printable ones. From 160 on the two agree.
        for (int c = 128; c < 160; ++c) ev->codes[c] = static_cast<uint16_t>(c);
    } else if (std::strcmp(name, "basicebcdic") == 0 || std::strcmp(name, "basicebcdic_37") == 0) {
        // The plain name is 11 characters long, so name[11] is the terminating zero for it and the
        // underscore for the _37 form.
        base(name[11] ? &bas_core_enc_ebcdic_37 : &bas_core_enc_ebcdic);
        for (uint16_t &v : ev->codes)
            if (v > 0x7F) v = 0;
    }
    // Names are filled in after the codes have been changed, so that they match the final values.
    if (ev) fill_builtin_names(ev);
    return ev;
}

const char *alias(const char *name) {
    // Applied before each search by name, so these spellings never become stack entries of their
    // own and always lead to the same vector.
    if (std::strcmp(name, "host") == 0 || std::strcmp(name, "auto") == 0) return "iso8859-1";
    if (std::strcmp(name, "cp1252") == 0) return "winansi";
    return name;
}

// number readers for file lines; no locale, no overflow (at most 8 digits)
bool read_hex(const char *s, long *out) {
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    // Checked after the prefix is skipped, so "0x" alone is refused as well as an empty string.
    if (!*s) return false;
    long v = 0;
    int n = 0;
    for (; *s; ++s, ++n) {
        int d = zep_bas_hexdigit_value(static_cast<unsigned char>(*s));
        // A ninth digit is refused, leading zeros included, which bounds the value before it can
        // overflow.
        if (d < 0 || n == 8) return false;
        v = v * 16 + d;
    }
    *out = v;
    return true;
}

bool read_dec(const char *s, long *out) {
    if (!*s) return false;
    long v = 0;
    int n = 0;
    for (; *s; ++s, ++n) {
        // Signs and blanks are refused too; codepage_of_name skips a sign itself before it calls
        // this.
        if (*s < '0' || *s > '9' || n == 9) return false;
        v = v * 10 + (*s - '0');
    }
    *out = v;
    return true;
}

// byte code: decimal, hexadecimal with "0x" or "x", else bare hex digits
bool read_bytecode(const char *s, int *code) {
    long v = 0;
    bool ok;
    // An "x" may be followed by bare digits only, so "x41" is 65 while "x0x41" is an error.
    if (s[0] == 'x' || s[0] == 'X')
        ok = !(s[1] == '0' && (s[2] == 'x' || s[2] == 'X')) && read_hex(s + 1, &v);
    else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        ok = read_hex(s, &v);
    else
        ok = read_dec(s, &v) || read_hex(s, &v);
    // Decimal wins when both readings fit: "41" is 41 and "4A" is 0x4A = 74. "300" is a good
    // decimal number and is not tried again as hexadecimal, so it fails here for being above 255.
    if (!ok || v < 0 || v > 255) return false;
    *code = static_cast<int>(v);
    return true;
}

// Splits a line in place at blanks; returns the number of words (all of
// them), storing at most max.
int split_words(char *line, char **words, int max) {
    // The words point into the line itself, whose blanks are overwritten with zeros. The caller
    // must pass a writable copy and keep it as long as it uses the words.
    int n = 0;
    char *p = line;
    while (*p) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        // Counting goes on past max, so a caller can see that a line has too many words: "a b c"
        // with max 2 stores two and returns 3. Slots beyond the count stay unset.
        if (n < max) words[n] = p;
        ++n;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    return n;
}

[[noreturn]] void syntax_error(bas_core *core, const char *path, const char *line) {
    char shown[257];
    // Cuts the quoted line to 256 characters, so an overlong line still gives a readable message.
    zep_bas_snprintf_cut(core, shown, sizeof shown, "%s", line);
    zep_bas_raise(core, BAS_E_SYNTAX_ERROR_ENCODING, path, shown);
}

// Raises or records the error that a try frame caught, for the loaders'
// switch between raising and returning -7.
int fail(bas_core *core, int raise) {
    if (raise & BAS_ENC_RAISE) zep_bas_rethrow(core);
    // The caught error is not cleared here, so a caller can still ask for its number, as
    // zep_bas_convert_byte_string does.
    return bas_enc_invalid;
}

// A file and its logical lines, released on every way out.
struct file_lines {
    bas_core *core;
    bas_file *file = nullptr;
    char **lines = nullptr;
    int count = 0;
    ~file_lines() {
        zep_bas_fclose(file);
        zep_bas_cleanup_stringlist(core, lines);
    }
    void read(int flags) {
        count = zep_bas_read_textfile(core, file, flags, &lines);
        zep_bas_fclose(file);
        // The file is closed as soon as its lines are in memory; setting null keeps the destructor
        // from closing it a second time.
        file = nullptr;
    }
};

// A bare name, as a document may give it: no directory part, no hidden or
// relative name, no control bytes.
bool doc_name_ok(const char *name) {
    if (!*name || name[0] == '.') return false;
    for (const char *p = name; *p; ++p) {
        auto c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up are let through, so names in UTF-8 are accepted.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// The code page of a name such as "cp932": not itself a number, but one from
// the third character on; 0 for other names.
int codepage_of_name(const char *name) {
    if (std::strlen(name) < 3) return 0;
    long v = 0;
    const char *s = name + (name[0] == '+' || name[0] == '-' ? 1 : 0);
    // For "cp932" this fails at the letter c, and the part from the third character gives 932.
    // "1252" and "-932" are numbers as a whole and give 0.
    if (read_dec(s, &v)) return 0;  // a number
    // Values from BAS_MB_HOST_CODEPAGE up are kept for the pseudo code pages of open_host_codeset,
    // so a name must not claim one.
    if (!read_dec(name + 2, &v) || v <= 0 || v >= BAS_MB_HOST_CODEPAGE) return 0;
    return static_cast<int>(v);
}

bas_pglyphtab *pglyphtab(bas_core *core) {
    if (!core->pglyphtab) zep_bas_new_pglyphtab(core);
    return static_cast<bas_pglyphtab *>(core->pglyphtab);
}

int find_pg_name(const bas_pglyphtab *t, const char *name) {
    // Relies on by_name being in strcmp order, which zep_bas_register_glyphname keeps by inserting
    // in place.
    return zep_bas_detail::bsearch_any(
        t->count, [&](int i) { return std::strcmp(name, t->by_name[i].name); });
}

int find_pg_code(const bas_pglyphtab *t, int code) {
    // Several names may share a value. The first one in by_code is taken, which is the one
    // registered earliest.
    return zep_bas_detail::bsearch_first(t->count, [&](int i) {
        return code < t->by_code[i].code ? -1 : code > t->by_code[i].code;
    });
}

// The next private value, or 0 when the range is used up (warning
// BAS_E_MORLEX_PUA_RANGE).
int next_private(bas_core *core, bas_pglyphtab *t) {
    // The counter stops one past the range, and each later request warns again and gets 0. Values
    // are not reused.
    if (t->next_code > PUA_LAST) {
        zep_bas_warn(core, BAS_E_MORLEX_PUA_RANGE, zep_bas_errprintf(core, "%04X", PUA_FIRST),
                     zep_bas_errprintf(core, "%04X", PUA_LAST));
        return 0;
    }
    return t->next_code++;
}

// Builds the index for zep_bas_get_encoding_bytecode: the codes in order of their values, one code
// for each value. It starts at code 1 and skips unassigned codes, so at most 255 entries are
// needed.
void sort_codes(bas_core *core, bas_encvector *ev) {
    unsigned char order[255];
    int n = 0;
    for (int c = 1; c < 256; ++c)
        if (ev->codes[c]) order[n++] = static_cast<unsigned char>(c);
    // insertion sort by value, stable, so the lowest code of a value comes first
    for (int i = 1; i < n; ++i) {
        unsigned char c = order[i];
        int j = i;
        // The strict comparison keeps equal values in code order.
        while (j > 0 && ev->codes[order[j - 1]] > ev->codes[c]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = c;
    }
    int m = 0;
    // Drops repeated values in place. If codes 65 and 97 both hold U+0041, only 65 remains.
    for (int i = 0; i < n; ++i)
        if (m == 0 || ev->codes[order[m - 1]] != ev->codes[order[i]]) order[m++] = order[i];
    // At least one byte is requested, because a non-null pointer is what marks the index as built,
    // even for a vector without values.
    ev->sorted_codes = static_cast<unsigned char *>(zep_bas_malloc_impl(
        core, m > 0 ? static_cast<size_t>(m) : 1, "zep_bas_get_encoding_bytecode"));
    if (m > 0) std::memcpy(ev->sorted_codes, order, static_cast<size_t>(m));
    ev->sorted_count = m;
}

int push_item(bas_core *core, bas_encvector *ev, bas_mbencoding *mb) {
    bas_vtr *v = encstack(core);
    auto *e = static_cast<bas_ence *>(zep_bas_detail::vtr_push(v));
    e->ev = ev;
    // A vector takes precedence; a record passed along with it is not stored, and so stays with
    // the caller.
    e->mb = ev ? nullptr : mb;
    return zep_bas_vtr_size(v) - 1;
}

// "U+hhhh" or "U+hhhh U+hhhh": a vector of consecutive values
bas_encvector *generated_vector(bas_core *core, const char *name) {
    // For example, "U+0400" gives byte 0 the value U+0400 and byte 255 the value U+04FF. Anything
    // that does not parse gives null, and load_encoding then tries other sources.
    if (std::strncmp(name, "U+", 2) != 0) return nullptr;
    long vals[2];
    int n = 0;
    const char *p = name;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        if (*p != 'U' || p[1] != '+' || n == 2) return nullptr;
        p += 2;
        char digits[9];
        int k = 0;
        // Stopping at the next U as well means that the blank between the two values may be left
        // out.
        while (*p && *p != ' ' && *p != 'U') {
            if (k == 8) return nullptr;
            digits[k++] = *p++;
        }
        digits[k] = 0;
        if (!read_hex(digits, &vals[n])) return nullptr;
        ++n;
    }
    if (n == 0) return nullptr;
    // The last byte adds 255, and 0xFF00 + 255 = 0xFFFF is the largest value that fits in 16 bits.
    if (n == 1 && vals[0] > 0xFF00) return nullptr;
    // With two values each covers 128 bytes, so the limit is 0xFFFF - 127 = 0xFF80.
    if (n == 2 && (vals[0] > 0xFF80 || vals[1] > 0xFF80)) return nullptr;
    bas_encvector *ev = zep_bas_new_encoding(core, name);
    vector_guard guard{core, ev};
    for (int c = 0; c < 256; ++c) {
        // In the two-value form, bytes 0 to 127 count up from the first value and bytes 128 to 255
        // from the second: "U+0000 U+0400" maps byte 130 to U+0402.
        long v = n == 1 ? vals[0] + c : c < 128 ? vals[0] + c : vals[1] + (c - 128);
        ev->codes[c] = static_cast<uint16_t>(v);
        // May register a private name for a value that has none. The name stays with the tables,
        // so the vector does not own it.
        ev->glyph_names[c] = zep_bas_insert_unicode(core, static_cast<int>(v));
    }
    ev->flags = bas_ev_generated | bas_ev_names_filled;
    guard.release();
    return ev;
}

}  // namespace

// ---------------------------------------------------------------------------
// Vector life cycle

bas_encvector *zep_bas_new_encoding(bas_core *core, const char *name) {
    auto *ev = static_cast<bas_encvector *>(
        zep_bas_calloc_impl(core, sizeof(bas_encvector), "zep_bas_new_encoding"));
    // If copying the name raises, the guard frees the half-made vector. The zeroed block makes
    // that possible at this early stage.
    vector_guard guard{core, ev};
    ev->name = zep_bas_strdup(core, name ? name : "");
    guard.release();
    return ev;
}

// For a vector whose storage the caller provides. The old contents are overwritten without being
// freed, so a vector already in use needs zep_bas_refresh_encoding instead.
void zep_bas_init_encoding(bas_core *core, bas_encvector *ev, const char *name) {
    std::memset(ev, 0, sizeof *ev);
    ev->name = zep_bas_strdup(core, name ? name : "");
}

bas_encvector *zep_bas_copy_encoding(bas_core *core, const bas_encvector *src, const char *name) {
    bas_encvector *ev = zep_bas_new_encoding(core, name);
    std::memcpy(ev->codes, src->codes, sizeof ev->codes);
    std::memcpy(ev->glyph_names, src->glyph_names, sizeof ev->glyph_names);
    // The glyph names are shared with the source, not copied, so the ownership flag is not taken
    // over. If the source owns its names, the copy must not be used after the source is freed or
    // refreshed.
    ev->flags = bas_ev_names_filled;
    return ev;
}

void zep_bas_refresh_encoding(bas_core *core, bas_encvector *ev, const char *name) {
    if (name) {
        // Copied before the old name is freed, so name may point to the vector's own name, and an
        // error here leaves the vector unchanged.
        char *copy = zep_bas_strdup(core, name);
        zep_bas_free(core, ev->name);
        ev->name = copy;
    }
    // The flag must be read before it is cleared below. Without it the pointers belong to the
    // glyph tables and must not be freed.
    if (ev->flags & bas_ev_names_owned)
        for (const char *&n : ev->glyph_names) zep_bas_free(core, const_cast<char *>(n));
    zep_bas_free(core, ev->sorted_codes);
    ev->sorted_codes = nullptr;
    ev->sorted_count = 0;
    std::memset(ev->codes, 0, sizeof ev->codes);
    std::memset(ev->glyph_names, 0, sizeof ev->glyph_names);
    std::memset(ev->name_given, 0, sizeof ev->name_given);
    ev->flags = 0;
}

void zep_bas_cleanup_encoding(bas_core *core, bas_encvector *ev) {
    if (!ev) return;
    zep_bas_free(core, ev->name);
    if (ev->flags & bas_ev_names_owned)
        for (const char *n : ev->glyph_names) zep_bas_free(core, const_cast<char *>(n));
    zep_bas_free(core, ev->sorted_codes);
    // Frees the vector block too, so this suits vectors from zep_bas_new_encoding but not storage
    // set up by zep_bas_init_encoding in place.
    zep_bas_free(core, ev);
}

// ---------------------------------------------------------------------------
// The stack

bas_encvector *zep_bas_get_encoding_vector(bas_core *core, int code) {
    // Gives null for special codes, for codes past the end and for entries that hold a code page,
    // so callers have to check the result.
    bas_ence *e = stack_item(core, code);
    if (!e) return nullptr;
    // Built-in vectors are made here on the first request and then stay on the stack. Asking for
    // one is what creates it, so the name and flag queries below all come through this function.
    if (code < BUILTIN_COUNT && !e->ev)
        e->ev = make_variant(core, bas_encoding_keytable[8 + code].word, code);
    return e->ev;
}

int zep_bas_insert_encoding_vector(bas_core *core, bas_encvector *ev, bas_mbencoding *mb) {
    int code = push_item(core, ev, mb);
    // Fills in missing glyph names and settles the standard-name flag while the vector is new.
    if (ev) zep_bas_get_encoding_isstdflag(core, code);
    return code;
}

// Searches without reading files: first the keywords, then the loaded entries, then the variants
// that can be made from built-in tables. A variant such as "ascii" is pushed on its first request
// and found on the stack from then on.
int zep_bas_find_encoding(bas_core *core, const char *name, int *codepage) {
    if (!name) return bas_enc_invalid;
    name = alias(name);
    int code = keyword_code(bas_encoding_keytable, name);
    if (code != -1234567890) {
        // Special meanings have no stack entry and go back as they are. One of them is "invalid",
        // whose code is also the failure result.
        if (code < 0) return code;
        return zep_bas_get_encoding_vector(core, code) ? code : bas_enc_invalid;
    }
    bas_vtr *v = encstack(core);
    // The built-in places are skipped, as the keyword table has already answered for their names.
    for (int i = BUILTIN_COUNT; i < zep_bas_vtr_size(v); ++i) {
        bas_ence *e = zep_bas_detail::vtr_at_t<bas_ence>(v, i);
        if (e->ev && e->ev->name && std::strcmp(e->ev->name, name) == 0) return i;
        // A code page is reported only to a caller that can receive its number, because the
        // returned code alone would not tell which one was found.
        if (e->mb && codepage && std::strcmp(e->mb->name, name) == 0) {
            *codepage = e->mb->codepage;
            return bas_enc_unicode;
        }
    }
    bas_encvector *ev = make_variant(core, name, -1);
    if (!ev) return bas_enc_invalid;
    return zep_bas_insert_encoding_vector(core, ev, nullptr);
}

namespace {

// An encoding file named by the resource category Encoding: the file name
// comes from the configuration, so the plain search applies.
int load_encoding_file(bas_core *core, const char *name, const char *file) {
    char found[BAS_FILENAME_BUFSIZE];
    file_lines fl{core};
    fl.file = zep_bas_fsearch_fopen(core, file, found, sizeof found, "encoding ", 0);
    // A configured file that cannot be opened is an error and does not fall through to the other
    // sources.
    if (!fl.file) zep_bas_rethrow(core);  // the open message is pending
    fl.read(BAS_TEXT_SUBST);
    return zep_bas_read_encoding_lines(core, name, found, fl.lines, fl.count, BAS_ENC_RAISE);
}

// The code-page table "<name>.txt"; false when there is none.
bool load_codepage_file(bas_core *core, const char *name, int cpnum, bool docname, int *cp) {
    // Four more characters are needed for ".txt".
    if (std::strlen(name) + 4 > BAS_FILENAME_MAX) return false;
    char file[BAS_FILENAME_BUFSIZE];
    zep_bas_snprintf(core, file, sizeof file, "%s.txt", name);
    char found[BAS_FILENAME_BUFSIZE];
    file_lines fl{core};
    fl.file = zep_bas_fsearch_fopen(core, file, found, sizeof found, "double-byte encoding ",
                                    docname ? BAS_FSEARCH_RESOURCE : 0);
    // A missing file clears its message and the search goes on. Other open errors stay pending,
    // and load_encoding raises them again.
    if (!fl.file) {
        // a missing table is no error: the host may know the name
        if (zep_bas_get_errnum(core) == BAS_E_OPEN_FILE_READ_SUCH) zep_bas_init_errnum(core);
        return false;
    }
    fl.read(0);
    zep_bas_read_codepage_lines(core, name, cpnum, found, fl.lines, fl.count, cp, BAS_ENC_RAISE);
    return true;
}

#ifdef __linux__
// The name as a host code set: a record with the open descriptor and a
// pseudo code page.
bool open_host_codeset(bas_core *core, const char *name, int *cp) {
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tTry to open iconv for \"%s\"\n", name);
    auto *mb = static_cast<bas_mbencoding *>(
        zep_bas_calloc_impl(core, sizeof(bas_mbencoding), "zep_bas_insert_encoding"));
    mb_guard guard{core, mb};
    mb->name = zep_bas_strdup(core, name);
    // From here the record holds an open descriptor, which free_mb closes if a later step raises
    // before the record is on the stack.
    if (!zep_bas_iconv_open_utf16(mb, name)) {
        zep_bas_logg_cond(core, 3, bas_lc_encoding, "\ticonv \"%s\" codeset not available\n", name);
        return false;
    }
    int size = zep_bas_vtr_size(encstack(core));
    ZEP_BAS_ASSERT(core, size < INT_MAX - BAS_MB_HOST_CODEPAGE);
    // The stack size before the push is the index the record will get, so pseudo code pages on one
    // stack differ. With 12 items present, this one is BAS_MB_HOST_CODEPAGE + 12.
    mb->codepage = BAS_MB_HOST_CODEPAGE + size;
    push_item(core, nullptr, mb);
    guard.release();
    zep_bas_logg_cond(core, 3, bas_lc_encoding, "\tsuccessfully opened (codepage=%d)\n",
                      mb->codepage);
    *cp = mb->codepage;
    return true;
}
#endif

// Loads an encoding that is not on the stack yet; raises on failure.
int load_encoding(bas_core *core, const char *name, bool docname, int *cp) {
    // Old errors are cleared first, because the error number is used below to tell how each
    // attempt went.
    zep_bas_init_errnum(core);
    if (docname && !doc_name_ok(name)) zep_bas_raise(core, BAS_E_FIND_ENCODING, name);
    const char *file = nullptr;
    // An error in the resource search is caught, so that names without a configured file can still
    // be found in other ways.
    if (zep_bas_try(core, [&] { file = zep_bas_find_resource(core, "Encoding", name); })) {
        file = nullptr;
    }
    // This one error is kept: it skips the generated ranges and code-page files and is raised
    // again further down. Other errors of the search are dropped.
    const bool refused = zep_bas_get_errnum(core) == BAS_E_ENCODING_SUPPORTED_CONFIGURATION;
    if (!refused) zep_bas_init_errnum(core);
    if (file) return load_encoding_file(core, name, file);
    if (!refused) {
        bas_encvector *ev = generated_vector(core, name);
        if (!ev && std::strcmp(name, "__temp__enc__") == 0) {
            ev = zep_bas_new_encoding(core, name);
            ev->flags = bas_ev_temporary;
        }
        if (ev) {
            vector_guard guard{core, ev};
            // The guard stays active during the insertion, and the vector is released to the stack
            // once that has returned.
            int code = zep_bas_insert_encoding_vector(core, ev, nullptr);
            guard.release();
            if (ev->flags & bas_ev_generated) zep_bas_encoding_logg_protocol(core, ev);
            return code;
        }
        int cpnum = codepage_of_name(name);
        // The result is bas_enc_unicode, as with the other code pages; the page itself is told
        // through cp.
        if (cpnum && load_codepage_file(core, name, cpnum, docname, cp)) return bas_enc_unicode;
    }
    if (zep_bas_get_errnum(core)) zep_bas_rethrow(core);
#ifdef __linux__
    // only the caller's names reach the host: a document's name could pick
    // any of its converters (or, empty, the locale's code set)
    if (*name && !docname && open_host_codeset(core, name, cp)) return bas_enc_unicode;
#endif
    zep_bas_raise(core, BAS_E_FIND_ENCODING, name);
}

}  // namespace

int zep_bas_insert_encoding(bas_core *core, const char *name, int *codepage, int raise) {
    if (codepage) *codepage = 0;
    if (!name) name = "";
    name = alias(name);
    int code = bas_enc_invalid;
    // Kept in a local variable, so loading works the same for a caller that passes no codepage,
    // and *codepage stays 0 on failure.
    int cp = 0;
    bool failed = zep_bas_try(
        core, [&] { code = load_encoding(core, name, (raise & BAS_ENC_DOCNAME) != 0, &cp); });
    if (failed) return fail(core, raise);
    if (codepage) *codepage = cp;
    return code;
}

int zep_bas_get_encoding(bas_core *core, const char *name, int *codepage, int raise) {
    if (codepage) *codepage = 0;
    int code = zep_bas_find_encoding(core, name, codepage);
    // "invalid" is a legitimate name whose code looks like a miss; without this test it would be
    // searched for as a file.
    if (code != bas_enc_invalid || (name && std::strcmp(name, "invalid") == 0)) return code;
    return zep_bas_insert_encoding(core, name, codepage, raise);
}

const char *zep_bas_get_user_encoding(bas_core *core, int code, int codepage) {
    // A code this far below zero carries a negated code page, which lets one integer describe a
    // host code set.
    if (!codepage && code < -16777214) codepage = -code;
    if (codepage) {
        bas_mbencoding *mb = zep_bas_get_mb_encoding(core, codepage);
        if (mb) return mb->name;
        // For a code page that is not loaded, a name is made up in temporary memory, such as
        // "cp932". The caller must not free it or keep it for long.
        char *buf = static_cast<char *>(
            zep_bas_malloc_tmp_impl(core, 16, nullptr, nullptr, "zep_bas_get_user_encoding"));
        zep_bas_snprintf(core, buf, 16, "cp%d", codepage);
        return buf;
    }
    // Code-page entries have no vector, so the item is kept at hand for the record's name. Codes
    // off the stack fall back to the keyword and then to an empty string.
    bas_ence *e = stack_item(core, code);
    if (!e) {
        const char *w = keyword_word(bas_encoding_keytable, code);
        return w ? w : "";
    }
    bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
    if (ev && ev->name) return ev->name;
    if (e->mb && e->mb->name) return e->mb->name;
    return "(unknown)";
}

const char *zep_bas_get_fixed_encoding_name(int code) {
    const char *w = keyword_word(bas_encoding_keytable, code);
    return w ? w : "";
}

const char *zep_bas_get_pdf_encoding_name(int code) {
    const char *w = keyword_word(bas_pdfencoding_keytable, code);
    return w ? w : "";
}

// Takes a PDF encoding name. Otherwise four digits at positions 3 to 6 are read as a Windows code
// page, which may load a table. A name with 1252 there becomes "cp1252", which the alias turns
// into "winansi", code 0.
int zep_bas_get_pdf_encoding_code(bas_core *core, const char *name) {
    if (!name) return bas_enc_invalid;
    int code = keyword_code(bas_pdfencoding_keytable, name);
    if (code != -1234567890) return code;
    if (std::strlen(name) >= 7) {
        bool digits = true;
        for (int i = 3; i < 7; ++i) digits = digits && name[i] >= '0' && name[i] <= '9';
        if (digits) {
            char cp[7] = {'c', 'p', name[3], name[4], name[5], name[6], 0};
            int codepage = 0;
            // The name comes from a document, so BAS_ENC_DOCNAME keeps the search away from the
            // host converter. Failure is silent: the error is cleared and the code itself tells
            // the outcome.
            int r = zep_bas_get_encoding(core, cp, &codepage, BAS_ENC_DOCNAME);
            zep_bas_init_errnum(core);
            return r;
        }
    }
    return bas_enc_invalid;
}

bas_mbencoding *zep_bas_get_mb_encoding(bas_core *core, int codepage) {
    // Does not create the stack, since without one no code page can have been loaded.
    if (!core->encstack) return nullptr;
    bas_vtr *v = encstack(core);
    for (int i = BUILTIN_COUNT; i < zep_bas_vtr_size(v); ++i) {
        bas_ence *e = zep_bas_detail::vtr_at_t<bas_ence>(v, i);
        if (e->mb && e->mb->codepage == codepage) return e->mb;
    }
    return nullptr;
}

// Returns 1 when the glyph names all belong to the standard set. Missing names do not count
// against it, so a vector without names is standard as well.
int zep_bas_get_encoding_isstdflag(bas_core *core, int code) {
    bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
    if (!ev) return 0;
    // A built-in vector has its answer from the static table, and a positive answer is remembered
    // in the flag. Other vectors are checked again on each call.
    if ((ev->flags & bas_ev_builtin) || (ev->flags & bas_ev_stdnames))
        return (ev->flags & bas_ev_stdnames) ? 1 : 0;
    bool standard = true;
    for (int c = 0; c < 256; ++c) {
        // Names found here belong to the tables. A vector that owns its names must already be
        // marked as filled, or these pointers would be freed with it.
        if (!(ev->flags & bas_ev_names_filled) && !ev->glyph_names[c] && ev->codes[c])
            ev->glyph_names[c] = zep_bas_unicode2glyphname(core, ev->codes[c]);
        if (standard && ev->glyph_names[c] && !zep_bas_is_std_charname(ev->glyph_names[c]))
            standard = false;
    }
    ev->flags |= bas_ev_names_filled;
    if (standard) ev->flags |= bas_ev_stdnames;
    return standard ? 1 : 0;
}

void zep_bas_set_encoding_glyphnames(bas_core *core, int code) {
    bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
    if (!ev || (ev->flags & bas_ev_names_filled)) return;
    for (int c = 0; c < 256; ++c)
        if (!ev->glyph_names[c] && ev->codes[c])
            ev->glyph_names[c] = zep_bas_unicode2glyphname(core, ev->codes[c]);
    ev->flags |= bas_ev_names_filled;
}

// Gives the codes 1 to 31 their own value where nothing is assigned, or where a symbol vector has
// the value 0xF000 plus the code. Code 9 with U+F009 becomes U+0009. Other assignments stay.
void zep_bas_set_encoding_ctrlchars(bas_core *core, int code) {
    bas_encvector *ev = zep_bas_get_encoding_vector(core, code);
    if (!ev) return;
    for (int c = 1; c < 32; ++c)
        if (!ev->codes[c] || ((ev->flags & bas_ev_symbol) && ev->codes[c] == 0xF000 + c))
            ev->codes[c] = static_cast<uint16_t>(c);
    // The index is ordered by the old values, so it is dropped, and the next byte lookup builds it
    // again.
    zep_bas_free(core, ev->sorted_codes);  // values changed
    ev->sorted_codes = nullptr;
    ev->sorted_count = 0;
    zep_bas_encoding_logg_protocol(core, ev);
}

void zep_bas_encoding_logg_protocol(bas_core *core, const bas_encvector *ev) {
    if (!ev || !zep_bas_logg_is_enabled(core, 2, bas_lc_encoding)) return;
    // Logging fills in missing names as a side effect, which is why the const is removed. Codes
    // with the value 0 are skipped.
    auto *w = const_cast<bas_encvector *>(ev);
    zep_bas_logg(core, "\n\t\tEncoding name: \"%s\"\n\t\tCode  Unicode  Name\n", ev->name);
    for (int c = 0; c < 256; ++c) {
        if (!ev->codes[c]) continue;
        if (!(ev->flags & bas_ev_names_filled) && !w->glyph_names[c])
            w->glyph_names[c] = zep_bas_unicode2glyphname(core, ev->codes[c]);
        zep_bas_logg(core, "\t\t%4d   U+%04X  \"%s\"\n", c, ev->codes[c],
                     ev->glyph_names[c] ? ev->glyph_names[c] : "");
    }
    w->flags |= bas_ev_names_filled;
}

void zep_bas_delete_encodingstack(bas_core *core) {
    if (!core->encstack) return;
    zep_bas_vtr_delete(static_cast<bas_vtr *>(core->encstack));
    core->encstack = nullptr;
}

void zep_bas_release_encodingstack(bas_core *core) noexcept {
    // a handling that names a loaded entry (a host code set or a code from
    // the stack) would name another one, or none, once the stack is rebuilt
    const int h = core->filenamehandling;
    char *name = nullptr;
    if ((h < -16777214 || h >= BUILTIN_COUNT) && zep_bas_try_all(core, [&] {
            // Copied because the name may belong to an entry that the next step deletes.
            name = zep_bas_strdup(core, zep_bas_get_user_encoding(core, h, 0), "zep_bas_release_encodingstack");
        }))
        zep_bas_init_errnum(core);
    zep_bas_delete_encodingstack(core);
    // Returns to the default handling before the reload, so a failed reload does not leave a code
    // that refers to the old stack.
    zep_bas_init_filenamehandling(core);
    if (!name) return;
    // loaded again by name; a failure leaves names in UTF-8
    if (zep_bas_try_all(core, [&] { zep_bas_set_filename_handling(core, name); })) zep_bas_init_errnum(core);
    zep_bas_free(core, name);
}

// ---------------------------------------------------------------------------
// Encoding and code-page files

int zep_bas_read_encoding_lines(bas_core *core, const char *name, const char *path, char **lines,
                                int count, int raise) {
    int code = bas_enc_invalid;
    bool failed = zep_bas_try(core, [&] {
        zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tRead encoding file \"%s\"\n", path);
        bas_encvector *ev = zep_bas_new_encoding(core, name);
        vector_guard guard{core, ev};
        int format = 0;  // 1 Unicode values, 2 glyph names
        for (int i = 0; i < count; ++i) {
            char line[1024];
            // Works on a copy, since split_words writes zeros into it; lines[i] stays whole for
            // the error message.
            zep_bas_snprintf_cut(core, line, sizeof line, "%s", lines[i]);
            char *w[3];
            int n = split_words(line, w, 3);
            if (n == 0) continue;
            // The first line with words settles the format of the whole file. "0x0041 65" means
            // value and byte code, "A 65" means glyph name and byte code.
            if (!format) format = (w[0][0] == '0' && (w[0][1] == 'x' || w[0][1] == 'X')) ? 1 : 2;
            int byte = 0;
            if (n < 2 || !read_bytecode(w[1], &byte)) syntax_error(core, path, lines[i]);
            if (format == 1) {
                long v = 0;
                if (!read_hex(w[0], &v) || v > 0xFFFF) syntax_error(core, path, lines[i]);
                ev->codes[byte] = static_cast<uint16_t>(v);
                // In this format the name follows from the value and belongs to the tables.
                ev->glyph_names[byte] = zep_bas_insert_unicode(core, static_cast<int>(v));
            } else {
                int vals[BAS_CODELIST_MAX];
                // A name that stands for several values cannot be held in one code and gets 0. A
                // name that no table knows is registered and gets a value there, possibly a
                // private one.
                int k = zep_bas_glyphname2unicodelist(core, w[0], vals);
                long v = k == 1 ? vals[0] : 0;
                if (k == 0) v = zep_bas_register_glyphname(core, w[0], 0, 0);
                // A third word sets the value outright, in place of the one found from the name.
                if (n >= 3 && (!read_hex(w[2], &v) || v > 0xFFFF))
                    syntax_error(core, path, lines[i]);
                char *copy = zep_bas_strdup(core, w[0]);
                // A byte code may occur twice; the last line wins, and the copy from the earlier
                // one is freed.
                zep_bas_free(core, const_cast<char *>(ev->glyph_names[byte]));
                ev->glyph_names[byte] = copy;
                ev->flags |= bas_ev_names_owned;  // frees the copies on an error too
                ev->name_given[byte] = 1;
                ev->codes[byte] = static_cast<uint16_t>(v);
            }
        }
        ev->flags |= bas_ev_file | bas_ev_names_filled;
        if (format == 1) {
            // names from the values are not owned
            ev->flags &= ~bas_ev_names_owned;
        }
        // By now the names are marked as filled, so the insertion checks them but adds none.
        code = zep_bas_insert_encoding_vector(core, ev, nullptr);
        guard.release();
        zep_bas_encoding_logg_protocol(core, ev);
    });
    return failed ? fail(core, raise) : code;
}

int zep_bas_read_codepage_lines(bas_core *core, const char *name, int codepage, const char *path,
                                char **lines, int count, int *codepage_out, int raise) {
    if (codepage_out) *codepage_out = 0;
    bool failed = zep_bas_try(core, [&] {
        if (std::strcmp(name, path) != 0)
            zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tEncoding \"%s\"\n", name);
        zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tRead multibyte-encoding file \"%s\"\n",
                          path);
        auto *mb = static_cast<bas_mbencoding *>(
            zep_bas_calloc_impl(core, sizeof(bas_mbencoding), "zep_bas_read_codepage_lines"));
        mb_guard guard{core, mb};
        mb->codepage = codepage;
        mb->name = zep_bas_strdup(core, name);
        mb->table = static_cast<bas_mbtable *>(
            zep_bas_calloc_impl(core, sizeof(bas_mbtable), "zep_bas_read_codepage_lines"));
        bas_mbtable *tab = mb->table;
        for (int i = 0; i < count; ++i) {
            char line[1024];
            zep_bas_snprintf_cut(core, line, sizeof line, "%s", lines[i]);
            char *w[2];
            int n = split_words(line, w, 2);
            if (n == 0) continue;
            long code = 0, value = 0;
            // A code without a second word is allowed and gets the value 0, which means
            // unassigned.
            if (n > 2 || !read_hex(w[0], &code) || (n == 2 && !read_hex(w[1], &value)))
                syntax_error(core, path, lines[i]);
            // larger codes have no lead byte; the lead marker is no character
            if (code > 0xFFFF || value > 0xFFFF || value == BAS_MB_LEAD)
                syntax_error(core, path, lines[i]);
            zep_bas_logg_cond(core, 3, bas_lc_encoding, "\t\tline %03d: code=%04X -> U+%04X\n",
                              i + 1, static_cast<unsigned>(code), static_cast<unsigned>(value));
            if (code < 256) {
                // A byte already known as a lead byte stays one, so a later single-byte line for
                // it has no effect.
                if (tab->lead[code] != BAS_MB_LEAD) tab->lead[code] = static_cast<uint16_t>(value);
                continue;
            }
            int lead = static_cast<int>(code >> 8);
            int trail = static_cast<int>(code & 0xFF);
            // The other way round, a two-byte code turns its first byte into a lead byte even if
            // that byte had a value of its own.
            tab->lead[lead] = BAS_MB_LEAD;
            bas_mbpage *page = tab->pages[lead];
            if (!page || trail < page->first) {
                // a new page, or one grown downward to a smaller trail byte
                size_t n_new = static_cast<size_t>(256 - trail);
                // A page runs from its smallest trail byte to 255. If it starts at 0x80 and trail
                // byte 0x40 turns up, a page of 192 values is made, and the 128 old ones move to
                // offset 64. The zeroed block leaves the gaps unassigned.
                auto *np = static_cast<bas_mbpage *>(
                    zep_bas_calloc_impl(core, sizeof(bas_mbpage) + n_new * sizeof(uint16_t),
                                        "zep_bas_read_codepage_lines"));
                // The values lie right behind the header in the same block, so the page is freed
                // as one.
                np->values = reinterpret_cast<uint16_t *>(np + 1);
                np->first = static_cast<uint8_t>(trail);
                if (page)
                    std::memcpy(np->values + (page->first - trail), page->values,
                                static_cast<size_t>(256 - page->first) * sizeof(uint16_t));
                zep_bas_free(core, page);
                tab->pages[lead] = page = np;
            }
            page->values[trail - page->first] = static_cast<uint16_t>(value);
        }
        // Pushed after the last line has been read, so a table with a syntax error never reaches
        // the stack.
        push_item(core, nullptr, mb);
        guard.release();
    });
    if (failed) return fail(core, raise);
    if (codepage_out) *codepage_out = codepage;
    return bas_enc_unicode;
}

int zep_bas_read_encoding_data(bas_core *core, const char *name, const char *path, const char *data,
                               size_t size, int raise) {
    int code = bas_enc_invalid;
    bool failed = zep_bas_try(core, [&] {
        file_lines fl{core};
        fl.count = zep_bas_read_textmem(core, data, size, BAS_TEXT_SUBST, &fl.lines, nullptr);
        // Raises inside the frame here, so that the lines are freed on the way out and fail alone
        // decides what the caller sees.
        code = zep_bas_read_encoding_lines(core, name, path, fl.lines, fl.count, BAS_ENC_RAISE);
    });
    return failed ? fail(core, raise) : code;
}

int zep_bas_read_codepage_data(bas_core *core, const char *name, int codepage, const char *path,
                               const char *data, size_t size, int *codepage_out, int raise) {
    int code = bas_enc_invalid;
    if (codepage_out) *codepage_out = 0;
    bool failed = zep_bas_try(core, [&] {
        file_lines fl{core};
        // Unlike the encoding data above, this text is read without BAS_TEXT_SUBST, just as for
        // code-page files.
        fl.count = zep_bas_read_textmem(core, data, size, 0, &fl.lines, nullptr);
        code = zep_bas_read_codepage_lines(core, name, codepage, path, fl.lines, fl.count,
                                           codepage_out, BAS_ENC_RAISE);
    });
    return failed ? fail(core, raise) : code;
}

// ---------------------------------------------------------------------------
// Byte codes

int bas_unicode_compare(const void *a, const void *b) {
    // Compares instead of subtracting, and gives results in the form that qsort and bsearch
    // expect.
    uint16_t x = *static_cast<const uint16_t *>(a), y = *static_cast<const uint16_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

int zep_bas_get_encoding_bytecode(bas_core *core, bas_encvector *ev, int value) {
    // The value 0 marks unassigned codes, so it has no byte code. The result is -1 and not 0 for a
    // miss, as 0 is a byte.
    if (!ev || value <= 0 || value > 0xFFFF) return -1;
    // A byte that stands for itself is the preferred answer, even if a lower code has the same
    // value, and it needs no index.
    if (value < 256 && ev->codes[value] == value) return value;
    // Built on demand and kept until the vector changes. Code that alters the values must drop it,
    // as zep_bas_set_encoding_ctrlchars does.
    if (!ev->sorted_codes) sort_codes(core, ev);
    int lo = 0, hi = ev->sorted_count - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int v = ev->codes[ev->sorted_codes[mid]];
        if (v == value) return ev->sorted_codes[mid];
        if (value < v)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int zep_bas_transform_bytecode(bas_core *core, bas_encvector *a, bas_encvector *b, int code) {
    if (code < 0 || code > 255) return 0;
    // Goes from b to a: the value of the byte in b is looked up in a. An unassigned byte or a
    // value that a lacks gives 0.
    int r = zep_bas_get_encoding_bytecode(core, a, b->codes[code]);
    return r < 0 ? 0 : r;
}

// Tells whether b can express the values of a. Values that b lacks are tolerated when they have no
// Adobe glyph name or just ".notdef".
int zep_bas_is_encoding_subset(bas_core *core, bas_encvector *a, bas_encvector *b) {
    for (int c = 0; c < 256; ++c) {
        int v = a->codes[c];
        if (!v || zep_bas_get_encoding_bytecode(core, b, v) >= 0) continue;
        const char *n = zep_bas_unicode2adobe(v);
        if (n && std::strcmp(n, ".notdef") != 0) return 0;
    }
    return 1;
}

// Leaves *pos on the last byte it used, so the caller's loop has to step past it. A two-byte code
// moves it by one, a single byte not at all.
int zep_bas_get_mb_next_unicode(const bas_mbencoding *mb, const unsigned char *bytes, int *pos,
                                int length) {
    if (!mb || !mb->table || *pos < 0 || *pos >= length) return 0;
    int b = bytes[*pos];
    uint16_t v = mb->table->lead[b];
    if (v != BAS_MB_LEAD) return v;
    // A lead byte at the very end has no partner and gives 0, with *pos unchanged.
    if (*pos + 1 >= length) return 0;
    ++*pos;
    const bas_mbpage *page = mb->table->pages[b];
    int trail = bytes[*pos];
    // Trail bytes below the page start are unassigned. The position has already moved, so the bad
    // pair is passed over as a whole.
    if (!page || trail < page->first) return 0;
    return page->values[trail - page->first];
}

#ifdef __linux__
namespace {

// The whole string through the record's host descriptor.
int convert_by_host(bas_core *core, const bas_mbencoding *mb, const char *bytes, int length,
                    char **result, int *result_length, int flags) {
    zep_bas_logg_cond(core, 3, bas_lc_convert, "\t\t\t... by iconv\n");
    // A positive *result_length means that the caller brings a buffer of that size. Otherwise the
    // result is handed over as a new block.
    const bool own = *result_length <= 0;
    char *out = nullptr;
    size_t n = own ? 0 : static_cast<size_t>(*result_length);
    // Temporary memory is used just when the block goes to the caller. With a caller's buffer the
    // block is freed right after the copy.
    const bool temp = own && (static_cast<unsigned>(flags) & bas_cf_tmpmem);
    if (!bas_iconv(core, mb, bytes, static_cast<size_t>(length), &out, &n,
                   temp ? BAS_ICONV_TEMP : 0))
        return 0;
    // The length is reported as an int, so a larger result has to be refused and freed the way it
    // was allocated.
    if (own && n > static_cast<size_t>(INT_MAX)) {
        if (temp)
            zep_bas_free_tmp(core, out);
        else
            zep_bas_free(core, out);
        zep_bas_set_errmsg(core, BAS_E_STRING_TOO_LONG, zep_bas_errprintf(core, "%d", INT_MAX),
                           nullptr, nullptr, nullptr);
        return 0;
    }
    if (!own) {
        std::memcpy(*result, out, n);
        zep_bas_free(core, out);
    } else {
        *result = out;
    }
    *result_length = static_cast<int>(n);
    return 1;
}

}  // namespace
#endif

int zep_bas_convert_byte_string(bas_core *core, const char *encoding, int *codepage,
                                bas_char_callback *cb, const char *bytes, int length, char **result,
                                int *result_length, int flags) {
    const auto *in = reinterpret_cast<const unsigned char *>(bytes);
    // Zero asks for the length to be measured, so the bytes must then end with a zero byte. A
    // negative length stands for empty input.
    if (length == 0) length = static_cast<int>(std::strlen(bytes));
    if (length < 0) length = 0;
    int cp = codepage ? *codepage : 0;
    bas_encvector *ev = nullptr;
    bas_mbencoding *mb = nullptr;
    // A code page from the caller skips the search by name. Since a page found here is written
    // back, repeated calls with the same variable save the lookup.
    if (!cp) {
        int c = zep_bas_get_encoding(core, encoding, &cp, 0);
        // Special codes such as "builtin" have neither vector nor page and fail here too. A
        // message left by the loader is kept in preference to the general one.
        if (c < 0 && !cp) {
            if (!zep_bas_get_errnum(core))
                zep_bas_set_errmsg(core, BAS_E_BAD_INPUT_ENCODING, encoding, nullptr, nullptr,
                                   nullptr);
            return 0;
        }
        if (codepage) *codepage = cp;
        if (!cp) ev = zep_bas_get_encoding_vector(core, c);
    }
    if (cp) {
        zep_bas_logg_cond(core, 3, bas_lc_convert, "\t\t\tconverting according codepage \"%s\"\n",
                          encoding ? encoding : "");
        mb = zep_bas_get_mb_encoding(core, cp);
        // A record is usable with a table or an open host converter; those without a table go to
        // convert_by_host.
        if (!mb || (!mb->table && !mb->converter)) {
            zep_bas_set_errmsg(core, BAS_E_CODE_PAGE_NUMBER, zep_bas_errprintf(core, "%d", cp),
                               nullptr, nullptr, nullptr);
            return 0;
        }
#ifdef __linux__
        if (!mb->table)
            return convert_by_host(core, mb, bytes, length, result, result_length, flags);
#endif
    }
    if (!ev && !mb) {
        zep_bas_set_errmsg(core, BAS_E_BAD_INPUT_ENCODING, encoding, nullptr, nullptr, nullptr);
        return 0;
    }
    // one unit per input byte at most (a code page takes two bytes for one)
    size_t need = static_cast<size_t>(length) * 2;
    size_t cap = *result_length > 0 ? static_cast<size_t>(*result_length) : 0;
    char *out;  // a caller's buffer need not be aligned for 16-bit units
    bool own = cap == 0;
    if (own) {
        // Two extra bytes stay zero and end the string, but are not counted in *result_length.
        // Three input bytes get 8 bytes, of which 6 at most are filled. A caller's buffer gets no
        // such ending.
        size_t size = need + 2;
        out = static_cast<char *>(
            (static_cast<unsigned>(flags) & bas_cf_tmpmem)
                ? zep_bas_calloc_tmp_impl(core, size, nullptr, nullptr,
                                          "zep_bas_convert_byte_string")
                : zep_bas_calloc_impl(core, size, "zep_bas_convert_byte_string"));
        cap = size;
    } else {
        out = *result;
    }
    size_t n = 0;
    auto give_up = [&] {
        if (own) {
            if (static_cast<unsigned>(flags) & bas_cf_tmpmem)
                zep_bas_free_tmp(core, out);
            else
                zep_bas_free(core, out);
        }
        return 0;
    };
    for (int i = 0; i < length; ++i) {
        int start = i;
        int v = mb ? zep_bas_get_mb_next_unicode(mb, in, &i, length) : ev->codes[in[i]];
        if (v == 0) {
            // An unassigned code is replaced and counted under policy -2, and ends the conversion
            // under -1. Under other policies, or without a callback, it passes through as the
            // value 0.
            if (cb && cb->policy == -2) {
                v = cb->replacement & 0xFFFF;
                ++cb->counter;
            } else if (cb && cb->policy == -1) {
                if (mb)
                    zep_bas_set_errmsg(core, BAS_E_INVALID_TEXT_STRING,
                                       zep_bas_errprintf(core, "cp%d", cp), nullptr, nullptr,
                                       nullptr);
                else
                    zep_bas_set_errmsg(core, BAS_E_CODE_UNICODE_VALUE,
                                       zep_bas_errprintf(core, "x%02X", in[start]), ev->name,
                                       nullptr, nullptr);
                return give_up();
            }
        }
        // The check comes before the write. A buffer of 5 bytes takes two units, and the third
        // would need 6 and fails. *result and *result_length keep their old contents on failure.
        if ((n + 1) * 2 > cap) {
            zep_bas_set_errmsg(core, BAS_E_STRING_TOO_LONG,
                               zep_bas_errprintf(core, "%lld", static_cast<long long>(cap)),
                               nullptr, nullptr, nullptr);
            return give_up();
        }
        uint16_t unit = static_cast<uint16_t>(v);
        std::memcpy(out + 2 * n++, &unit, 2);
    }
    *result = out;
    *result_length = static_cast<int>(n * 2);
    return 1;
}

// ---------------------------------------------------------------------------
// Host language

namespace zep_bas_detail {

// The code set of a locale value, normalised (see zep_bas_find_lang_encoding).
void lang_codeset(bas_core *core, const char *value, char (&out)[64]) {
    // For "de_DE.ISO-8859-15@euro" the part after the dot is taken, cut at the @ and rewritten as
    // "iso8859-15". A value without a dot, such as "de_DE", counts as ISO 8859-1.
    const char *dot = std::strchr(value, '.');
    if (!dot) {
        zep_bas_snprintf(core, out, sizeof out, "iso8859-1");
        return;
    }
    char cs[64];
    zep_bas_snprintf_cut(core, cs, sizeof cs, "%s", dot + 1);
    for (char *p = cs; *p; ++p)
        if (*p == '@' || *p == '.') {
            *p = 0;
            break;
        }
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\t\tcodeset=%s\n", cs);
    if (zep_bas_stricmp(cs, "utf8") == 0 || zep_bas_stricmp(cs, "utf-8") == 0) {
        zep_bas_snprintf(core, out, sizeof out, "unicode");
    } else if (zep_bas_strincmp(cs, "iso", 3) == 0) {
        const char *p = cs + 3;
        if (*p == '-') ++p;
        // Both "ISO8859-1" and "ISO-8859-1" end up in the spelling that make_variant knows. Other
        // ISO names are passed on unchanged, with their case kept.
        if (std::strncmp(p, "8859", 4) == 0) {
            p += 4;
            if (*p == '-') ++p;
            char rest[16];
            zep_bas_snprintf_cut(core, rest, sizeof rest, "%s", p);
            zep_bas_snprintf(core, out, sizeof out, "iso8859-%s", rest);
        } else {
            zep_bas_snprintf(core, out, sizeof out, "%s", cs);
        }
    } else {
        size_t i = 0;
        // The copy fits, as cs and out have the same size. "KOI8-R" becomes "koi8-r".
        for (; cs[i]; ++i)
            out[i] = static_cast<char>(bas_tolower(static_cast<unsigned char>(cs[i])));
        out[i] = 0;
    }
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\t\tnormalized codeset=%s\n", out);
}

}  // namespace zep_bas_detail

int zep_bas_find_lang_encoding(bas_core *core, int *codepage) {
    struct source {
        const char *name;
        const char *value;
    };
    // querying the category changes nothing
    const char *category = std::setlocale(LC_CTYPE, nullptr);
    // The order is the priority. A program that has not called setlocale reports "C" for the
    // category, and the environment then decides, with LC_ALL before LC_CTYPE and LANG.
    const source sources[] = {{"LC_CTYPE", category},
                              {"LC_ALL", std::getenv("LC_ALL")},
                              {"LC_CTYPE", std::getenv("LC_CTYPE")},
                              {"LANG", std::getenv("LANG")}};
    char cs[64] = {};
    const char *var = "LANG";
    bool seen_c = false;
    bool parsed = false;
    for (int i = 0; i < 4 && !parsed; ++i) {
        const source &s = sources[i];
        if (!s.value || !*s.value) continue;
        zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\t%s=%s\n", s.name, s.value);
        // "C" does not settle the matter while other sources are left, but it is remembered: if
        // nothing else is set, the result is "ascii".
        if (std::strcmp(s.value, "C") == 0) {
            seen_c = true;
            if (i == 3) break;  // LANG=C: ascii at once
            continue;
        }
        zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tparsing \"%s\"\n", s.value);
        zep_bas_detail::lang_codeset(core, s.value, cs);
        var = s.name;
        parsed = true;
    }
    // With no source set at all, "auto" leads through the alias to ISO 8859-1.
    if (!parsed) zep_bas_snprintf(core, cs, sizeof cs, "%s", seen_c ? "ascii" : "auto");
    int cp = 0;
    int code = zep_bas_get_encoding(core, cs, &cp, 0);
    // Raises, so callers need a frame. The message names the variable that supplied the code set.
    if (code == bas_enc_invalid) zep_bas_raise(core, BAS_E_CODESET_ENVIRONMENT_VARIABLE, cs, var);
    zep_bas_init_errnum(core);
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tfile name encoding \"%s\", codepage=%d\n",
                      cs, cp);
    if (codepage) *codepage = cp;
    return code;
}

char *zep_bas_find_lang_language(bas_core *, char *buf) {
    const char *lang = std::getenv("LANG");
    buf[0] = 0;
    if (!lang) return nullptr;
    size_t i = 0;
    // Copies up to 7 characters, so buf needs room for 8. "de_DE.UTF-8" gives "de_DE". Without
    // LANG, buf is empty and the result is null.
    for (; i < 7 && lang[i] && lang[i] != '.'; ++i) buf[i] = lang[i];
    buf[i] = 0;
    return buf;
}

// ---------------------------------------------------------------------------
// Private glyph names

void zep_bas_new_pglyphtab(bas_core *core) {
    if (core->pglyphtab) return;
    auto *t = static_cast<bas_pglyphtab *>(
        zep_bas_calloc_impl(core, sizeof(bas_pglyphtab), "zep_bas_new_pglyphtab"));
    t->next_code = PUA_FIRST;
    core->pglyphtab = t;
}

void zep_bas_delete_pglyphtab(bas_core *core) {
    auto *t = static_cast<bas_pglyphtab *>(core->pglyphtab);
    if (!t) return;
    // Frees each name once, through by_name; the entries in by_code point to the same strings.
    for (int i = 0; i < t->count; ++i) zep_bas_free(core, const_cast<char *>(t->by_name[i].name));
    zep_bas_free(core, t->by_code);
    zep_bas_free(core, t->by_name);
    zep_bas_free(core, t);
    core->pglyphtab = nullptr;
}

// Adds a name and returns its value, or 0 when the private range is used up. There is no check for
// an existing entry, so callers search first.
int zep_bas_register_glyphname(bas_core *core, const char *name, int value, int force_private) {
    bas_pglyphtab *t = pglyphtab(core);
    if (t->count == t->capacity) {
        int cap = t->capacity + 256;
        size_t bytes = static_cast<size_t>(cap) * sizeof(pg_entry);
        t->by_code = static_cast<pg_entry *>(
            zep_bas_realloc_impl(core, t->by_code, bytes, "zep_bas_register_glyphname"));
        t->by_name = static_cast<pg_entry *>(
            zep_bas_realloc_impl(core, t->by_name, bytes, "zep_bas_register_glyphname"));
        // Raised after both arrays have grown. If the second request raises, the old capacity
        // still holds for both, and the next call asks again.
        t->capacity = cap;
    }
    if (value == 0) {
        // A name that spells out a Unicode value gets that value, provided it fits in 16 bits,
        // unless a private value is demanded.
        if (name && !force_private) {
            int v = zep_bas_resolve_unicodename(name);
            if (v >= 1 && v <= 0xFFFF) value = v;
        }
        if (value == 0) value = next_private(core, t);
        if (value == 0) return 0;  // the private range is used up
    }
    // Room for "uni", four hexadecimal digits and the ending zero, which is enough because values
    // here stay within 16 bits.
    char uni[8];
    if (!name) {
        zep_bas_snprintf(core, uni, sizeof uni, "uni%04X", static_cast<unsigned>(value));
        name = uni;
    }
    char *copy = zep_bas_strdup(core, name);
    pg_entry e{static_cast<uint16_t>(value), copy};
    int i = t->count;
    // Shifts larger entries up to keep the order that the binary searches need. The growth step
    // above made sure of the free slot at the end.
    while (i > 0 && std::strcmp(t->by_name[i - 1].name, copy) > 0) {
        t->by_name[i] = t->by_name[i - 1];
        --i;
    }
    t->by_name[i] = e;
    i = t->count;
    // Stops at an equal value, so a later name for the same value goes behind the earlier one, and
    // zep_bas_unicode2glyphname keeps giving the first.
    while (i > 0 && t->by_code[i - 1].code > value) {
        t->by_code[i] = t->by_code[i - 1];
        --i;
    }
    t->by_code[i] = e;
    ++t->count;
    return value;
}

int zep_bas_privglyphname2unicode(bas_core *core, const char *name) {
    if (!name || !core->pglyphtab) return -1;
    auto *t = static_cast<bas_pglyphtab *>(core->pglyphtab);
    int i = find_pg_name(t, name);
    return i < 0 ? -1 : t->by_name[i].code;
}

const char *zep_bas_glyphname2privglyphname(bas_core *core, const char *name) {
    if (!name || !core->pglyphtab) return nullptr;
    auto *t = static_cast<bas_pglyphtab *>(core->pglyphtab);
    int i = find_pg_name(t, name);
    return i < 0 ? nullptr : t->by_name[i].name;
}

// Private names come first, so a registered name overrides the built-in one for its value. The
// result is null if no table has a name.
const char *zep_bas_unicode2glyphname(bas_core *core, int value) {
    if (core->pglyphtab) {
        auto *t = static_cast<bas_pglyphtab *>(core->pglyphtab);
        int i = find_pg_code(t, value);
        if (i >= 0) return t->by_code[i].name;
    }
    // The Adobe table may answer ".notdef" for a value it does not know. That counts as an answer
    // for the value 0 only; for others the search goes on.
    if (const char *n = zep_bas_unicode2adobe(value);
        n && (value == 0 || std::strcmp(n, ".notdef") != 0))
        return n;
    if (const char *n = zep_bas_unicode2newadobe(value)) return n;
    return zep_bas_unicode2zadb(value);
}

namespace {

// The values of a glyph name; *resolved receives what the Unicode-name
// schemes gave when they were asked (the tables knew nothing), else -1.
int glyphname_values(bas_core *core, const char *name, int *values, int *resolved) {
    *resolved = -1;
    // Names registered in this core take precedence over the built-in tables.
    int v = zep_bas_privglyphname2unicode(core, name);
    if (v >= 0) {
        values[0] = v;
        return 1;
    }
    if (!name) name = ".notdef";
    // one hash lookup answers for the Adobe, further Adobe, ZapfDingbats and
    // misnamed tables, searched in that order
    bas_builtin_glyph g;
    if (zep_bas_find_builtin_glyph(name, std::strlen(name), &g)) {
        auto rows = [values](const bas_glyphname_row *r, int n) {
            // Callers pass arrays of BAS_CODELIST_MAX values, so longer rows are cut to that.
            if (n > BAS_CODELIST_MAX) n = BAS_CODELIST_MAX;
            for (int i = 0; i < n; ++i) values[i] = r[i].code;
            return n;
        };
        if (g.agl >= 0) {
            values[0] = g.agl;
            return 1;
        }
        if (g.diffn > 0) return rows(g.diff, g.diffn);
        if (g.zadb >= 0) {
            values[0] = g.zadb;
            return 1;
        }
        if (g.misn > 0) return rows(g.mis, g.misn);
    }
    v = zep_bas_resolve_unicodename(name);
    *resolved = v;
    if (v < 0 || v > 0x10FFFF) return 0;
    // The result is in 16-bit units, so a value above U+FFFF takes two of them, a surrogate pair.
    uint16_t u[2];
    const int n = zep_bas_char32_to_char16(core, v, u, 0);
    for (int i = 0; i < n; ++i) values[i] = u[i];
    return n;
}

}  // namespace

int zep_bas_glyphname2unicodelist(bas_core *core, const char *name, int *values) {
    int resolved;
    return glyphname_values(core, name, values, &resolved);
}

int zep_bas_glyphname2unicode(bas_core *core, const char *name) {
    int v[BAS_CODELIST_MAX];
    int n = zep_bas_glyphname2unicodelist(core, name, v);
    // Gives -1 for an unknown name and 0 for one with several values, so 0 must not be read as an
    // ordinary character.
    return n == 0 ? -1 : n == 1 ? v[0] : 0;
}

int zep_bas_glyphname2utf16(bas_core *core, const char *name, int *values) {
    int n = zep_bas_glyphname2unicodelist(core, name, values);
    // Sets a defined first value even for an unknown name; the returned count of 0 still tells the
    // two cases apart.
    if (n == 0) values[0] = 0;
    return n;
}

int zep_bas_glyphname2utf32(bas_core *core, const char *name) {
    int v[BAS_CODELIST_MAX];
    int resolved;
    int n = glyphname_values(core, name, v, &resolved);
    if (n == 1) return v[0];
    // Joins a surrogate pair. For D83D DE00 this is (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
    // Other sequences of several values have no single character and give -1.
    if (n == 2 && v[0] >= 0xD800 && v[0] <= 0xDBFF && v[1] >= 0xDC00 && v[1] <= 0xDFFF)
        return ((v[0] - 0xD800) << 10) + (v[1] - 0xDC00) + 0x10000;
    // none: what the Unicode-name schemes gave (asked for every name that
    // has no values), not asked twice
    if (n == 0) return resolved;
    return -1;
}

int zep_bas_insert_glyphname(bas_core *core, const char *name) {
    int v[BAS_CODELIST_MAX];
    int n = zep_bas_glyphname2unicodelist(core, name, v);
    if (n == 1) return v[0];
    if (n > 1) return 0;
    // Reached only for names that no table or scheme could resolve, so known names are not
    // registered a second time.
    return zep_bas_register_glyphname(core, name, 0, 0);
}

const char *zep_bas_insert_unicode(bas_core *core, int value) {
    const char *n = zep_bas_unicode2glyphname(core, value);
    // Values outside 1 to 0xFFFF are not registered and may give null. Others get a name such as
    // "uni20AC" once, and later calls find it in the table.
    if (n || value <= 0 || value > 0xFFFF) return n;
    zep_bas_register_glyphname(core, nullptr, value, 0);
    return zep_bas_unicode2glyphname(core, value);
}
