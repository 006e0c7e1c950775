// Type 1 font files: the clear-text part read with the core's PostScript
// token scanner.
#include "fonts/fnt_type1.h"

#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_scan.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "fonts/fnt_unicode.h"
#include "fonts/fnt_vocab.h"

namespace {

// The operator names the font component knows, codes 14 to 92 in byte order
// of the words.
constexpr bas_keyword ps_keyword_list[] = {
    {"abs", 14}, {"add", 15}, {"and", 16}, {"array", 17}, {"atan", 18}, {"begin", 19},
    {"beginbfchar", 20}, {"beginbfrange", 21}, {"begincidchar", 22}, {"begincidrange", 23},
    {"begincmap", 24}, {"begincodespacerange", 25}, {"beginnotdefchar", 26},
    {"beginnotdefrange", 27}, {"beginrearrangedfont", 28}, {"beginusematrix", 29},
    {"bitshift", 30}, {"ceiling", 31}, {"copy", 32}, {"cos", 33}, {"currentdict", 34},
    {"cvi", 35}, {"cvr", 36}, {"def", 37}, {"defineresource", 38}, {"dict", 39}, {"div", 40},
    {"dup", 41}, {"eexec", 42}, {"end", 43}, {"endbfchar", 44}, {"endbfrange", 45},
    {"endcidchar", 46}, {"endcidrange", 47}, {"endcmap", 48}, {"endcodespacerange", 49},
    {"endnotdefchar", 50}, {"endnotdefrange", 51}, {"endrearrangedfont", 52},
    {"endusematrix", 53}, {"eq", 54}, {"exch", 55}, {"exp", 56}, {"false", 57},
    {"findresource", 58}, {"floor", 59}, {"for", 60}, {"ge", 61}, {"get", 62},
    {"getinterval", 63}, {"gt", 64}, {"idiv", 65}, {"if", 66}, {"ifelse", 67}, {"index", 68},
    {"le", 69}, {"ln", 70}, {"log", 71}, {"lt", 72}, {"mod", 73}, {"mul", 74}, {"ne", 75},
    {"neg", 76}, {"not", 77}, {"or", 78}, {"pop", 79}, {"put", 80}, {"putinterval", 81},
    {"readonly", 82}, {"roll", 83}, {"round", 84}, {"sin", 85}, {"sqrt", 86}, {"sub", 87},
    {"true", 88}, {"truncate", 89}, {"usecmap", 90}, {"usefont", 91}, {"xor", 92},
    {nullptr, 0}};
// The count leaves out the closing null entry: codes 14 to 92 are 79 words, and the array holds 80
// entries. The assertion stops the build if a word is added or removed without changing the number
// that is passed to the scanner.
constexpr int ps_nwords = 79;
static_assert(sizeof ps_keyword_list / sizeof ps_keyword_list[0] == ps_nwords + 1);

// These repeat codes from ps_keyword_list, and nothing checks that the two agree. Renumbering the
// list without changing them would make the parsers below react to the wrong words.
enum { K_ARRAY = 17, K_DEF = 37, K_DUP = 41, K_EEXEC = 42, K_READONLY = 82 };

// Longest piece of a token that goes into an error message; the buffer has one byte more for the
// closing NUL.
constexpr size_t MSG_PARAM_MAX = 256;

// The clear text of a program image: a PFB file's first segment is the
// ASCII segment behind a 6-byte header (its binary header bytes are no
// PostScript); anything else is scanned whole.
struct clear_text {
    const char *start;
    size_t length;
};

clear_text clear_text_of(const fnt_font *f) {
    const auto *p = f->image;
    size_t n = f->image ? static_cast<size_t>(f->image_length) : 0;
    // The size test comes first, so a shorter image is never read past its end. A null image has n
    // = 0 and ends up as an empty text.
    if (n >= 6 && p[0] == 0x80 && p[1] == 0x01) {
        const size_t seg = zep_bas_get_le_ulong(p + 2);
        // The segment length is the little-endian number at offset 2. It is cut to the bytes
        // behind the header: with an image of 1000 bytes and a stated length of 5000, the scanner
        // gets 994.
        return {reinterpret_cast<const char *>(p + 6), seg < n - 6 ? seg : n - 6};
    }
    return {reinterpret_cast<const char *>(p), n};
}

// The scanner over the record's program image, deleted on every way out.
struct scanner {
    bas_scn *s;
    scanner(bas_core *core, const fnt_font *f) : s(nullptr) {
        const clear_text t = clear_text_of(f);
        s = zep_bas_scn_new(core, t.start, t.length, ps_keyword_list, ps_nwords);
    }
    ~scanner() { zep_bas_scn_delete(s); }
    scanner(const scanner &) = delete;
    scanner &operator=(const scanner &) = delete;
    int next() { return zep_bas_scn_ntok(s); }
    const char *text() { return zep_bas_scn_sval(s); }
    int ival() const { return zep_bas_scn_ival(s); }
    double rval() const { return zep_bas_scn_rval(s); }
};

// The code glyph names, owned (bits 0x400 and 0x20000); borrowed ones are
// dropped first, so that nothing borrowed is ever freed.
void create_codenames(fnt_font *f) {
    if (f->codenames && !f->has(FNT_A_CODENAMES | FNT_A_OWN_CODENAMES)) zep_fnt_cleanup_code_glyphnames(f);
    if (f->codenames && !f->has(FNT_A_CODENAMES)) f->codenames.release(f->core, false);
    zep_fnt_alloc_arrays(f, FNT_A_CODENAMES | FNT_A_OWN_CODENAMES);
}

// An owned code-to-Unicode array (bit 0x200); a borrowed one is replaced.
void create_code2uni(fnt_font *f) {
    // The second argument of release tells whether the record owns the array. Here it is borrowed,
    // so only the reference is given up before an own array is allocated.
    if (f->code2uni && !f->has(FNT_A_CODE2UNI)) f->code2uni.release(f->core, false);
    zep_fnt_alloc_arrays(f, FNT_A_CODE2UNI);
}

// The caller must have run create_codenames and checked the code with simple_code, as the slot is
// indexed unchecked. When a code comes twice, the later name replaces the earlier one.
void set_codename(fnt_font *f, int code, const char *name) {
    const char *&slot = f->codenames[static_cast<size_t>(code)];
    // Copied before the old name is freed, so the slot is never left pointing at freed memory
    // while the copy is made.
    char *copy = zep_bas_strdup(f->core, name);
    if (slot && f->has(FNT_A_OWN_CODENAMES)) zep_bas_free(f->core, const_cast<char *>(slot));
    slot = copy;
}

// A code that indexes the 256-entry arrays; negative codes are skipped too.
bool simple_code(int c) { return c >= 0 && c < 256; }

}  // namespace

