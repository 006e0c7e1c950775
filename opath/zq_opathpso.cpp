// Document pseudo objects: properties, encryption facts, pages[N] with the
// inherited entries, page labels from the /PageLabels number tree.
#include <climits>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_conform.h"
#include "core/bas_geom.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_page.h"
#include "pdfimport/imx_transp.h"
#include "pdfimport/imx_xref.h"
#include "pdfsupport/bas_pdfversion.h"

// Answers path queries about things a PDF does not hold as one plain object: document facts,
// encryption, pages with inherited entries, page labels, name trees, bookmarks and article
// threads. The entry points fill an opath_pso_out, either with a finished value or with the token
// at which the source was left. Tables are read on first use, kept in a state hung on the query
// context and freed by zep_opath_pso_delete. The helpers share one source position and move it
// freely, so code that needs its place again saves the location first and restores it afterwards.
struct opath_pagelabel {
    int start;  // first page index of the range
    imx_fileloc loc;  // its label dictionary (or a reference to it)
};

struct opath_nt_entry {
    imx_fileloc key;    // the key string
    imx_fileloc value;  // its value (possibly a reference)
};

// One name tree, flattened in key order on first use.
struct opath_nt_flat {
    // Set before the tree is read, so a read that raised is not tried again.
    int built;
    int count;
    // Entries allocated; count of them are in use.
    int cap;
    opath_nt_entry *entries;
};

struct opath_bookmark {
    int64_t id;
    // Nesting depth, 0 for the top level.
    int level;
};

struct opath_bead {
    int64_t id;
    int page;  // of its /P
};

struct opath_article {
    int64_t id;     // the thread dictionary
    // An index and not a pointer, because the bead table may move while it grows.
    int first;      // its beads in the bead table
    int nbeads;
};

// The caches of this file, hung on the query context.
struct opath_pso_state {
    opath_article *articles;
    int narticles;
    int articles_cap;
    opath_bead *beads;
    int nbeads;
    int beads_cap;
    // The *_read flags are set before reading starts, so each table is read at most once, even if
    // the read raises.
    int articles_read;
    opath_pagelabel *labels;
    int nlabels;
    int cap;
    int labels_read;
    // Indexed like nt_names and nt_paths; 2 is Dests and 3 is EmbeddedFiles.
    opath_nt_flat trees[10];
    opath_bookmark *bookmarks;
    int nbookmarks;
    int bookmarks_cap;
    int bookmarks_read;
    void *fields;  // zq_opathfld.cpp
    void *icc;     // zq_opathicc.cpp
};

namespace {

// Indexed by algorithm code plus one, so code 0 reads "No encryption" and entry 0 is left for
// codes out of range.
const char *const algonames[] = {"Unknown encryption",
                                 "No encryption",
                                 "40-bit RC4 (Acrobat 2-4)",
                                 "128-bit RC4 (Acrobat 5)",
                                 "128-bit RC4 (Acrobat 6)",
                                 "128-bit AES (Acrobat 7)",
                                 "Public key on top of 128-bit RC4 (Acrobat 5)",
                                 "Public key on top of 128-bit AES (Acrobat 7)",
                                 "Adobe Policy Server (Acrobat 7)",
                                 "Adobe Digital Editions (EBX)",
                                 "256-bit AES (Acrobat 9)",
                                 "Public key on top of 256-bit AES (Acrobat 9)",
                                 "256-bit AES (Acrobat X)",
                                 "Public key on top of 128-bit RC4 (Acrobat 6)"};
const char *const modenames[] = {"minimum", "restricted", "full"};
// The digit 0 maps to an empty string in these three tables, so it adds nothing to a numeral.
const char *const ones[] = {"", "I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX"};
const char *const tens[] = {"", "X", "XX", "XXX", "XL", "L", "LX", "LXX", "LXXX", "XC"};
const char *const hundreds[] = {"", "C", "CC", "CCC", "CD", "D", "DC", "DCC", "DCCC", "CM"};

opath_pso_state *state_of(imx_opath *ctx) {
    // Relies on zeroed memory: null tables, zero counts and cleared flags mean that nothing has
    // been read yet.
    if (!ctx->pso)
        ctx->pso = zep_bas_calloc_impl(ctx->core, sizeof(opath_pso_state), "zep_opath_pso_state");
    return static_cast<opath_pso_state *>(ctx->pso);
}

bas_bs *ring_text(imx_opath *ctx) {
    // Takes the next buffer of the ring and empties it. The text a caller gets stays valid until
    // the ring comes round to this buffer again.
    bas_bs *s = zep_bas_bsrb_next(ctx->ring);
    zep_bas_bs_shorten(s, 0);
    return s;
}

void put_int(bas_bs *s, int64_t v) {
    char buf[24];
    int n = 0;
    // Unsigned arithmetic also covers the smallest int64_t. The digits are collected from the last
    // to the first and written in reverse.
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) zep_bas_bs_putc(s, '-');
    while (n) zep_bas_bs_putc(s, buf[--n]);
}

void set_value(opath_pso_out *out, int type, double number, const char *text = nullptr) {
    // Sets type, number and text; token, count and the access marks of out stay as they are.
    out->type = type;
    out->number = number;
    out->text = text;
}

void set_bool(opath_pso_out *out, bool v) { set_value(out, OPATH_BOOLEAN, v ? 1 : 0); }

// The codes whose descriptions in algonames begin with "Public key"; code 12, for example, is
// entry 13 there.
bool is_public_key(int alg) { return alg == 5 || alg == 6 || alg == 10 || alg == 12; }

// The conformance text the document claims ("none" when it claims none).
void conformance_text(imx_object *imx, const char *name, opath_pso_out *out) {
    // Ties a path name to the call that reads the document's code and the one that turns it into
    // text.
    struct row {
        const char *name;
        void (*get)(imx_object *, int *);
        const char *(*text)(int);
    };
    static const row rows[] = {
        {"pdfa", zep_imx_src_get_pdfa, zep_bas_get_pdfa_identifier},
        {"pdfe", zep_imx_src_get_pdfe, zep_bas_get_pdfe_identifier},
        {"pdfua", zep_imx_src_get_pdfua, zep_bas_get_pdfua_identifier},
        {"pdfvt", zep_imx_src_get_pdfvt, zep_bas_get_pdfvt_identifier},
        {"pdfvcr", zep_imx_src_get_pdfvcr, zep_bas_get_pdfvcr_identifier},
        {"pdfx", zep_imx_src_get_pdfx, zep_bas_get_pdfx_identifier},
    };
    for (const row &r : rows) {
        if (std::strcmp(r.name, name) != 0) continue;
        int code = 0;
        r.get(imx, &code);
        const char *text = r.text(code);
        set_value(out, OPATH_STRING, 0, text ? text : "none");
        return;
    }
}

// Leaves the source on the value found; tagged goes on reading from there.
int type_at(imx_object *imx, const char *path) {
    if (!zep_imx_src_goto_path(imx, path)) return IMX_TK_NULL;
    return imx->source->tok_kind;
}

bool encrypt_attachment(const imx_doc_props *p) {
    return p->stream_method == 1 && p->string_method == 1 && p->embedded_files_only;
}

bool encrypt_password(const imx_doc_props *p, int empty) {
    if (is_public_key(p->crypt_algorithm) || empty) return false;
    // Reports a password when the algorithm is not a public key one, the password is not empty,
    // and the encryption is not confined to attachments.
    return !encrypt_attachment(p);
}

bool encrypt_pso(imx_opath *ctx, const char *name, opath_pso_out *out) {
    const imx_doc_props *p = ctx->props;
    const int perm = p->permissions;
    static const struct {
        const char *name;
        int bit;
    } perms[] = {{"noprint", 0x4},         {"nomodify", 0x8},      {"nocopy", 0x10},
                 {"noannots", 0x20},       {"noforms", 0x100},     {"noaccessible", 0x200},
                 {"noassemble", 0x400},    {"nohiresprint", 0x800}};
    for (const auto &e : perms)
        if (std::strcmp(name, e.name) == 0) {
            // The names are negative while the bits grant rights: with permissions 0x4 alone,
            // "noprint" is false and "nocopy" is true.
            set_bool(out, (perm & e.bit) == 0);
            return true;
        }
    if (std::strcmp(name, "algorithm") == 0) {
        set_value(out, OPATH_NUMBER, p->crypt_algorithm);
    } else if (std::strcmp(name, "attachment") == 0) {
        set_bool(out, encrypt_attachment(p));
    } else if (std::strcmp(name, "description") == 0) {
        const int code = p->crypt_algorithm;
        // A code outside 0 to 12 selects the entry for unknown encryption instead of reading past
        // the table.
        set_value(out, OPATH_STRING, 0, algonames[code >= 0 && code <= 12 ? code + 1 : 0]);
    } else if (std::strcmp(name, "length") == 0) {
        set_value(out, OPATH_NUMBER, p->key_length);
    } else if (std::strcmp(name, "master") == 0) {
        set_bool(out, encrypt_password(p, p->owner_pw_empty));
    } else if (std::strcmp(name, "user") == 0) {
        set_bool(out, encrypt_password(p, p->user_pw_empty));
    } else if (std::strcmp(name, "plainmetadata") == 0) {
        set_bool(out, p->metadata_unencrypted != 0);
    } else {
        // Tells the caller that the name is unknown; out has not been touched.
        return false;
    }
    return true;
}

// Page number of the destination at the current token when it is a
// destination array or a dictionary with /D; -1 otherwise.
int dest_page2(imx_object *imx) {
    imx_source *src = imx->source;
    // A successful search leaves the source on the value of /D, which the next line tests.
    if (src->tok_kind == IMX_TK_DICT_BEGIN && !zep_imx_src_search_dict(imx, "D")) return -1;
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) return -1;
    // The first element must be a page reference. A page given as an integer yields -1 here,
    // whereas dest_page1 accepts it.
    if (zep_imx_src_ntok(imx) != IMX_TK_REF) return -1;
    return zep_imx_pg_oid2num(imx, zep_imx_src_ival(imx));
}

bool tagged(imx_object *imx) {
    // A true /Marked settles it; otherwise a structure tree with at least one kid is required.
    if (type_at(imx, "/Root/MarkInfo/Marked") == IMX_TK_TRUE) return true;
    if (type_at(imx, "/Root/StructTreeRoot") != IMX_TK_DICT_BEGIN) return false;
    const int k = type_at(imx, "/Root/StructTreeRoot/K");
    // type_at stopped at the opening token, so the next one shows whether the container is empty.
    if (k == IMX_TK_ARRAY_BEGIN) return zep_imx_src_ntok(imx) != IMX_TK_ARRAY_END;
    if (k == IMX_TK_DICT_BEGIN) return zep_imx_src_ntok(imx) != IMX_TK_DICT_END;
    return false;
}

// ---------------------------------------------------------------------------
// Number tree of /PageLabels

// A walk bounded in depth and guarded against cycles by the set of node
// objects entered.
struct numtree_walk {
    imx_opath *ctx;
    opath_pso_state *st;
    bas_id_uset *visited;
    // Limits the walk to one warning, however many nodes are refused.
    bool warned;
};

void numtree_warn(numtree_walk &w, const char *why) {
    if (w.warned) return;
    w.warned = true;
    zep_imx_warning(w.ctx->document, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", why);
}

void label_append(numtree_walk &w, int64_t key, const imx_fileloc &loc) {
    opath_pso_state *st = w.st;
    // Ranges beyond the limit are dropped, and those already stored stay in use.
    if (st->nlabels >= OPATH_NUMTREE_MAX_ENTRIES) {
        numtree_warn(w, "number tree too large");
        return;
    }
    if (st->nlabels == st->cap) {
        // Room grows from 16 by doubling, so appending many ranges copies each entry few times on
        // average.
        const int cap = st->cap ? st->cap * 2 : 16;
        st->labels = static_cast<opath_pagelabel *>(zep_bas_realloc_impl(
            w.ctx->core, st->labels, static_cast<size_t>(cap) * sizeof(opath_pagelabel), "zep_opath_pagelabels"));
        st->cap = cap;
    }
    opath_pagelabel &e = st->labels[st->nlabels++];
    // Clamped to the int range. A negative first key becomes -1, so zep_opath_pso_page_label finds
    // no range starting at page 0 and numbers the pages plainly.
    e.start = key < 0 ? -1 : key > INT_MAX ? INT_MAX : static_cast<int>(key);
    // The location alone is kept; the label dictionary is parsed when a label is asked for.
    e.loc = loc;
}

// The source stands on the node's "<<".
void read_numtree(numtree_walk &w, int depth) {
    imx_object *imx = w.ctx->document;
    imx_source *src = imx->source;
    imx_fileloc node;
    // The search for /Nums moves the source, and the search for /Kids has to start from the same
    // dictionary again.
    zep_imx_src_get_loc(imx, &node);
    if (zep_imx_src_search_dict(imx, "Nums")) {
        if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
        zep_imx_src_ntok(imx);
        while (src->tok_kind != IMX_TK_ARRAY_END) {
            // Returns the key and moves on to the value, whose token is examined next.
            const int64_t key = zep_imx_src_eat_int(imx);
            // A last key without a value is dropped.
            if (src->tok_kind == IMX_TK_ARRAY_END) break;
            imx_fileloc value;
            zep_imx_src_get_loc(imx, &value);
            // Must come before the skipping below, which moves the source away from the value.
            label_append(w, key, value);
            if (src->tok_kind == IMX_TK_DICT_BEGIN)
                zep_imx_src_skip_dict(imx);
            else if (src->tok_kind == IMX_TK_ARRAY_BEGIN)
                zep_imx_src_skip_array(imx);
            // Steps from the value, or from the end of a skipped container, to the next key or the
            // closing bracket.
            zep_imx_src_ntok(imx);
        }
        // A node with /Nums is a leaf; its /Kids are not looked at.
        return;
    }
    zep_imx_src_set_loc(imx, &node);
    if (!zep_imx_src_search_dict(imx, "Kids")) return;
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (k != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        const int64_t id = zep_imx_src_ival(imx);
        // Nodes too deep are skipped one by one, while their shallower siblings are still read.
        if (depth + 1 >= OPATH_NUMTREE_MAX_DEPTH) {
            numtree_warn(w, "number tree too deep");
            continue;
        }
        // Marked before it is entered. A node reached twice is skipped even without a true cycle,
        // so no range is stored twice.
        if (!zep_bas_id_uset_insert(w.visited, id)) {
            numtree_warn(w, "cyclic number tree");
            continue;
        }
        // Entering the kid moves the source, so the place in the /Kids array is kept and restored
        // after it.
        imx_fileloc here;
        zep_imx_src_get_loc(imx, &here);
        if (zep_imx_src_goto_obj(imx, id) && src->tok_kind == IMX_TK_DICT_BEGIN) read_numtree(w, depth + 1);
        zep_imx_src_set_loc(imx, &here);
    }
}

using uset_holder = bas_owner<bas_id_uset, zep_bas_id_uset_delete>;

void read_labels(imx_opath *ctx, opath_pso_state *st) {
    st->labels_read = 1;  // ranges read before an error stay
    imx_object *imx = ctx->document;
    if (!zep_imx_src_goto_path(imx, "/Root/PageLabels")) return;
    if (imx->source->tok_kind != IMX_TK_DICT_BEGIN) return;
    uset_holder h{ctx->core, zep_bas_id_uset_new(ctx->core, nullptr)};
    numtree_walk w{ctx, st, h.get(), false};
    const int64_t root = zep_imx_src_curr_id(imx);
    // The root counts as entered too, so a kid that refers back to it is caught. There is no id to
    // record when it is not above 0.
    if (root > 0) zep_bas_id_uset_insert(h.get(), root);
    read_numtree(w, 0);
}

// Roman numerals of the remainder below 1000, in the standard subtractive
// form every viewer shows (XLV for 45, XCIX for 99, CMXCIX for 999).
void roman_below_1000(bas_bs *s, int64_t r) {
    // Expects 0 to 999, one table per digit: 945 gives CM, XL and V.
    zep_bas_bs_puts(s, hundreds[r / 100]);
    zep_bas_bs_puts(s, tens[r / 10 % 10]);
    zep_bas_bs_puts(s, ones[r % 10]);
}

void put_roman(imx_opath *ctx, bas_bs *s, int64_t k, bool lower) {
    // Built in the scratch buffer first so that the case can be changed in one pass; s must
    // therefore be a different buffer.
    bas_bs *r = &ctx->scratch;
    zep_bas_bs_shorten(r, 0);
    // Thousands are written as repeated M, which is why the caller bounds k. 2024 becomes MMXXIV,
    // or mmxxiv when lower is set.
    for (int64_t m = k / 1000; m > 0; --m) zep_bas_bs_putc(r, 'M');
    roman_below_1000(r, k % 1000);
    const char *t = zep_bas_bs_get_cptr(r);
    for (size_t i = 0, n = zep_bas_bs_length(r); i < n; ++i)
        zep_bas_bs_putc(s, lower ? t[i] + ('a' - 'A') : t[i]);
}

}  // namespace