int zep_fnt_test_type1_font(bas_core *, const unsigned char *b, size_t length) {
    // Eight bytes are the least that lets the PFB test read b[7].
    if (!b || length < 8) return 0;
    if (std::memcmp(b, "%!PS", 4) == 0) return fnt_file_pfa;
    // In a PFB file the text begins behind the 6-byte segment header, so the "%!" mark is looked
    // for at offsets 6 and 7.
    if (b[0] == 0x80 && b[1] == 0x01 && b[6] == '%' && b[7] == '!') return fnt_file_pfb;
    return 0;
}

void zep_fnt_read_type1_file(fnt_font *font, const char *, bas_file *file) {
    size_t length = 0;
    const unsigned char *data = zep_bas_freadall(file, &length);
    // The former image is cleaned up before the fields are overwritten, as its pointer would
    // otherwise be lost. The ownership bit is set last and so speaks of the new bytes.
    zep_fnt_cleanup_fontimg(font);
    font->fontfile = file;
    font->image = const_cast<unsigned char *>(data);
    font->image_length = length;
    font->arrflags |= FNT_A_OWN_FONTIMG;
}

// Walks the tokens up to /Encoding, which comes in two forms. "/Encoding StandardEncoding def"
// names a known encoding and ends the scan at once; "/Encoding 256 array" switches to array mode,
// in which each "dup 65 /A put" fills one code until def or readonly. Returns 1 on success, also
// when no encoding was found, and 0 with the error message set.
int zep_fnt_get_type1_encoding(fnt_font *font) {
    bas_core *core = font->core;
    const char *fname = font->fontname ? font->fontname.get() : "";
    zep_bas_logg_cond(core, 1, bas_lc_font, "\tParsing Type1 font \"%s\" for builtin encoding\n", fname);
    // Allocated before the scan, whichever form the encoding takes; the failure branch at the end
    // gives it back.
    create_code2uni(font);
    scanner sc(core, font);
    int failure = 0;
    char param[MSG_PARAM_MAX + 1] = "";
    // Setting failure also ends the loop. The text of the offending token is copied, cut to 256
    // bytes, because the message is only set after the loop.
    auto fail = [&](int errnum) {
        failure = errnum;
        const char *t = sc.text();
        size_t n = t ? std::strlen(t) : 0;
        if (n > MSG_PARAM_MAX) n = MSG_PARAM_MAX;
        if (n) std::memcpy(param, t, n);
        param[n] = 0;
    };
    bool array_mode = false;
    bool done = false;
    while (!done && !failure) {
        int tok = sc.next();
        switch (tok) {
        case BAS_SCN_NAME: {
            zep_bas_logg_cond(core, 3, bas_lc_font, "\t\tstring \"%s\" found\n", sc.text());
            // This break leaves the switch, not the loop: other names are passed over and the scan
            // goes on.
            if (std::strcmp(sc.text(), "Encoding") != 0) break;
            int t = sc.next();
            if (t == BAS_SCN_WORD) {
                int code = zep_bas_get_pdf_encoding_code(core, sc.text());
                if (code == bas_enc_invalid) {
                    fail(FNT_E_TYPE1_FONT_UNKNOWN);
                    break;
                }
                zep_bas_logg_cond(core, 1, bas_lc_font, "\tEncoding entry \"%s\" found\n", sc.text());
                font->encoding = code;
                zep_fnt_create_encoding(font);
                done = true;
            } else if (t == BAS_SCN_INT) {
                // The stated size is only logged. Entries are bounded by simple_code instead, so a
                // wrong size cannot lead to a write outside the arrays.
                int size = sc.ival();
                if (sc.next() == K_ARRAY) {
                    zep_bas_logg_cond(core, 1, bas_lc_font, "\tEncoding array of size %d found\n", size);
                    create_codenames(font);
                    // Marks the encoding as found, so that the fallback to the standard encoding
                    // after the loop is not taken.
                    font->encoding = bas_enc_builtin;
                    array_mode = true;
                }
            }
            break;
        }
        case BAS_SCN_EOF:
        // What follows eexec is encrypted in a Type 1 font and holds no readable tokens, so the
        // scan must stop here.
        case K_EEXEC:
            done = true;
            break;
        case BAS_SCN_BAD:
            fail(FNT_E_TYPE1_FONT_ILLEGAL);
            break;
        case K_DEF:
        case K_READONLY:
            // Many other entries of the font dictionary end in def or readonly too; only after the
            // Encoding array has begun does one of them close it.
            if (array_mode) done = true;
            break;
        case K_DUP: {
            // Outside array mode the test stops before sc.next(), so no token is used up. For "dup
            // 65 /A put" the next token is the integer 65, then comes the name A.
            if (!array_mode || sc.next() != BAS_SCN_INT) break;
            const int c = sc.ival();
            if (sc.next() != BAS_SCN_NAME) {
                zep_bas_logg_cond(core, 2, bas_lc_font, "\t\t%3d (/name not found)\n", c);
                break;
            }
            if (simple_code(c)) {
                const char *name = sc.text();
                // The name is still the scanner's current token, so all its uses come before the
                // next sc.next().
                int value = zep_fnt_analyze_font_glyphname(font, name, c, 0x107, font->glfhints,
                                                           font->glfhint_count);
                font->code2uni[static_cast<size_t>(c)] = value;
                set_codename(font, c, name);
                zep_bas_logg_cond(core, 2, bas_lc_font, "\t\t%3d /%s\n", c, name);
            }
            sc.next();  // normally "put"
            break;
        }
        default:
            break;
        }
    }
    if (failure) {
        zep_bas_set_errmsg(core, failure, param, nullptr, nullptr, nullptr);
        font->code2uni.release(core, font->has(FNT_A_CODE2UNI));
        // The bit is cleared together with the array; if it stayed set, a later create_code2uni
        // would take the record for the owner of an array that is gone.
        font->arrflags &= ~static_cast<uint32_t>(FNT_A_CODE2UNI);
        zep_fnt_cleanup_code_glyphnames(font);
        return 0;
    }
    // Reached without an encoding when the text has no usable /Encoding entry. An encoding the
    // record already had before the call is kept.
    if (font->encoding == bas_enc_invalid) {
        font->encoding = bas_enc_stdenc;
        zep_fnt_create_encoding(font);
    }
    return 1;
}

// Collects only the glyph names of a builtin Encoding array; the record's encoding and its Unicode
// array stay untouched. Returns 1 once def or readonly closes the array, and 0 for a named
// encoding or when the text ends first. No error message is set.
int zep_fnt_get_type1_glyphnames(fnt_font *font) {
    bas_core *core = font->core;
    zep_bas_logg_cond(core, 2, bas_lc_font, "\tParsing Type1 font \"%s\" for builtin encoding\n",
                      font->fontname ? font->fontname.get() : "");
    scanner sc(core, font);
    bool have_names = false;
    for (;;) {
        int tok = sc.next();
        if (tok == BAS_SCN_EOF || tok == K_EEXEC) return 0;
        if (tok == BAS_SCN_NAME && std::strcmp(sc.text(), "Encoding") == 0) {
            int t = sc.next();
            // A word here is a named encoding, which lists no glyph names of its own.
            if (t == BAS_SCN_WORD || t == BAS_SCN_EOF || t == K_EEXEC) return 0;
            if (t == BAS_SCN_INT) {
                int size = sc.ival();
                if (sc.next() == K_ARRAY) {
                    zep_bas_logg_cond(core, 2, bas_lc_font, "\tEncoding array of size %d found\n", size);
                    create_codenames(font);
                    have_names = true;
                }
            }
        } else if ((tok == K_DEF || tok == K_READONLY) && have_names) {
            return 1;
        } else if (tok == K_DUP && have_names && sc.next() == BAS_SCN_INT) {
            const int c = sc.ival();
            if (sc.next() != BAS_SCN_NAME) {
                zep_bas_logg_cond(core, 5, bas_lc_font, "\t\t\t%3d (/name not found)\n", c);
                continue;
            }
            if (simple_code(c)) {
                // The "put" behind the name needs no step here: no branch of the loop matches it,
                // so it is passed over.
                set_codename(font, c, sc.text());
                zep_bas_logg_cond(core, 5, bas_lc_font, "\t\t\t%3d /%s\n", c, sc.text());
            }
        }
    }
}