// Builds the label of the page with zero-based index n in a ring buffer. When the label data
// cannot be used, the label is the plain page number n + 1.
const char *zep_opath_pso_page_label(imx_opath *ctx, int n, int *prefixed) {
    imx_object *imx = ctx->document;
    opath_pso_state *st = state_of(ctx);
    int has_prefix = 0;
    // Writes the prefix flag at whichever return is taken. It refers to has_prefix rather than
    // copying it, so the final value counts.
    struct prefix_out {
        int *to;
        const int &v;
        ~prefix_out() {
            if (to) *to = v;
        }
    } report{prefixed, has_prefix};
    if (!st->labels_read) read_labels(ctx, st);
    bas_bs *s = ring_text(ctx);
    // Labels apply when the first range starts at page 0; otherwise every page gets its plain
    // number.
    if (st->nlabels == 0 || st->labels[0].start != 0 || n < 0) {
        put_int(s, int64_t{n} + 1);
        return zep_bas_bs_get_cptr(s);
    }
    int r = 0;
    // Picks the last range starting at or before n and stops at the first later one, which
    // presumes ascending keys. Starts 0, 4, 10 and n = 7 give range 1.
    for (int i = 1; i < st->nlabels && st->labels[i].start <= n; ++i) r = i;
    const opath_pagelabel range = st->labels[r];
    zep_imx_src_set_loc(imx, &range.loc);
    // The stored location may be that of a reference, so it is followed before the dictionary is
    // read.
    zep_imx_src_deref(imx, nullptr);
    imx_source *src = imx->source;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    int64_t start = 1;
    char style = 0;
    bool has_style = false, abandon = false;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_DICT_END; k = zep_imx_src_ntok(imx)) {
        if (k != IMX_TK_NAME) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
        const char *key = zep_imx_src_sval(imx);
        const int which = std::strcmp(key, "St") == 0 ? 1 : std::strcmp(key, "S") == 0 ? 2
                          : std::strcmp(key, "P") == 0 ? 3 : 0;
        zep_imx_src_ntok(imx);
        imx_fileloc ref;
        const bool is_ref = src->tok_kind == IMX_TK_REF;
        // The values of the three keys in use may be indirect. The place of the reference is kept
        // because going to the object leaves the dictionary; it is restored at the end of the
        // turn.
        if (is_ref && which) {
            zep_imx_src_get_loc(imx, &ref);
            zep_imx_src_goto_obj(imx, zep_imx_src_ival(imx));
        }
        const int v = src->tok_kind;
        if (which == 1) {
            // beyond 2^53 the page arithmetic would leave exact integers
            if (v != IMX_TK_INTEGER || src->tok_ival < 1 || src->tok_ival > (int64_t{1} << 53))
                abandon = true;
            else
                start = src->tok_ival;
        } else if (which == 2) {
            if (v != IMX_TK_NAME) {
                abandon = true;
            } else {
                const char *t = zep_imx_src_sval(imx);
                has_style = true;
                // A style name longer than one letter becomes '?', which falls into the default
                // case below.
                style = zep_imx_src_sval_len(imx) == 1 ? t[0] : '?';
            }
        } else if (which == 3) {
            if (v != IMX_TK_STRING) {
                abandon = true;
            } else {
                int len = 0;
                const char *t = zep_imx_src_sval_native(imx, &len);
                // The prefix can go straight into the result: the number is added after the loop,
                // whatever the order of the keys.
                zep_bas_bs_write(s, t, len > 0 ? static_cast<size_t>(len) : 0);
                has_prefix = len > 0;
            }
        } else if (v == IMX_TK_DICT_BEGIN) {
            // Nested values of other keys are stepped over, so their names are not taken for keys
            // of this dictionary.
            zep_imx_src_skip_dict(imx);
        } else if (v == IMX_TK_ARRAY_BEGIN) {
            zep_imx_src_skip_array(imx);
        }
        if (is_ref && which) zep_imx_src_set_loc(imx, &ref);
    }
    // One malformed entry discards the whole label, prefix included, in favour of the plain page
    // number.
    if (abandon) {
        has_prefix = 0;
        zep_bas_bs_shorten(s, 0);
        put_int(s, int64_t{n} + 1);
        return zep_bas_bs_get_cptr(s);
    }
    // With ranges starting at 0 and 4, no /St and n = 7, this is 1 + 7 - 4 = 4.
    const int64_t k = start + n - range.start;  // 64 bits: /St may be near INT_MAX
    // Without a style the label is the prefix alone, possibly empty.
    if (!has_style) return zep_bas_bs_get_cptr(s);
    switch (style) {
    case 'D':
        put_int(s, k);
        break;
    case 'A':
    case 'a':
        // The letter repeats once more after each 26 pages: 1 is A, 26 is Z, 27 is AA and 28 is
        // BB. The cap keeps a huge number from filling the buffer, and the number is written as
        // digits instead.
        if (k < 1 || (k - 1) / 26 + 1 > OPATH_LABEL_MAX_LETTERS) {
            put_int(s, k);
        } else {
            const char c = static_cast<char>((style == 'A' ? 'A' : 'a') + (k - 1) % 26);
            for (int64_t i = (k - 1) / 26 + 1; i > 0; --i) zep_bas_bs_putc(s, c);
        }
        break;
    case 'R':
    case 'r':
        // Values above the cap are written as digits, since each thousand costs a letter.
        if (k < 1 || k > OPATH_LABEL_MAX_ROMAN)
            put_int(s, k);
        else
            put_roman(ctx, s, k, style == 'r');
        break;
    default:
        // An unknown style drops the prefix as well and gives the plain page number.
        has_prefix = 0;
        zep_bas_bs_shorten(s, 0);
        put_int(s, int64_t{n} + 1);
    }
    return zep_bas_bs_get_cptr(s);
}

// Returns 1 when path was one of the names answered here and 0 when it was not, so that it can be
// looked for elsewhere.
int zep_opath_pso_document(imx_opath *ctx, const char *path, int full, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    const imx_doc_props *p = ctx->props;
    if (std::strcmp(path, "filename") == 0) {
        // A name recorded in the properties takes precedence over that of the source.
        set_value(out, OPATH_STRING, 0, p->filename ? p->filename : zep_imx_src_fname(imx));
    } else if (std::strcmp(path, "filesize") == 0) {
        set_value(out, OPATH_NUMBER, static_cast<double>(p->filesize));
    } else if (std::strcmp(path, "linearized") == 0) {
        set_bool(out, p->linearized_id > 0);
    } else if (std::strcmp(path, "pdfversion") == 0) {
        set_value(out, OPATH_NUMBER, zep_bas_get_pdf_version(p->pdf_version));
    } else if (std::strcmp(path, "extensionlevel") == 0) {
        set_value(out, OPATH_NUMBER, zep_bas_get_pdf_extensionlevel(p->pdf_version));
    } else if (std::strcmp(path, "fullpdfversion") == 0) {
        set_value(out, OPATH_NUMBER, p->pdf_version);
    } else if (std::strcmp(path, "pdfversionstring") == 0) {
        set_value(out, OPATH_STRING, 0, zep_bas_get_pdf_fullversion(p->pdf_version));
    } else if (std::strcmp(path, "opathinterface") == 0) {
        set_value(out, OPATH_NUMBER, 13);
    } else if (std::strcmp(path, "opathmode") == 0) {
        set_value(out, OPATH_NUMBER, ctx->mode);
    } else if (std::strcmp(path, "opathmodename") == 0) {
        // A mode outside 0 to 2 is named like mode 2.
        set_value(out, OPATH_STRING, 0, modenames[ctx->mode >= 0 && ctx->mode <= 2 ? ctx->mode : 2]);
    } else if (std::strcmp(path, "revisions") == 0) {
        set_value(out, OPATH_NUMBER, zep_imx_xref_revisions(imx));
    } else if (std::strcmp(path, "encrypt") == 0) {
        out->type = OPATH_DICT;
        // The encryption facts are reached by name and are not counted, so the length is 0.
        out->count = 0;
    } else if (std::strncmp(path, "encrypt/", 8) == 0) {
        if (!encrypt_pso(ctx, path + 8, out)) return 0;
    } else if (std::strcmp(path, "destpage") == 0 || std::strcmp(path, "/Root/destpage") == 0) {
        // A document without an open action starts at page 1. With one, a form that dest_page2
        // does not understand gives -1.
        if (!zep_imx_src_goto_path(imx, "/Root/OpenAction"))
            set_value(out, OPATH_NUMBER, 1);
        else
            set_value(out, OPATH_NUMBER, dest_page2(imx));
    } else if (std::strcmp(path, "major") == 0 || std::strcmp(path, "minor") == 0 ||
               std::strcmp(path, "revision") == 0) {
        set_value(out, OPATH_NUMBER, 0);
    } else if (std::strcmp(path, "version") == 0) {
        set_value(out, OPATH_STRING, 0, nullptr);
    } else if (!full) {
        return 0;
    } else if (std::strcmp(path, "usagerights") == 0) {
        // Any one of the three places holding a dictionary is enough.
        set_bool(out, type_at(imx, "/Root/Perms/UR") == IMX_TK_DICT_BEGIN ||
                          type_at(imx, "/Root/Perms/UR3") == IMX_TK_DICT_BEGIN ||
                          type_at(imx, "/Root/ViewerPreferences/Rights") == IMX_TK_DICT_BEGIN);
    } else if (std::strcmp(path, "tagged") == 0) {
        set_bool(out, tagged(imx));
    } else {
        static const char *const conformance[] = {"pdfa", "pdfe", "pdfua", "pdfvt", "pdfvcr", "pdfx"};
        // The name is matched here first, so conformance_text gets names its table contains and
        // fills out in each case.
        for (const char *name : conformance) {
            if (std::strcmp(path, name) != 0) continue;
            conformance_text(imx, name, out);
            return 1;
        }
        return 0;
    }
    return 1;
}