// Takes each value only if its token has the expected type: a name for FontName, a string for
// FamilyName and Weight. A key that comes again overrides the earlier value, and a missing one
// leaves its field as it was. Returns 1 in every case.
int zep_fnt_get_type1_fontnames(fnt_font *font) {
    bas_core *core = font->core;
    zep_bas_logg_cond(core, 2, bas_lc_font, "\tParsing Type1 font file for font names\n");
    char *weight = nullptr;
    const char *style = nullptr;
    // Declared before the scan so that weight is freed on every way out, yet only after
    // zep_fnt_create_fontnames has used it.
    bas_scope_exit wg{[&] {
        if (weight) zep_bas_free(core, weight);
    }};
    {
        scanner sc(core, font);
        for (;;) {
            int tok = sc.next();
            if (tok == BAS_SCN_EOF || tok == K_EEXEC) break;
            if (tok != BAS_SCN_NAME) continue;
            const char *key = sc.text();
            if (std::strcmp(key, "FontName") == 0) {
                if (sc.next() == BAS_SCN_NAME) font->fontname.assign(core, sc.text());
            } else if (std::strcmp(key, "FamilyName") == 0) {
                if (sc.next() == BAS_SCN_STRING) font->familyname.assign(core, sc.text());
            } else if (std::strcmp(key, "Weight") == 0) {
                if (sc.next() == BAS_SCN_STRING) {
                    // The token text belongs to the scanner, which is deleted at the end of this
                    // block, while weight is still needed after it.
                    char *copy = zep_bas_strdup(core, sc.text());
                    if (weight) zep_bas_free(core, weight);
                    weight = copy;
                }
            } else if (std::strcmp(key, "ItalicAngle") == 0) {
                int t = sc.next();
                // An angle of -12 or -12.5 makes the style Italic; 0 leaves it null. The style is
                // a literal and is never freed.
                if ((t == BAS_SCN_INT && sc.ival() != 0) || (t == BAS_SCN_REAL && sc.rval() != 0))
                    style = "Italic";
            }
        }
    }
    zep_fnt_create_fontnames(font, weight, style);
    return 1;
}