namespace {

// Length of the path component at text (up to "/", "[", "." or the end).
size_t component(const char *text) {
    // A dot does not end a component: "a.b/c" has length 3.
    size_t n = 0;
    while (text[n] && text[n] != '/' && text[n] != '[') ++n;
    return n;
}

bool is_comp(const char *text, size_t n, const char *name) {
    // The lengths are compared as well, so "Crop" does not pass for "CropBox".
    return std::strlen(name) == n && std::strncmp(text, name, n) == 0;
}

// Follows rest from the value at the current token.
void follow(imx_object *imx, const char *rest, opath_pso_out *out) {
    zep_imx_src_deref(imx, nullptr);
    // goto_path takes a leading slash as a path from the top of the document, but rest continues
    // from the current value, so the slash has to go.
    if (*rest == '/') ++rest;
    if (*rest && !zep_imx_src_goto_path(imx, rest)) {
        out->token = IMX_TK_NULL;
        return;
    }
    // With an empty rest this is the value itself.
    out->token = imx->source->tok_kind;
}

void follow_loc(imx_object *imx, const imx_fileloc *loc, const char *rest, opath_pso_out *out) {
    // cropbox_loc may be null, and a location may be unset; both read as a null object.
    if (!loc || !zep_imx_src_loc_valid(loc)) {
        out->token = IMX_TK_NULL;
        return;
    }
    zep_imx_src_set_loc(imx, loc);
    follow(imx, rest, out);
}

// Inherited entries in their counting order.
const int inherited_keys[] = {IMX_PG_CROPBOX, IMX_PG_MEDIABOX, IMX_PG_RESOURCES, IMX_PG_ROTATE};
// Runs parallel to inherited_keys. The order is visible outside, because it fixes the index M of
// pages[N][M].
const char *const inherited_names[] = {"CropBox", "MediaBox", "Resources", "Rotate"};

int inherited_count(const imx_page *page) {
    int n = 0;
    for (int key : inherited_keys)
        if (page->flags & (1u << (static_cast<unsigned>(key) + IMX_PG_INHERITED_SHIFT))) ++n;
    return n;
}

// Own entries of the page dictionary, nulls included.
int own_count(imx_object *imx, const imx_page *page) {
    if (!zep_imx_src_goto_obj(imx, page->id) || imx->source->tok_kind != IMX_TK_DICT_BEGIN) return 0;
    int n = 0;
    for (int k = zep_imx_src_ntok(imx); k == IMX_TK_NAME; k = zep_imx_src_ntok(imx)) {
        // Each turn reads a key and its value. A nested container is skipped whole so that its
        // names are not counted, and a reference is a single token that is not followed.
        const int v = zep_imx_src_ntok(imx);
        if (v == IMX_TK_DICT_BEGIN)
            zep_imx_src_skip_dict(imx);
        else if (v == IMX_TK_ARRAY_BEGIN)
            zep_imx_src_skip_array(imx);
        if (n < INT_MAX) ++n;
    }
    return n;
}

// pages[N][M]...: entry M counted with the inherited entries first.
void page_entry(imx_opath *ctx, const imx_page *page, int64_t m, const char *after, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    // ".key" asks for the entry's name. ".val" means the same as no suffix and is removed.
    const bool want_key = std::strncmp(after, ".key", 4) == 0 && after[4] == '\0';
    const char *rest = std::strncmp(after, ".val", 4) == 0 ? after + 4 : after;
    // Runs on across both groups of entries: on a page inheriting MediaBox and Rotate, M = 0 and 1
    // select those, and M = 2 is the first entry of the page dictionary itself.
    int64_t i = 0;
    for (int j = 0; j < 4; ++j) {
        if (!(page->flags & (1u << (static_cast<unsigned>(inherited_keys[j]) + IMX_PG_INHERITED_SHIFT)))) continue;
        if (i++ != m) continue;
        if (want_key) {
            set_value(out, OPATH_NAME, 0, inherited_names[j]);
            return;
        }
        switch (inherited_keys[j]) {
        case IMX_PG_CROPBOX:
            follow_loc(imx, page->cropbox_loc, rest, out);
            return;
        case IMX_PG_MEDIABOX:
            follow_loc(imx, &page->mediabox_loc, rest, out);
            return;
        case IMX_PG_RESOURCES:
            follow_loc(imx, &page->resources_loc, rest, out);
            return;
        default:
            // The rotation is a computed number, so nothing can follow it in the path.
            if (*rest) {
                out->token = IMX_TK_NULL;
                return;
            }
            set_value(out, OPATH_NUMBER, zep_imx_pg_get_Rotate(page));
            return;
        }
    }
    if (!zep_imx_src_goto_obj(imx, page->id) || imx->source->tok_kind != IMX_TK_DICT_BEGIN) {
        out->token = IMX_TK_NULL;
        return;
    }
    for (int k = zep_imx_src_ntok(imx); k == IMX_TK_NAME; k = zep_imx_src_ntok(imx)) {
        if (i++ == m) {
            if (want_key) {
                bas_bs *s = ring_text(ctx);
                // Copied to the ring so that the name outlives the current token; its length is
                // passed along as the number.
                zep_bas_bs_write(s, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
                set_value(out, OPATH_NAME, static_cast<double>(zep_bas_bs_length(s)), zep_bas_bs_get_cptr(s));
                return;
            }
            zep_imx_src_ntok(imx);
            follow(imx, rest, out);
            return;
        }
        // The entry is not the one wanted, so its value is stepped over just as in own_count. Both
        // must count alike for the length to fit the indexes.
        const int v = zep_imx_src_ntok(imx);
        if (v == IMX_TK_DICT_BEGIN)
            zep_imx_src_skip_dict(imx);
        else if (v == IMX_TK_ARRAY_BEGIN)
            zep_imx_src_skip_array(imx);
    }
    out->token = IMX_TK_NULL;
}


int dest_page(imx_opath *ctx);

// 1 when the page's contents hold only white space and comments.
bool empty_page(imx_object *imx, const imx_page *page) {
    int unsupported = 0;
    imx_istream *in = zep_imx_istr_contents(imx, &page->contents_loc, &unsupported, 0);
    // No stream counts as an empty page, unless there was one that could not be decoded.
    if (!in) return unsupported == 0;
    imx_istream_guard c{in};
    unsigned char buf[4096];
    // Declared outside the read loop, because a comment may run from one buffer into the next.
    bool comment = false;
    for (int n = zep_imx_istr_read(in, buf, sizeof buf); n > 0; n = zep_imx_istr_read(in, buf, sizeof buf)) {
        for (int i = 0; i < n; ++i) {
            const unsigned char b = buf[i];
            if (comment) {
                // A comment ends at a carriage return or line feed.
                comment = b != '\r' && b != '\n';
                continue;
            }
            if (b == '%') {
                comment = true;
                continue;
            }
            // The six white space characters of PDF, NUL among them, are ignored; the first other
            // byte outside a comment settles the answer.
            if (b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != '\f' && b != 0) return false;
        }
    }
    return true;
}


// pages[N]/annots...: the /Annots array, an element with "destpage".
void page_annots(imx_opath *ctx, const imx_page *page, const char *rest, const char *path, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // Set before the search, so it holds for a missing /Annots too.
    out->released = 1;
    // The answer for the early returns below.
    out->token = IMX_TK_NULL;
    if (!zep_imx_src_goto_obj(imx, page->id) || src->tok_kind != IMX_TK_DICT_BEGIN ||
        !zep_imx_src_search_dict(imx, "Annots"))
        return;
    // Without an index the rest applies to the array as a whole.
    if (*rest != '[') {
        follow(imx, rest, out);
        return;
    }
    zep_imx_src_deref(imx, nullptr);
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) return;
    int64_t m = 0;
    const char *after = zep_opath_get_idx(imx, rest, &m, path);
    // The bound keeps the cast to int from changing the index.
    if (m > INT_MAX || !zep_imx_src_search_arr(imx, static_cast<int>(m))) return;
    if (std::strcmp(after, "/destpage") == 0) {
        // dest_page expects the source on the annotation's dictionary, while the array element may
        // be a reference.
        zep_imx_src_deref(imx, nullptr);
        set_value(out, OPATH_NUMBER, dest_page(ctx));
        return;
    }
    follow(imx, after, out);
}

// pages[N]/blocks...: the dictionary PieceInfo/Morlex/Private/Blocks.
void page_blocks(imx_opath *ctx, const imx_page *page, const char *rest, const char *path, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    out->token = IMX_TK_NULL;
    // The path has no leading slash, so it is resolved from the page dictionary entered just
    // before.
    if (!zep_imx_src_goto_obj(imx, page->id) || !zep_imx_src_goto_path(imx, "PieceInfo/Morlex/Private/Blocks") ||
        src->tok_kind != IMX_TK_DICT_BEGIN)
        return;
    if (!*rest) {
        out->token = src->tok_kind;
        return;
    }
    const char *after = nullptr;
    if (*rest == '[') {
        int64_t i = 0;
        after = zep_opath_get_idx(imx, rest, &i, path);
        // For a key the index and its suffix are passed on unsplit, since they refer to the Blocks
        // dictionary that is current.
        if (std::strcmp(after, ".key") == 0 || std::strncmp(after, ".key/", 5) == 0) {
            follow(imx, rest, out);
            return;
        }
        if (std::strncmp(after, ".val", 4) == 0) after += 4;
        bas_bs *idx = &ctx->scratch;
        zep_bas_bs_shorten(idx, 0);
        // Cuts off the part that selects the block: "[2].val/rect" is split into "[2].val" and
        // "/rect".
        zep_bas_bs_write(idx, rest, static_cast<size_t>(after - rest));
        if (!zep_imx_src_goto_path(imx, zep_bas_bs_get_cptr(idx))) return;
    } else if (*rest == '/') {
        const char *name = rest + 1;
        const size_t n = component(name);
        bas_bs *key = &ctx->scratch;
        zep_bas_bs_shorten(key, 0);
        // Copied because goto_path needs a terminated string that ends with this component.
        zep_bas_bs_write(key, name, n);
        // goto_path decodes #xx escapes of the key
        if (!zep_imx_src_goto_path(imx, zep_bas_bs_get_cptr(key))) return;
        after = name + n;
    } else {
        return;
    }
    zep_imx_src_deref(imx, nullptr);
    // "rect" in lower case is a computed entry: the block's /Rect in the coordinates that
    // zep_imx_pg_matrix yields for the page.
    if (std::strncmp(after, "/rect", 5) == 0 && (after[5] == '\0' || after[5] == '[')) {
        if (!after[5]) {
            out->type = OPATH_ARRAY;
            // The length is given as 4 without looking at /Rect itself.
            out->count = 4;
            return;
        }
        int64_t i = 0;
        const char *behind = zep_opath_get_idx(imx, after + 5, &i, path);
        if (*behind || i > 3 || src->tok_kind != IMX_TK_DICT_BEGIN) return;
        if (!zep_imx_src_search_dict(imx, "Rect") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return;
        double r[4];
        // Exactly four numbers are accepted; any other content leaves the answer null.
        for (double &v : r) {
            const int k = zep_imx_src_ntok(imx);
            if (k != IMX_TK_INTEGER && k != IMX_TK_REAL) return;
            v = k == IMX_TK_REAL ? zep_imx_src_rval(imx) : static_cast<double>(zep_imx_src_ival(imx));
        }
        if (zep_imx_src_ntok(imx) != IMX_TK_ARRAY_END) return;
        bas_matrix m;
        // Based on the crop box when the page has one, otherwise on the media box.
        zep_imx_pg_matrix(imx, &m, page, page->cropbox ? IMX_PG_BOX_CROP : IMX_PG_BOX_MEDIA, nullptr, 0);
        double x1, y1, x2, y2;
        zep_bas_transform_point(&m, &x1, &y1, r[0], r[1]);
        zep_bas_transform_point(&m, &x2, &y2, r[2], r[3]);
        // The matrix may flip or turn the rectangle, so the corners are put in order again: (10,
        // 700) and (200, 650) give 10, 650, 200, 700.
        const double box[4] = {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
        set_value(out, OPATH_NUMBER, box[i]);
        return;
    }
    follow(imx, after, out);
}

}  // namespace

// Gives the result of the path pages[index]/Rotate for a zero-based index, mostly without going
// through the path engine.
double zep_imx_opath_page_rotate(imx_opath *ctx, int index) {
    imx_object *imx = ctx->document;
    // the cases the path refuses or answers with an error
    if (ctx->mode == OPATH_MODE_MINIMUM || index < 0 || !imx || !imx->source)
        return zep_imx_opath_getnum(ctx, "type:pages[%d]/Rotate", index) != double{OPATH_NUMBER}
                   ? 0
                   : zep_imx_opath_getnum(ctx, "pages[%d]/Rotate", index);
    bas_core *core = ctx->core;
    int rotate = 0;
    if (zep_bas_try(core, [&] {
            zep_imx_src_enable_crypt(imx);
            // Page numbers start at 1. The test against INT_MAX comes first so that index + 1
            // cannot overflow.
            const imx_page *page = ctx->props && index < INT_MAX && zep_imx_page_exists(imx, index + 1)
                                       ? zep_imx_get_page(imx, index + 1)
                                       : nullptr;
            if (page) rotate = zep_imx_pg_get_Rotate(page);
        })) {
        // as the query: a parsing error is warned about and reads as null
        if (!zep_imx_opath_is_parsing_exception(core)) zep_bas_rethrow(core);
        zep_imx_warning(imx, -1, nullptr, nullptr);
        // Makes the source usable again after the interrupted read and leaves it on a null value.
        zep_imx_src_recover(imx);
        zep_imx_src_make_null(imx);
        rotate = 0;
    }
    // No location of an earlier query is left standing as if it belonged to this answer.
    zep_imx_src_loc_reset(&ctx->last_loc);
    return rotate;
}

void zep_opath_pso_pages(imx_opath *ctx, const char *rest, int prefix, const char *path, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    // The bare "pages" is an array whose length is the page count.
    if (!*rest) {
        out->type = OPATH_ARRAY;
        out->count = ctx->props ? zep_imx_page_count(imx) : 0;
        return;
    }
    int64_t index = 0;
    const char *after = zep_opath_get_idx(imx, rest, &index, path);
    // within length:pages only
    imx_page *page = ctx->props && index < INT_MAX && zep_imx_page_exists(imx, static_cast<int>(index) + 1)
                         ? zep_imx_get_page(imx, static_cast<int>(index) + 1)
                         : nullptr;
    if (!page) {
        out->token = IMX_TK_NULL;
        return;
    }
    const int n = static_cast<int>(index);
    if (!*after) {
        // Asking for the length needs both kinds of entries counted, so the dictionary is read
        // through here; other queries just get its token.
        if (prefix == OPATH_PFX_LENGTH) {
            // the count that pages[N][M] walks: inherited entries and nulls too
            out->type = OPATH_DICT;
            out->count = int64_t{inherited_count(page)} + own_count(imx, page);
            return;
        }
        out->token = zep_imx_src_goto_obj(imx, page->id) ? imx->source->tok_kind : IMX_TK_NULL;
        return;
    }
    if (*after == '[') {
        int64_t m = 0;
        const char *behind = zep_opath_get_idx(imx, after, &m, path);
        // A second index selects an entry by position instead of by name.
        page_entry(ctx, page, m, behind, out);
        return;
    }
    if (*after != '/') {
        out->token = IMX_TK_NULL;
        return;
    }
    const char *name = after + 1;
    const size_t len = component(name);
    // What follows the first component. The names that give computed values require it to be
    // empty; otherwise the path is tried on the page dictionary at the end.
    const char *tail = name + len;
    if (is_comp(name, len, "CropBox")) {
        // Uses the location recorded for the page, so an inherited box is found as well as the
        // page's own.
        follow_loc(imx, page->cropbox_loc, tail, out);
    } else if (is_comp(name, len, "MediaBox")) {
        follow_loc(imx, &page->mediabox_loc, tail, out);
    } else if (is_comp(name, len, "Resources")) {
        follow_loc(imx, &page->resources_loc, tail, out);
    } else if (is_comp(name, len, "Rotate") && !*tail) {
        set_value(out, OPATH_NUMBER, zep_imx_pg_get_Rotate(page));
    } else if (is_comp(name, len, "width") && !*tail) {
        set_value(out, OPATH_NUMBER, page->width);
    } else if (is_comp(name, len, "height") && !*tail) {
        set_value(out, OPATH_NUMBER, page->height);
    } else if (is_comp(name, len, "label") && !*tail) {
        int prefixed = 0;
        const char *label = zep_opath_pso_page_label(ctx, n, &prefixed);
        set_value(out, OPATH_STRING, static_cast<double>(std::strlen(label)), label);
        // a prefix is a string of the document
        out->docdata = prefixed;
        out->released = 1;
    } else if (is_comp(name, len, "blocks")) {
        page_blocks(ctx, page, tail, path, out);
    } else if (is_comp(name, len, "contents") && !*tail) {
        // the engine loads them once the access rules have let them out
        out->type = OPATH_CONTENTS;
        out->contents_page = n;
        out->docdata = 1;
    } else if (is_comp(name, len, "isempty") && !*tail) {
        set_bool(out, empty_page(imx, page));
    } else if (is_comp(name, len, "annots")) {
        page_annots(ctx, page, tail, path, out);
    } else if (is_comp(name, len, "fields")) {
        zep_opath_pso_page_fields(ctx, n, page->id, tail, path, out);
    } else if ((is_comp(name, len, "usespagetransparency") || is_comp(name, len, "usesanytransparency")) && !*tail) {
        // The fifth letter tells the two names apart: 'p' in usespagetransparency, 'a' in
        // usesanytransparency.
        set_bool(out, zep_imx_pg_has_transparency(imx, ctx, n, name[4] == 'a') != 0);
    } else {
        const size_t whole = std::strlen(name);
        // Paths below OutputIntents that end in "iccprofileid" go to the profile lookup first; if
        // it declines, the path is treated as an ordinary entry.
        if (is_comp(name, len, "OutputIntents") && whole >= 12 && std::strcmp(name + whole - 12, "iccprofileid") == 0 &&
            ctx->res->intent_profile(ctx, path, out))
            return;
        // Any other name is resolved as a real path inside the page dictionary.
        if (!zep_imx_src_goto_obj(imx, page->id) || !zep_imx_src_goto_path(imx, name)) {
            out->token = IMX_TK_NULL;
            return;
        }
        out->token = imx->source->tok_kind;
    }
}

// Hands out the address of the slot, so the owner of that table can create it on first use. Asking
// creates the state if it is not there yet.
void **zep_opath_pso_fields_slot(imx_opath *ctx) { return &state_of(ctx)->fields; }
void **zep_opath_pso_icc_slot(imx_opath *ctx) { return &state_of(ctx)->icc; }

void zep_opath_pso_delete(imx_opath *ctx) {
    auto *st = static_cast<opath_pso_state *>(ctx->pso);
    // Nothing was cached on this context.
    if (!st) return;
    zep_bas_free(ctx->core, st->labels);
    for (opath_nt_flat &t : st->trees) zep_bas_free(ctx->core, t.entries);
    zep_bas_free(ctx->core, st->bookmarks);
    zep_bas_free(ctx->core, st->articles);
    zep_bas_free(ctx->core, st->beads);
    // The two foreign tables are freed through their own functions, before the state that holds
    // their pointers goes.
    zep_opath_fields_delete(ctx, st->fields);
    ctx->res->icc_delete(ctx, st->icc);
    zep_bas_free(ctx->core, st);
    // Cleared so that state_of would start afresh instead of using freed memory.
    ctx->pso = nullptr;
}

// ---------------------------------------------------------------------------
// Name trees, bookmarks, destinations

namespace {

// Shares its index with nt_paths and with the trees of the state. Code below uses 2 and 3 as fixed
// numbers, so the order must not change.
const char *const nt_names[] = {"names/AP",        "names/AlternatePresentations", "names/Dests",
                                "names/EmbeddedFiles", "names/IDS",                "names/JavaScript",
                                "names/Pages",     "names/Renditions",             "names/Templates",
                                "names/URLS"};
const char *const nt_paths[] = {"/Root/Names/AP",        "/Root/Names/AlternatePresentations",
                                "/Root/Names/Dests",     "/Root/Names/EmbeddedFiles",
                                "/Root/Names/IDS",       "/Root/Names/JavaScript",
                                "/Root/Names/Pages",     "/Root/Names/Renditions",
                                "/Root/Names/Templates", "/Root/Names/URLS"};

template <class T>
T *grow(bas_core *core, T *items, int *cap, int needed, const char *tag) {
    if (needed <= *cap) return items;
    // One doubling is enough, since the callers ask for a single entry more than they have. The
    // old pointer is invalid afterwards and must be replaced by the result.
    const int n = *cap ? *cap * 2 : 64;
    *cap = n;
    return static_cast<T *>(zep_bas_realloc_impl(core, items, static_cast<size_t>(n) * sizeof(T), tag));
}

void skip_current(imx_object *imx) {
    // References and scalars are one token and need no skipping.
    const int k = imx->source->tok_kind;
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
}

struct nt_walk {
    imx_opath *ctx;
    opath_nt_flat *tree;
    bas_id_uset *visited;
    bool warned;
};

// The source stands on the node's "<<".
void nt_collect(nt_walk &w, int depth) {
    imx_object *imx = w.ctx->document;
    imx_source *src = imx->source;
    bas_core *core = w.ctx->core;
    imx_fileloc node;
    // Kept for the second search, which must start at the same dictionary.
    zep_imx_src_get_loc(imx, &node);
    if (zep_imx_src_search_dict(imx, "Names")) {
        if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
        for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
            // Keys must be direct strings; anything else raises.
            if (k != IMX_TK_STRING) zep_imx_error(imx, IMX_E_STRING_OBJECT_EXPECTED, nullptr, nullptr);
            opath_nt_flat *t = w.tree;
            if (t->count >= OPATH_NAMETREE_MAX_ENTRIES) {
                if (!w.warned) zep_imx_warning(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "name tree too large");
                w.warned = true;
                // Ends this leaf. Further leaves may still be entered, but each stops here at once
                // because the table stays full.
                return;
            }
            t->entries = grow(core, t->entries, &t->cap, t->count + 1, "zep_opath_nametree");
            // Taken after grow, which may have moved the table.
            opath_nt_entry &e = t->entries[t->count];
            zep_imx_src_get_loc(imx, &e.key);
            if (zep_imx_src_ntok(imx) == IMX_TK_ARRAY_END) zep_imx_error(imx, IMX_E_UNEXPECTED_TOKEN_FILE, "]", nullptr);
            zep_imx_src_get_loc(imx, &e.value);
            // Counted after the value is known to exist, so a key without a value raises above and
            // leaves no half entry behind.
            ++t->count;
            skip_current(imx);
        }
        return;
    }
    zep_imx_src_set_loc(imx, &node);
    if (!zep_imx_src_search_dict(imx, "Kids")) return;
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (k != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        const int64_t id = zep_imx_src_ival(imx);
        // Kids beyond the limit are skipped, with the log line and the warning given once for the
        // tree.
        if (depth + 1 > OPATH_NAMETREE_MAX_DEPTH) {
            if (!w.warned && zep_bas_logg_is_enabled(core, 1, bas_lc_opath))
                zep_bas_logg(core, "\tMaximum name tree depth of %u levels exceeded, truncating additional levels\n",
                             static_cast<unsigned>(OPATH_NAMETREE_MAX_DEPTH));
            if (!w.warned) zep_imx_warning(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "name tree too deep");
            w.warned = true;
            continue;
        }
        // A kid entered before, the root included, is skipped, so each node adds its entries once.
        if (!zep_bas_id_uset_insert(w.visited, id)) {
            if (!w.warned) zep_imx_warning(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "cyclic name tree");
            w.warned = true;
            continue;
        }
        // Remembers the place in /Kids, as the recursion moves the source.
        imx_fileloc here;
        zep_imx_src_get_loc(imx, &here);
        if (zep_imx_src_goto_obj(imx, id) && src->tok_kind == IMX_TK_DICT_BEGIN) nt_collect(w, depth + 1);
        zep_imx_src_set_loc(imx, &here);
    }
}

// Gives the flattened tree with index r. A missing tree or one that is no dictionary gives an
// empty table, never null.
opath_nt_flat *nt_tree(imx_opath *ctx, int r) {
    opath_nt_flat *t = &state_of(ctx)->trees[r];
    if (t->built) return t;
    t->built = 1;  // entries read before an error stay
    imx_object *imx = ctx->document;
    if (!zep_imx_src_goto_path(imx, nt_paths[r]) || imx->source->tok_kind != IMX_TK_DICT_BEGIN) return t;
    uset_holder h{ctx->core, zep_bas_id_uset_new(ctx->core, nullptr)};
    const int64_t root = zep_imx_src_curr_id(imx);
    if (root > 0) zep_bas_id_uset_insert(h.get(), root);
    nt_walk w{ctx, t, h.get(), false};
    nt_collect(w, 0);
    return t;
}

// Byte-wise order of entry i's key against key.
int nt_compare(imx_object *imx, const opath_nt_flat *t, int i, const char *key, size_t keylen) {
    // Moves the source, so a caller must not hold text belonging to the current token while it
    // compares.
    zep_imx_src_set_loc(imx, &t->entries[i].key);
    int len = 0;
    const char *k = zep_imx_src_sval_utf8(imx, &len);
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    // Compares the common length first; when that is equal the shorter key comes first, "ab"
    // before "abc".
    const int c = std::memcmp(k, key, n < keylen ? n : keylen);
    if (c) return c;
    return n < keylen ? -1 : n > keylen ? 1 : 0;
}

// Index of the entry with this UTF-8 key, or -1: bisection over the keys in
// tree order (sorted in a well-formed tree), then a scan for unsorted trees.
int nt_find(imx_opath *ctx, opath_nt_flat *t, const char *key, size_t keylen) {
    imx_object *imx = ctx->document;
    int lo = 0, hi = t->count;
    // Finds the key in a few steps when the tree is in order.
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = nt_compare(imx, t, mid, key, keylen);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Reached when bisection fails, so looking for an absent key reads each entry of the tree.
    for (int i = 0; i < t->count; ++i)
        if (nt_compare(imx, t, i, key, keylen) == 0) return i;
    return -1;
}

int dest_page1(imx_opath *ctx);

int dest_goto_action(imx_opath *ctx) {
    imx_object *imx = ctx->document;
    if (imx->source->tok_kind != IMX_TK_DICT_BEGIN) return -1;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    // Actions of other types have no page in this document and give -1.
    if (!zep_imx_src_search_dict(imx, "S") || imx->source->tok_kind != IMX_TK_NAME ||
        std::strcmp(zep_imx_src_sval(imx), "GoTo") != 0)
        return -1;
    // The search for /S moved the source away from the dictionary.
    zep_imx_src_set_loc(imx, &dict);
    if (!zep_imx_src_search_dict(imx, "D")) return -1;
    return dest_page1(ctx);
}

// The destination at the current token: a name-tree string, an explicit
// array, or a name of /Root/Dests.
int dest_page1(imx_opath *ctx) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    switch (src->tok_kind) {
    case IMX_TK_STRING: {
        int len = 0;
        const char *k = zep_imx_src_sval_utf8(imx, &len);
        // Copied, since building and searching the tree move the source and with it the current
        // string.
        bas_bs *key = &ctx->scratch;
        zep_bas_bs_shorten(key, 0);
        zep_bas_bs_write(key, k, len > 0 ? static_cast<size_t>(len) : 0);
        opath_nt_flat *t = nt_tree(ctx, 2);
        const int i = nt_find(ctx, t, zep_bas_bs_get_cptr(key), zep_bas_bs_length(key));
        if (i < 0) return -1;
        // The value may be a reference to the array or dictionary that dest_page2 expects.
        zep_imx_src_set_loc(imx, &t->entries[i].value);
        zep_imx_src_deref(imx, nullptr);
        return dest_page2(imx);
    }
    case IMX_TK_ARRAY_BEGIN: {
        const int k = zep_imx_src_ntok(imx);
        if (k == IMX_TK_REF) return zep_imx_pg_oid2num(imx, zep_imx_src_ival(imx));
        // An integer is a zero-based page index, so 0 becomes page 1. The upper bound keeps the
        // addition from overflowing.
        if (k == IMX_TK_INTEGER && src->tok_ival >= 0 && src->tok_ival < INT_MAX)
            return static_cast<int>(src->tok_ival) + 1;
        return -1;
    }
    case IMX_TK_NAME: {
        bas_bs *key = &ctx->scratch;
        zep_bas_bs_shorten(key, 0);
        // Saved before goto_path replaces the current token.
        zep_bas_bs_write(key, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
        if (!zep_imx_src_goto_path(imx, "/Root/Dests") || src->tok_kind != IMX_TK_DICT_BEGIN) return -1;
        if (!zep_imx_src_search_dict(imx, zep_bas_bs_get_cptr(key))) return -1;
        return dest_page2(imx);
    }
    default:
        return -1;
    }
}

// Destination of the annotation or outline item whose "<<" is current.
int dest_page(imx_opath *ctx) {
    imx_object *imx = ctx->document;
    if (imx->source->tok_kind != IMX_TK_DICT_BEGIN) return -1;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    // /Dest is preferred, then the action in /A, then the additional actions in /AA. The first one
    // present decides, even if it leads to no page.
    if (zep_imx_src_search_dict(imx, "Dest")) return dest_page1(ctx);
    zep_imx_src_set_loc(imx, &dict);
    if (zep_imx_src_search_dict(imx, "A")) return dest_goto_action(ctx);
    zep_imx_src_set_loc(imx, &dict);
    if (!zep_imx_src_search_dict(imx, "AA") || imx->source->tok_kind != IMX_TK_DICT_BEGIN) return -1;
    imx_fileloc aa;
    zep_imx_src_get_loc(imx, &aa);
    // The first of these four events that exists is used; the others are not tried when its action
    // is not a GoTo.
    for (const char *k : {"E", "X", "D", "U"}) {
        zep_imx_src_set_loc(imx, &aa);
        if (zep_imx_src_search_dict(imx, k)) return dest_goto_action(ctx);
    }
    return -1;
}

// Reference entry key of object id: its object number, -1 when missing;
// anything but a reference raises 4348.
int64_t item_ref(imx_object *imx, int64_t id, const char *key) {
    // An object that cannot be reached raises, while a present object without the entry gives -1.
    if (!zep_imx_src_goto_obj(imx, id)) zep_imx_error(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "item");
    if (imx->source->tok_kind != IMX_TK_DICT_BEGIN) return -1;
    // The raw search leaves the reference itself as the token, where the plain one would leave no
    // object number to return.
    if (!zep_imx_src_search_dict_raw(imx, key)) return -1;
    if (imx->source->tok_kind != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
    return zep_imx_src_ival(imx);
}

void bm_append(bas_core *core, opath_pso_state *st, int64_t id, int level) {
    st->bookmarks = grow(core, st->bookmarks, &st->bookmarks_cap, st->nbookmarks + 1, "zep_opath_bookmarks");
    st->bookmarks[st->nbookmarks++] = opath_bookmark{id, level};
}

// Lists the outline in reading order without recursion: down by /First, along by /Next, up by
// /Parent. An item A with child B, followed by C, is stored as A at level 0, B at 1 and C at 0.
void bm_walk(imx_opath *ctx, opath_pso_state *st, bas_id_uset *visited) {
    imx_object *imx = ctx->document;
    if (!zep_imx_src_goto_path(imx, "/Root/Outlines") || imx->source->tok_kind != IMX_TK_DICT_BEGIN) return;
    const int64_t root = zep_imx_src_curr_id(imx);
    if (!zep_imx_src_search_dict_raw(imx, "First")) return;
    if (imx->source->tok_kind != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
    int64_t cur = zep_imx_src_ival(imx);
    // The root is entered as well, so an item pointing back to the outline dictionary counts as a
    // cycle.
    if (root > 0) zep_bas_id_uset_insert(visited, root);
    int level = 0;
    zep_bas_id_uset_insert(visited, cur);
    bm_append(ctx->core, st, cur, 0);
    for (;;) {
        int64_t next = item_ref(imx, cur, "First");
        if (next >= 0) {
            ++level;
        } else {
            // No child: looks for the next sibling, and climbs until an ancestor has one.
            int64_t c = cur;
            next = item_ref(imx, c, "Next");
            while (next < 0) {
                const int64_t parent = item_ref(imx, c, "Parent");
                // A broken link upwards ends the walk, and the items found so far stay.
                if (parent < 0) return;
                if (level == 0) {
                    // a top-level item's parent is the outline dictionary
                    if (parent != root)
                        zep_imx_warning(imx, IMX_E_INVALID_BOOKMARK_HIERARCHY_CYCLIC_PARENT, nullptr, nullptr);
                    return;
                }
                // c is now an ancestor, which is in the list already, so its sibling is what
                // counts.
                --level;
                c = parent;
                next = item_ref(imx, c, "Next");
            }
        }
        if (!zep_bas_id_uset_insert(visited, next)) {
            // An item met twice makes the whole hierarchy doubtful, so the list is emptied instead
            // of kept in part.
            st->nbookmarks = 0;
            const char *num = zep_bas_errprintf(ctx->core, "%lld", static_cast<long long>(next));
            zep_imx_warning(imx, IMX_E_INVALID_BOOKMARK_HIERARCHY_CYCLIC_REFERENCE, num, nullptr);
            return;
        }
        bm_append(ctx->core, st, next, level);
        cur = next;
    }
}

opath_pso_state *bookmarks_of(imx_opath *ctx) {
    opath_pso_state *st = state_of(ctx);
    if (st->bookmarks_read) return st;
    st->bookmarks_read = 1;
    uset_holder h{ctx->core, zep_bas_id_uset_new(ctx->core, nullptr)};
    // If the walk raises, the partial list is dropped, unlike the label and name tables, which
    // keep what was read. release cancels this after a complete walk.
    bas_scope_exit drop{[st] { st->nbookmarks = 0; }};
    bm_walk(ctx, st, h.get());
    drop.release();
    return st;
}

}  // namespace

// Returns 0 when the path does not name a tree and 1 when out holds the answer, which may be null.
int zep_opath_pso_names(imx_opath *ctx, const char *path, const char *full_path, opath_pso_out *out) {
    int r = -1;
    size_t len = 0;
    for (int i = 0; i < 10; ++i) {
        const size_t n = std::strlen(nt_names[i]);
        // The character after the name must end the component, so "names/APx" is not taken for
        // "names/AP".
        if (std::strncmp(path, nt_names[i], n) == 0 && (path[n] == '\0' || path[n] == '[' || path[n] == '/')) {
            r = i;
            len = n;
            break;
        }
    }
    if (r < 0) return 0;
    imx_object *imx = ctx->document;
    opath_nt_flat *t = nt_tree(ctx, r);
    const char *rest = path + len;
    if (!*rest) {
        out->type = OPATH_DICT;
        // The number of entries in the whole tree, whichever node they come from.
        out->count = t->count;
        return 1;
    }
    out->token = IMX_TK_NULL;
    if (t->count == 0) return 1;
    int index = -1;
    const char *after = rest;
    // entries of the embedded files reached by index are released for restricted mode
    if (r == 3 && *rest == '[') out->released = 1;
    if (*rest == '[') {
        int64_t i = 0;
        after = zep_opath_get_idx(imx, rest, &i, full_path);
        // An index past the end reads as null.
        if (i >= t->count) return 1;
        index = static_cast<int>(i);
        if (std::strcmp(after, ".key") == 0) {
            // The key is returned as the string token of the document.
            zep_imx_src_set_loc(imx, &t->entries[index].key);
            out->token = imx->source->tok_kind;
            return 1;
        }
        if (std::strncmp(after, ".val", 4) == 0) after += 4;
    } else {
        // "/key" with #xx escapes decoded
        const char *name = rest + 1;
        size_t n = 0;
        while (name[n] && name[n] != '/' && name[n] != '[') ++n;
        bas_bs *key = &ctx->scratch;
        zep_bas_bs_shorten(key, 0);
        for (size_t i = 0; i < n; ++i) {
            // An escape needs both digits inside the component: "#41" becomes the byte 65, 'A'. A
            // '#' without two hex digits after it is kept as it is.
            const int hi = i + 2 < n && name[i] == '#' ? 1 : 0;
            if (hi) {
                auto hex = [](char c) {
                    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
                };
                const int a = hex(name[i + 1]), b = hex(name[i + 2]);
                if (a >= 0 && b >= 0) {
                    zep_bas_bs_putc(key, a * 16 + b);
                    i += 2;
                    continue;
                }
            }
            zep_bas_bs_putc(key, name[i]);
        }
        // Works on the decoded key, which nt_find compares with the UTF-8 form of the stored ones.
        index = nt_find(ctx, t, zep_bas_bs_get_cptr(key), zep_bas_bs_length(key));
        if (index < 0) return 1;
        after = name + n;
    }
    zep_imx_src_set_loc(imx, &t->entries[index].value);
    // The page of a destination is offered in the Dests tree alone; elsewhere the suffix is an
    // ordinary path.
    if (r == 2 && std::strcmp(after, "/destpage") == 0) {
        zep_imx_src_deref(imx, nullptr);
        set_value(out, OPATH_NUMBER, dest_page2(imx));
        return 1;
    }
    follow(imx, after, out);
    return 1;
}

int64_t zep_opath_pso_list_element(imx_object *imx, const char *rest, int64_t count, const char *full_path,
                                   opath_pso_out *out, const char **after) {
    // Common step for lists: without an index out becomes an array of count elements. -1 tells the
    // caller that out is complete.
    if (!*rest) {
        out->type = OPATH_ARRAY;
        out->count = count;
        return -1;
    }
    // Stands as the answer for a malformed or too large index. A caller with a valid index
    // overwrites it.
    out->token = IMX_TK_NULL;
    if (*rest != '[') return -1;
    int64_t i = 0;
    *after = zep_opath_get_idx(imx, rest, &i, full_path);
    return i < count ? i : -1;
}

void zep_opath_pso_bookmarks(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out) {
    opath_pso_state *st = bookmarks_of(ctx);
    imx_object *imx = ctx->document;
    const char *after = nullptr;
    const int64_t i = zep_opath_pso_list_element(imx, rest, st->nbookmarks, full_path, out, &after);
    // after is set only if the path had an index, so it must not be used before this test.
    if (i < 0) return;
    const opath_bookmark bm = st->bookmarks[i];
    if (!zep_imx_src_goto_obj(imx, bm.id)) return;
    if (std::strcmp(after, "/level") == 0) {
        // level is not an entry of the item; it comes from the walk.
        set_value(out, OPATH_NUMBER, bm.level);
    } else if (std::strcmp(after, "/destpage") == 0) {
        set_value(out, OPATH_NUMBER, dest_page(ctx));
    } else {
        // Among the entries of a bookmark the title alone is marked as released.
        out->released = std::strcmp(after, "/Title") == 0;
        follow(imx, after, out);
    }
}

// ---------------------------------------------------------------------------
// Articles

namespace {

// A reference entry of the dictionary at the current token that must exist.
int64_t required_ref(imx_object *imx, int64_t id, const char *key) {
    const int64_t r = item_ref(imx, id, key);
    // Missing /P or /N makes the bead unusable, so it raises instead of giving -1.
    if (r < 0) zep_imx_error(imx, IMX_E_MISSING_ENTRY_DICT, key, "bead");
    return r;
}

void read_beads(imx_opath *ctx, opath_pso_state *st, opath_article &a, int64_t first, bas_id_uset *visited) {
    imx_object *imx = ctx->document;
    int64_t cur = first;
    // The set is shared by the threads, so a chain running into beads of an earlier thread is
    // stopped as well.
    zep_bas_id_uset_insert(visited, first);
    for (;;) {
        const int64_t p = required_ref(imx, cur, "P");
        const int page = zep_imx_pg_oid2num(imx, p);
        // Both references are read before anything is stored, so a faulty bead leaves no entry.
        const int64_t next = required_ref(imx, cur, "N");
        // The limit counts the beads of all threads together.
        if (st->nbeads >= OPATH_BEADS_MAX) {
            zep_imx_warning(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "too many beads");
            return;
        }
        st->beads = grow(ctx->core, st->beads, &st->beads_cap, st->nbeads + 1, "zep_opath_beads");
        st->beads[st->nbeads++] = opath_bead{cur, page};
        ++a.nbeads;
        // The regular end: the beads form a ring, and the last one names the first as its next.
        if (next == first) return;
        // a chain that closes elsewhere would never lead back to the first bead
        if (!zep_bas_id_uset_insert(visited, next)) {
            zep_imx_warning(imx, IMX_E_PDF_FORMAT_ERROR, "zq_opathpso", "bead cycle");
            return;
        }
        cur = next;
    }
}

void read_articles(imx_opath *ctx, opath_pso_state *st) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    if (!zep_imx_src_goto_path(imx, "/Root/Threads") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return;
    uset_holder h{ctx->core, zep_bas_id_uset_new(ctx->core, nullptr)};
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (k != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        imx_fileloc here;
        // Reading the thread and its beads moves the source, so the place in the array is restored
        // at the end of the turn.
        zep_imx_src_get_loc(imx, &here);
        const int64_t id = zep_imx_src_ival(imx);
        st->articles = grow(ctx->core, st->articles, &st->articles_cap, st->narticles + 1, "zep_opath_articles");
        // The reference stays valid through read_beads, which enlarges the bead table but not this
        // one.
        opath_article &a = st->articles[st->narticles++];
        // The beads of a thread lie next to each other: if the first thread has 3, the second
        // starts at index 3.
        a = opath_article{id, st->nbeads, 0};
        const int64_t first = item_ref(imx, id, "F");
        // A thread without a first bead is kept with none, so the article numbers still match the
        // array.
        if (first >= 0) read_beads(ctx, st, a, first, h.get());
        zep_imx_src_set_loc(imx, &here);
    }
}

}  // namespace

void zep_opath_pso_articles(imx_opath *ctx, const char *rest, const char *full_path, opath_pso_out *out) {
    opath_pso_state *st = state_of(ctx);
    if (!st->articles_read) {
        st->articles_read = 1;  // threads read before an error stay
        read_articles(ctx, st);
    }
    imx_object *imx = ctx->document;
    const char *after = nullptr;
    const int64_t i = zep_opath_pso_list_element(imx, rest, st->narticles, full_path, out, &after);
    if (i < 0) return;
    // A copy, so later changes to the table do not matter.
    const opath_article a = st->articles[i];
    if (std::strncmp(after, "/beads", 6) == 0 && (after[6] == '\0' || after[6] == '[')) {
        const char *behind = nullptr;
        const int64_t m = zep_opath_pso_list_element(imx, after + 6, a.nbeads, full_path, out, &behind);
        if (m < 0) return;
        // m counts within the article, first moves it to the article's place in the common table.
        const opath_bead b = st->beads[a.first + m];
        if (std::strcmp(behind, "/destpage") == 0) {
            // The page was looked up when the beads were read, so the source is not needed.
            set_value(out, OPATH_NUMBER, b.page);
            return;
        }
        if (!zep_imx_src_goto_obj(imx, b.id)) return;
        follow(imx, behind, out);
        return;
    }
    if (!zep_imx_src_goto_obj(imx, a.id)) return;
    follow(imx, after, out);
}

int zep_opath_pso_forms_icc(imx_opath *ctx, const char *path, const char *full_path, opath_pso_out *out) {
    // Prefix tests alone: what follows the name is passed on and judged by the function called.
    if (std::strncmp(path, "fields", 6) == 0) {
        zep_opath_pso_fields(ctx, path + 6, 0, full_path, out);
        return 1;
    }
    if (std::strncmp(path, "signaturefields", 15) == 0) {
        // The 1 distinguishes this call from the one for all fields above.
        zep_opath_pso_fields(ctx, path + 15, 1, full_path, out);
        return 1;
    }
    if (std::strncmp(path, "iccprofiles", 11) == 0) {
        ctx->res->iccprofiles(ctx, path + 11, full_path, out);
        return 1;
    }
    const size_t n = std::strlen(path);
    // The suffix has 12 characters and something must precede it.
    if (n <= 12 || std::strcmp(path + n - 12, "iccprofileid") != 0) return 0;
    // The shortest full path, with a one-digit index, has 35 characters: 20 up to the bracket, 2
    // for the digit and "]", and 13 for "/iccprofileid".
    if (n > 34 && std::strncmp(path, "/Root/OutputIntents[", 20) == 0) return ctx->res->intent_profile(ctx, path, out);
    // a colour space's id is stored with the resource when the table is built
    if (zep_opath_res_lookup(path) >= 0) ctx->res->icc_build(ctx);
    // Returned after the build too, because that prepares the table but puts no answer in out.
    return 0;
}
