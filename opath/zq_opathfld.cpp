// Form fields and signature fields: the flat field list of /Root/AcroForm
// with inherited attributes, qualified names, field kinds, visibility,
// export values, signature kinds and DocMDP permissions.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "opath/opx_opathpso.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_nav.h"

namespace {

// Builds a flat table of the document's form fields on first use and answers path queries from it.
// fields_of walks /Root/AcroForm/Fields depth first, with scan_field and process_kids calling each
// other, and appends a parent's record before those of its kids so that inherited values can be
// copied down. The two entry points at the end turn a list index into a record and hand the rest
// of the path to get_field, which answers from the record or reads the object again. They share
// one fld_state per context and one token source; helpers move its position, so loops save their
// place and restore it.
enum ff_key : unsigned {
    FF_DA = 0, FF_DV, FF_FT, FF_Ff, FF_Kids, FF_MaxLen, FF_Opt, FF_P, FF_Parent, FF_PMD, FF_Q, FF_Rect, FF_T, FF_V
};
// The key table as the field reader matches it: /Parent is passed over like
// an unknown key, /PMD is found.
const char *const ff_names[] = {"DA", "DV", "FT", "Ff", "Kids", "MaxLen", "Opt",
                                "P",  nullptr, "PMD", "Q", "Rect", "T", "V"};
// Bit i stands for ff_key i, so the mask covers DA, DV, FT, Ff (0xf), MaxLen and Opt (0x60), Q
// (0x400) and V (0x2000). These are the attributes init_field copies from the parent; a change to
// the enum order must be carried over here and to ff_names.
constexpr unsigned FF_INHERITABLE = 0x246f;

// Indexed by the FT_ values below, so both must keep the same order; init_field stores the
// matching index as ftype.
const char *const ftnames[] = {"Btn", "Ch", "Sig", "Tx"};
// Indexed by the result of sigtype, 0 to 3.
const char *const sigt_names[] = {"none", "approval", "certification", "doctimestamp"};
// Indexed by the /P value 1 to 3 in permissions; entry 0 fills the gap because the values start at
// 1.
const char *const p_names[] = {"", "nochanges", "formfilling", "formsandannotations"};

enum { FT_NONE = -1, FT_BTN = 0, FT_CH = 1, FT_SIG = 2, FT_TX = 3 };

// One collected field or widget dictionary. Records refer to each other by index, not by pointer,
// because the array can move when it grows.
struct opath_ffield {
    int64_t id;
    int index;
    // Set when the dictionary has its own /Rect; it is not inherited, so a pure container stays 0.
    int widget;
    // Position in the parent's /Kids array, -1 for a top-level field. export_value uses it as the
    // index into an /Opt inherited from the parent.
    int kid_index;
    int level;
    int parent;  // index of the parent record, -1 for a top-level field
    // Bits 1u << ff_key of the attributes that have a value, own or inherited; a null value counts
    // as absent.
    unsigned present;
    // The subset of present that came from the parent; a bit is cleared once the dictionary
    // supplies its own value.
    unsigned inherited;
    int kid_count;
    // Number of "#n" names handed out so far to kids without /T.
    int unnamed;
    // Set by the field's own /PMD or by that of a kid without /T; field_kind then reports a text
    // field as a barcode.
    int barcode;
    int64_t name;  // offset of the partial name in the name store, -1 none
    int own_t;     // the name is the field's own /T
    int ftype;
    int ff;
    // Locations of the values themselves, after any reference was resolved. An inherited entry
    // holds the same location as the parent's, which export_value relies on to tell inherited from
    // own.
    imx_fileloc v, dv, da, opt;
    int q;
    int maxlen;
};

// Entry of the sorted lookup table that leads from an object id to its record.
struct id_index {
    int64_t id;
    int index;
};

// Sort entry of the signature list; field is an index into the flat field list.
struct opath_sigent {
    int field;
    int named;    // unsigned field: ordered by its full name
    int64_t end;  // signed field: end of the signed byte range
};

// Everything the queries share, kept in a slot of the context and freed by
// zep_opath_fields_delete.
struct fld_state {
    opath_ffield *fields;
    int count;
    int cap;
    // Set before collecting starts, so a walk that ends in an error is not repeated on the next
    // query.
    int built;
    // All partial names one after the other, each closed by a zero byte; records hold offsets into
    // it.
    bas_bs *names;
    id_index *map;  // first record of each object id, by id
    int nmap;
    // Object ids already visited; it ends cycles and keeps a shared kid with the parent that
    // reached it first.
    bas_id_uset *seen;
    int sig_count;
    opath_sigent *sigs;
    int nsigs;
    int sigs_built;
    int page;  // page index whose field list is held, -1 none
    int *page_fields;
    int npage_fields;
    int page_cap;
    bool warned;
};

// Returns the state of this context and creates it on first use. The page index starts at -1
// because the zero from calloc would claim that the list of page 0 is already held.
fld_state *fstate(imx_opath *ctx) {
    void **slot = zep_opath_pso_fields_slot(ctx);
    if (!*slot) {
        auto *st = static_cast<fld_state *>(zep_bas_calloc_impl(ctx->core, sizeof(fld_state), "zep_opath_fields"));
        st->page = -1;
        *slot = st;
        // The state is already in the slot at this point, so it stays reachable for deletion if
        // one of these two allocations raises.
        st->names = zep_bas_bs_new(ctx->core);
        st->seen = zep_bas_id_uset_new(ctx->core, nullptr);
    }
    return static_cast<fld_state *>(*slot);
}

// Makes room for needed elements by doubling from 64, for example 64 to 128 when 65 are needed. It
// doubles once per call, so callers must ask for no more than one element beyond the capacity. The
// array may move: references into it are invalid afterwards.
template <class T>
T *grow(bas_core *core, T *items, int *cap, int needed, const char *tag) {
    if (needed <= *cap) return items;
    if (needed == INT_MAX) zep_bas_raise(core, BAS_E_TEXT, "too many form fields");
    // The doubling is capped at INT_MAX, so a large capacity cannot overflow int.
    const int n = *cap > INT_MAX / 2 ? INT_MAX : *cap ? *cap * 2 : 64;
    auto *p = static_cast<T *>(zep_bas_realloc_impl(core, items, static_cast<size_t>(n) * sizeof(T), tag));
    *cap = n;
    return p;
}

void set_value(opath_pso_out *out, int type, double number, const char *text = nullptr) {
    out->type = type;
    out->number = number;
    out->text = text;
}

// Takes the next string of the context's ring for a result text and empties it, since it may still
// hold an earlier result.
bas_bs *ring_text(imx_opath *ctx) {
    bas_bs *s = zep_bas_bsrb_next(ctx->ring);
    zep_bas_bs_shorten(s, 0);
    return s;
}

// Passes over the rest of a value whose first token is current, so that the next token read
// belongs to what follows. Scalars and references are a single token and need no skipping.
void skip_value(imx_object *imx) {
    const int k = imx->source->tok_kind;
    if (k == IMX_TK_DICT_BEGIN)
        zep_imx_src_skip_dict(imx);
    else if (k == IMX_TK_ARRAY_BEGIN)
        zep_imx_src_skip_array(imx);
}

// Follows rest from the value at the current token.
void follow(imx_object *imx, const char *rest, opath_pso_out *out) {
    zep_imx_src_deref(imx, nullptr);
    // The leading slash is dropped to make the path relative to the current value; with it,
    // goto_path is used for paths from the document, such as "/Root/AcroForm/Fields".
    if (*rest == '/') ++rest;
    if (*rest && !zep_imx_src_goto_path(imx, rest)) {
        out->token = IMX_TK_NULL;
        return;
    }
    out->token = imx->source->tok_kind;
}

// Like follow, but starts from a stored location. An attribute that neither the field nor its
// ancestors have holds an invalid location and gives null.
void follow_loc(imx_object *imx, const imx_fileloc &loc, const char *rest, opath_pso_out *out) {
    if (!zep_imx_src_loc_valid(&loc)) {
        out->token = IMX_TK_NULL;
        return;
    }
    zep_imx_src_set_loc(imx, &loc);
    follow(imx, rest, out);
}

// Reports the first structural problem of the form and stays silent after that, so a badly damaged
// form yields a single warning.
void fld_warn(imx_opath *ctx, fld_state *st, const char *why) {
    if (st->warned) return;
    st->warned = true;
    zep_imx_warning(ctx->document, IMX_E_PDF_FORMAT_ERROR, "zq_opathfld", why);
}

// ---------------------------------------------------------------------------
// Collecting

// Fills record r from the dictionary whose "<<" is current; *kids receives
// the location of /Kids (reset when there is none).
void init_field(imx_opath *ctx, fld_state *st, int r, imx_fileloc *kids) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    zep_imx_src_loc_reset(kids);
    {
        opath_ffield &f = st->fields[r];
        // The parent's record is complete here because scan_field runs init_field before
        // process_kids. Copying one level is therefore enough: the parent already carries what it
        // inherited itself.
        if (f.parent >= 0) {
            const opath_ffield &p = st->fields[f.parent];
            f.ftype = p.ftype;
            f.ff = p.ff;
            f.v = p.v;
            f.dv = p.dv;
            f.da = p.da;
            f.q = p.q;
            f.opt = p.opt;
            f.maxlen = p.maxlen;
            f.present = f.inherited = p.present & FF_INHERITABLE;
        }
    }
    for (int k = zep_imx_src_ntok(imx); k == IMX_TK_NAME; k = zep_imx_src_ntok(imx)) {
        const char *key = zep_imx_src_sval(imx);
        int bit = -1;
        for (unsigned i = 0; i < sizeof ff_names / sizeof ff_names[0]; ++i)
            if (ff_names[i] && std::strcmp(key, ff_names[i]) == 0) bit = static_cast<int>(i);
        zep_imx_src_ntok(imx);
        imx_fileloc at;
        // Location of the value token inside this dictionary, taken before a reference is
        // resolved. Resolving moves the source into another object, and this is the way back to
        // the next key.
        zep_imx_src_get_loc(imx, &at);
        const bool ref = src->tok_kind == IMX_TK_REF;
        // A null value is treated like a missing key, so the inherited value stays in force; the
        // test after the dereference does the same for a reference that leads to null.
        if (bit < 0 || src->tok_kind == IMX_TK_NULL) {
            skip_value(imx);
            continue;
        }
        if (ref) zep_imx_src_deref(imx, nullptr);
        if (src->tok_kind == IMX_TK_NULL) {
            zep_imx_src_set_loc(imx, &at);
            continue;
        }
        opath_ffield &f = st->fields[r];
        f.present |= 1u << bit;
        f.inherited &= ~(1u << bit);
        imx_fileloc value;
        zep_imx_src_get_loc(imx, &value);
        switch (bit) {
        case FF_DA: f.da = value; break;
        case FF_DV: f.dv = value; break;
        case FF_Opt: f.opt = value; break;
        case FF_V: f.v = value; break;
        // An unknown type name, or a value that is not a name, leaves the inherited type
        // unchanged.
        case FF_FT:
            if (src->tok_kind == IMX_TK_NAME)
                for (int t = 0; t < 4; ++t)
                    if (std::strcmp(zep_imx_src_sval(imx), ftnames[t]) == 0) f.ftype = t;
            break;
        case FF_Ff:
        case FF_MaxLen:
        case FF_Q: {
            // Reals are clamped to plus or minus 2e9 before the cast, because converting a double
            // outside the range of int is undefined. A value that is not a number counts as 0 and
            // replaces the inherited one.
            const int v = src->tok_kind == IMX_TK_INTEGER ? zep_imx_src_ival(imx)
                          : src->tok_kind == IMX_TK_REAL
                              ? static_cast<int>(std::max(-2e9, std::min(2e9, zep_imx_src_rval(imx))))
                              : 0;
            (bit == FF_Ff ? f.ff : bit == FF_Q ? f.q : f.maxlen) = v;
            break;
        }
        // Only counts the kids and notes where the array is; process_kids reads it again later.
        // The count must be known before the kids are scanned, since scan_field uses it to decide
        // whether a kid without /T gets a number.
        case FF_Kids: {
            if (src->tok_kind != IMX_TK_ARRAY_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4350, nullptr, nullptr);
            *kids = value;
            int n = 0;
            for (int e = zep_imx_src_ntok(imx); e != IMX_TK_ARRAY_END; e = zep_imx_src_ntok(imx)) {
                if (e != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
                if (n < INT_MAX) ++n;
            }
            st->fields[r].kid_count = n;
            break;
        }
        case FF_PMD: f.barcode = 1; break;
        case FF_Rect: f.widget = 1; break;
        default: break;
        }
        // After a reference the source returns to the reference token in this dictionary. After an
        // inline /Kids the current token is the closing bracket, so skip_value does nothing; other
        // inline arrays and dictionaries are passed over whole.
        if (ref)
            zep_imx_src_set_loc(imx, &at);
        else
            skip_value(imx);
    }
    opath_ffield &f = st->fields[r];
    if (f.ftype == FT_SIG && f.widget) ++st->sig_count;
}

// Adds an empty record and returns its index. It can move st->fields, so callers must index the
// array again afterwards instead of keeping a reference.
int append_field(imx_opath *ctx, fld_state *st, int64_t id, int parent, int kid_index, int level) {
    st->fields = grow(ctx->core, st->fields, &st->cap, st->count + 1, "zep_opath_fields");
    const int r = st->count++;
    opath_ffield &f = st->fields[r];
    f = opath_ffield{};
    f.id = id;
    f.index = r;
    f.kid_index = kid_index;
    f.level = level;
    f.parent = parent;
    // Name offset 0, type 0 (FT_BTN) and a /MaxLen of 0 are all real values, so absence needs -1
    // here and in ftype and maxlen.
    f.name = -1;
    f.ftype = FT_NONE;
    f.maxlen = -1;
    zep_imx_src_loc_reset(&f.v);
    zep_imx_src_loc_reset(&f.dv);
    zep_imx_src_loc_reset(&f.da);
    zep_imx_src_loc_reset(&f.opt);
    return r;
}

// Appends the name to the shared store and records its offset. A pointer would not do, as later
// writes can move the buffer.
void set_name(fld_state *st, int r, const char *text, size_t n) {
    st->fields[r].name = static_cast<int64_t>(zep_bas_bs_length(st->names));
    zep_bas_bs_write(st->names, text, n);
    zep_bas_bs_putc(st->names, 0);
}

void scan_field(imx_opath *ctx, fld_state *st, int64_t id, int parent, int kid_index, int level);

// Scans the entries of /Kids as children of record r. An invalid location means there was no
// /Kids.
void process_kids(imx_opath *ctx, fld_state *st, int r, const imx_fileloc &kids) {
    imx_object *imx = ctx->document;
    if (!zep_imx_src_loc_valid(&kids)) return;
    const int level = st->fields[r].level;
    // A record at the maximum level still has its kids collected, so the deepest record is at
    // OPATH_FIELD_MAX_LEVEL + 1. The chain array in full_name is sized for that depth and must
    // grow along with this test.
    if (level > OPATH_FIELD_MAX_LEVEL) {
        if (zep_bas_logg_is_enabled(ctx->core, 1, bas_lc_imx))
            zep_bas_logg(ctx->core,
                         "\tMore than %d levels of nested form fields detected, stopping collection because of "
                         "potential endless recursion\n",
                         static_cast<int>(OPATH_FIELD_MAX_LEVEL));
        fld_warn(ctx, st, "form fields nested too deep");
        return;
    }
    zep_imx_src_set_loc(imx, &kids);
    int i = 0;
    // i advances for each array entry, including kids that scan_field passes over, so kid_index
    // remains the true position in /Kids.
    for (int e = zep_imx_src_ntok(imx); e != IMX_TK_ARRAY_END; e = zep_imx_src_ntok(imx), ++i) {
        if (e != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        const int64_t kid = zep_imx_src_ival(imx);
        // scan_field leaves the shared source somewhere else, so the place in the array is saved
        // before the call and restored after it.
        imx_fileloc here;
        zep_imx_src_get_loc(imx, &here);
        scan_field(ctx, st, kid, r, i, level + 1);
        zep_imx_src_set_loc(imx, &here);
    }
}

// Collects the field object id and its descendants. A dictionary that is
// already collected (an ancestor of a cyclic /Kids, or a kid shared by two
// parents) is passed over, so every object is read once.
void scan_field(imx_opath *ctx, fld_state *st, int64_t id, int parent, int kid_index, int level) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // The id is marked before the object is read, so a kid that points back to one of its
    // ancestors is caught on the way down.
    if (!zep_bas_id_uset_insert(st->seen, id)) {
        fld_warn(ctx, st, "cyclic or shared form field");
        return;
    }
    // A missing object or one that is not a dictionary gets no record; its siblings are still
    // collected.
    if (!zep_imx_src_goto_obj(imx, id) || src->tok_kind != IMX_TK_DICT_BEGIN) return;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    const int r = append_field(ctx, st, id, parent, kid_index, level);
    bool named = false;
    if (zep_imx_src_search_dict(imx, "T") && src->tok_kind == IMX_TK_STRING) {
        int len = 0;
        const char *t = zep_imx_src_sval_utf8(imx, &len);
        set_name(st, r, t, len > 0 ? static_cast<size_t>(len) : 0);
        st->fields[r].own_t = 1;
        named = true;
    }
    // A kid without its own /T is taken as a widget of its parent and its /Kids are not followed.
    // Fields with /T and top-level fields are followed.
    bool scan_kids = true;
    if (!named && parent >= 0) {
        // With several kids the unnamed ones are told apart by number: two of them under "color"
        // get the full names "color#0" and "color#1". A single kid gets no name part and so shares
        // the full name of its parent.
        if (st->fields[parent].kid_count > 1) {
            const char *t = zep_bas_errprintf(ctx->core, "#%d", st->fields[parent].unnamed++);
            set_name(st, r, t, std::strlen(t));
        }
        scan_kids = false;
    } else if (!named) {
        // A top-level field without /T gets a made-up name from a counter in the context, so two
        // such fields differ.
        const char *t = zep_bas_errprintf(ctx->core, "opath_artificial_#%u", ctx->artificial_names++);
        set_name(st, r, t, std::strlen(t));
    }
    // The search for /T moved the source; init_field expects the opening "<<" to be current.
    zep_imx_src_set_loc(imx, &dict);
    imx_fileloc kids;
    init_field(ctx, st, r, &kids);
    if (!scan_kids) {
        if (st->fields[r].barcode) st->fields[parent].barcode = 1;
        return;
    }
    process_kids(ctx, st, r, kids);
}

// Builds the table for field_of_id: entries are sorted by id and then compacted in place, keeping
// the first of each id. The sort is stable, so that first entry is the one with the lowest record
// index.
void build_map(imx_opath *ctx, fld_state *st) {
    st->map = static_cast<id_index *>(
        zep_bas_malloc_impl(ctx->core, static_cast<size_t>(st->count > 0 ? st->count : 1) * sizeof(id_index),
                            "zep_opath_field_map"));
    for (int i = 0; i < st->count; ++i) st->map[i] = id_index{st->fields[i].id, i};
    std::stable_sort(st->map, st->map + st->count, [](const id_index &a, const id_index &b) { return a.id < b.id; });
    int n = 0;
    for (int i = 0; i < st->count; ++i)
        if (n == 0 || st->map[n - 1].id != st->map[i].id) st->map[n++] = st->map[i];
    st->nmap = n;
}

// Returns the state with the fields collected, doing the work on the first call. A form without a
// /Fields array gives an empty list.
fld_state *fields_of(imx_opath *ctx) {
    fld_state *st = fstate(ctx);
    if (st->built) return st;
    st->built = 1;
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // fields collected before a structure error stay
    bas_scope_exit guard{[ctx, st] {
        // Runs on each way out of the function, also when an error ends the walk, so the map
        // covers whatever was collected. If building it fails in turn, nmap is set to 0 and
        // field_of_id finds nothing instead of searching a half-built table.
        bool built = false;
        zep_bas_run_quietly(ctx->core, [&] {
            build_map(ctx, st);
            built = true;
        });
        if (!built) st->nmap = 0;
    }};
    if (!zep_imx_src_goto_path(imx, "/Root/AcroForm/Fields") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return st;
    for (int e = zep_imx_src_ntok(imx); e != IMX_TK_ARRAY_END; e = zep_imx_src_ntok(imx)) {
        if (e != IMX_TK_REF) zep_imx_error(imx, IMX_E_INDIRECT_OBJECT_REFERENCE, nullptr, nullptr);
        imx_fileloc here;
        zep_imx_src_get_loc(imx, &here);
        // Top-level fields have parent -1, kid index -1 and level 0.
        scan_field(ctx, st, zep_imx_src_ival(imx), -1, -1, 0);
        zep_imx_src_set_loc(imx, &here);
    }
    return st;
}

// Binary search in the map; -1 when the object is not a collected field.
int field_of_id(const fld_state *st, int64_t id) {
    const id_index *e = std::lower_bound(st->map, st->map + st->nmap, id,
                                         [](const id_index &a, int64_t k) { return a.id < k; });
    return e != st->map + st->nmap && e->id == id ? e->index : -1;
}

// ---------------------------------------------------------------------------
// Properties of one field

void full_name(const fld_state *st, int r, bas_bs *out) {
    // The parent links lead upwards, so the chain is gathered from the field to the top and
    // written in reverse.
    int chain[OPATH_FIELD_MAX_LEVEL + 3];
    int n = 0;
    for (int i = r; i >= 0 && n < OPATH_FIELD_MAX_LEVEL + 3; i = st->fields[i].parent) chain[n++] = i;
    const char *names = zep_bas_bs_get_cptr(st->names);
    for (int j = n - 1; j >= 0; --j) {
        const opath_ffield &f = st->fields[chain[j]];
        // A dot goes only before a real /T below the top level. Generated numbers are attached
        // directly: "form", "addr" and "#1" give "form.addr#1".
        if (f.own_t && j != n - 1) zep_bas_bs_putc(out, '.');
        if (f.name >= 0) zep_bas_bs_puts(out, names + f.name);
    }
}

// Names the kind of a field from its type, flags and kid count. Type and flags may be inherited,
// so a widget without kids below a radio group is itself a "radiobutton".
const char *field_kind(const opath_ffield &f) {
    switch (f.ftype) {
    case FT_BTN:
        // The 0xC000 bits are tested before 0x10000, so a button with both, for example 0x18000,
        // is reported as radio.
        if (f.ff & 0xC000) return f.kid_count > 0 ? "radiogroup" : "radiobutton";
        return (f.ff & 0x10000) ? "pushbutton" : "checkbox";
    case FT_CH:
        return (f.ff & 0x20000) ? "combobox" : "listbox";
    case FT_SIG:
        return "signature";
    case FT_TX:
        return f.barcode ? "barcode" : "textfield";
    default:
        // Without any /FT the kids decide: a record with kids merely groups others, one without is
        // treated as text.
        return f.kid_count > 0 ? "container" : "textfield";
    }
}

bool number_token(int k) { return k == IMX_TK_INTEGER || k == IMX_TK_REAL; }

double token_number(imx_object *imx) {
    return imx->source->tok_kind == IMX_TK_REAL ? zep_imx_src_rval(imx) : static_cast<double>(zep_imx_src_ival(imx));
}

// Truncated toward zero, saturated far outside any page.
int64_t trunc_coord(double v) {
    // The comparisons are negated so that NaN fails the first one and gives INT64_MIN. What
    // reaches the cast is within 1e15 of zero and fits int64_t.
    if (!(v > -1e15)) return INT64_MIN;
    if (!(v < 1e15)) return INT64_MAX;
    return static_cast<int64_t>(v);
}

// Decides from the field's own /Rect and /F, read anew from the object. Without a /Rect of exactly
// four numbers the field is not visible.
bool visible(imx_opath *ctx, const opath_ffield &f) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    if (!zep_imx_src_goto_obj(imx, f.id) || src->tok_kind != IMX_TK_DICT_BEGIN) return false;
    imx_fileloc dict;
    zep_imx_src_get_loc(imx, &dict);
    if (!zep_imx_src_search_dict(imx, "Rect") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return false;
    double r[4];
    int n = 0;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (n == 4) return false;
        // An entry may be a reference to a number. The source goes back to the reference in the
        // array before the next entry is read.
        if (k == IMX_TK_REF) {
            imx_fileloc at;
            zep_imx_src_get_loc(imx, &at);
            zep_imx_src_deref(imx, nullptr);
            const bool ok = number_token(src->tok_kind);
            if (ok) r[n] = token_number(imx);
            zep_imx_src_set_loc(imx, &at);
            if (!ok) return false;
        } else if (number_token(k)) {
            r[n] = token_number(imx);
        } else {
            return false;
        }
        ++n;
    }
    if (n != 4) return false;
    // both extents must be non-zero: a zero-width or zero-height widget shows nothing
    if (trunc_coord(r[0]) == trunc_coord(r[2]) || trunc_coord(r[1]) == trunc_coord(r[3])) return false;
    zep_imx_src_set_loc(imx, &dict);
    // A missing /F, or one that is not a number, hides nothing.
    if (!zep_imx_src_search_dict(imx, "F") || !number_token(src->tok_kind)) return true;
    const int64_t flags = trunc_coord(token_number(imx));
    // Either bit of 0x22 hides the widget: /F 4 leaves 0 and is visible, /F 6 leaves 2 and is not.
    return (flags & 0x22) == 0;
}

// Positions on the inherited /V when it is a dictionary (a signature).
bool goto_sigdict(imx_opath *ctx, const opath_ffield &f) {
    imx_object *imx = ctx->document;
    if (!zep_imx_src_loc_valid(&f.v)) return false;
    zep_imx_src_set_loc(imx, &f.v);
    zep_imx_src_deref(imx, nullptr);
    return imx->source->tok_kind == IMX_TK_DICT_BEGIN;
}

// Goes back to the start of dict first, so several entries can be tested one after the other in
// any order. The source stays moved, and callers must set their location again.
bool name_entry_is(imx_object *imx, const imx_fileloc &dict, const char *key, const char *value) {
    zep_imx_src_set_loc(imx, &dict);
    return zep_imx_src_search_dict(imx, key) && imx->source->tok_kind == IMX_TK_NAME &&
           std::strcmp(zep_imx_src_sval(imx), value) == 0;
}

// Classification of a signature field; *docmdp receives the location of
// the DocMDP reference dictionary of a certification.
int sigtype(imx_opath *ctx, const opath_ffield &f, imx_fileloc *docmdp) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    if (!goto_sigdict(ctx, f)) return 0;
    imx_fileloc sig;
    zep_imx_src_get_loc(imx, &sig);
    // Tested before /Reference, so a time stamp that also carries a DocMDP reference is still
    // reported as 3.
    if (name_entry_is(imx, sig, "Type", "DocTimeStamp") || name_entry_is(imx, sig, "SubFilter", "ETSI.RFC3161"))
        return 3;
    zep_imx_src_set_loc(imx, &sig);
    if (!zep_imx_src_search_dict(imx, "Reference") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return 1;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (!zep_bas_detail::imx_value_token(k)) zep_imx_unxtok(imx);  // an array left open
        imx_fileloc at;
        zep_imx_src_get_loc(imx, &at);
        zep_imx_src_deref(imx, nullptr);
        if (src->tok_kind == IMX_TK_DICT_BEGIN) {
            imx_fileloc ref;
            zep_imx_src_get_loc(imx, &ref);
            if (name_entry_is(imx, ref, "TransformMethod", "DocMDP")) {
                // Written only together with the result 2; for other results the caller's variable
                // is left as it was.
                if (docmdp) *docmdp = ref;
                return 2;
            }
        }
        // Back to the element itself and past it as a whole. An inline dictionary has been
        // searched by now, and reading on from there would take its contents for array elements.
        zep_imx_src_set_loc(imx, &at);
        skip_value(imx);
    }
    return 1;
}

// Walks /Reference in the same way as sigtype, looking for a FieldMDP entry.
bool has_fieldmdp(imx_opath *ctx, const opath_ffield &f) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    if (!goto_sigdict(ctx, f)) return false;
    if (!zep_imx_src_search_dict(imx, "Reference") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return false;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (!zep_bas_detail::imx_value_token(k)) zep_imx_unxtok(imx);  // an array left open
        imx_fileloc at;
        zep_imx_src_get_loc(imx, &at);
        zep_imx_src_deref(imx, nullptr);
        if (src->tok_kind == IMX_TK_DICT_BEGIN) {
            imx_fileloc ref;
            zep_imx_src_get_loc(imx, &ref);
            if (name_entry_is(imx, ref, "TransformMethod", "FieldMDP")) return true;
        }
        zep_imx_src_set_loc(imx, &at);
        skip_value(imx);
    }
    return false;
}

// Reads /P from the transform parameters of the DocMDP reference. When it is missing, not an
// integer or outside 1 to 3, the result is "formfilling": /P 1 gives "nochanges", /P 7 gives
// "formfilling".
const char *permissions(imx_opath *ctx, const imx_fileloc &docmdp) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    zep_imx_src_set_loc(imx, &docmdp);
    if (!zep_imx_src_search_dict(imx, "TransformParams") || src->tok_kind != IMX_TK_DICT_BEGIN) return p_names[2];
    if (!zep_imx_src_search_dict(imx, "P") || src->tok_kind != IMX_TK_INTEGER) return p_names[2];
    const int p = zep_imx_src_ival(imx);
    return p >= 1 && p <= 3 ? p_names[p] : p_names[2];
}

// The document's /Perms/DocMDP is this field's signature dictionary.
bool prevents_changes(imx_opath *ctx, const opath_ffield &f) {
    imx_object *imx = ctx->document;
    if (!zep_imx_src_goto_path(imx, "/Root/Perms/DocMDP") || imx->source->tok_kind != IMX_TK_DICT_BEGIN) return false;
    imx_fileloc perms;
    zep_imx_src_get_loc(imx, &perms);
    if (!goto_sigdict(ctx, f)) return false;
    imx_fileloc sig;
    zep_imx_src_get_loc(imx, &sig);
    // Compares the places in the file, not the contents, so an equal copy of the dictionary stored
    // elsewhere does not count.
    return zep_imx_src_equ_loc(&perms, &sig) != 0;
}

// An element of the array at loc that is a string, as UTF-8 in a ring buffer.
bool opt_string(imx_opath *ctx, const imx_fileloc &loc, int64_t k, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // Keeps the cast to int below in range.
    if (k < 0 || k > INT_MAX) return false;
    zep_imx_src_set_loc(imx, &loc);
    zep_imx_src_deref(imx, nullptr);
    if (src->tok_kind != IMX_TK_ARRAY_BEGIN) return false;
    if (!zep_imx_src_search_arr(imx, static_cast<int>(k))) return false;
    zep_imx_src_deref(imx, nullptr);
    // An element that is not a string, such as a nested array, gives false with out untouched, so
    // the caller can fall back on something else.
    if (src->tok_kind != IMX_TK_STRING) return false;
    int len = 0;
    const char *t = zep_imx_src_sval_native(imx, &len);
    bas_bs *s = ring_text(ctx);
    zep_bas_bs_write(s, t, len > 0 ? static_cast<size_t>(len) : 0);
    set_value(out, OPATH_STRING, static_cast<double>(zep_bas_bs_length(s)), zep_bas_bs_get_cptr(s));
    out->docdata = 1;
    return true;
}

// A name of decimal digits only, as its number; -1 otherwise.
int64_t decimal_name(const char *t, size_t n) {
    // Nine digits at most, so the value stays below 1e9. "12" gives 12, "007" gives 7; an empty
    // name or "1a" gives -1.
    if (n == 0 || n > 9) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (t[i] < '0' || t[i] > '9') return -1;
        v = v * 10 + (t[i] - '0');
    }
    return v;
}

void field_value(imx_opath *ctx, const opath_ffield &f, const char *rest, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // For check boxes and radio buttons with /Opt, a numeric name in /V is an index into /Opt: /V
    // /2 gives the third string. Push buttons, a further path behind the value and names that are
    // not numbers get /V itself.
    if (f.ftype == FT_BTN && !(f.ff & 0x10000) && zep_imx_src_loc_valid(&f.opt) && !*rest &&
        zep_imx_src_loc_valid(&f.v)) {
        zep_imx_src_set_loc(imx, &f.v);
        zep_imx_src_deref(imx, nullptr);
        if (src->tok_kind == IMX_TK_NAME) {
            const int64_t k = decimal_name(zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
            if (k >= 0 && opt_string(ctx, f.opt, k, out)) return;
        }
    }
    // The attempt above may have moved the source; follow_loc positions it again, so the fallback
    // does not depend on it.
    follow_loc(imx, f.v, rest, out);
}

void export_value(imx_opath *ctx, const fld_state *st, const opath_ffield &f, opath_pso_out *out) {
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    // Null is the answer unless something below sets a value; a push button or a field without its
    // own /Rect has no export value.
    out->token = IMX_TK_NULL;
    if (!f.widget || f.ftype != FT_BTN || (f.ff & 0x10000)) return;
    if (zep_imx_src_loc_valid(&f.opt)) {
        // An /Opt inherited from the parent has one entry per kid, so the kid's position selects
        // it: with [(a) (b) (c)] the kid at index 1 exports "b". An /Opt of the widget's own is
        // read at entry 0.
        const bool from_parent = f.parent >= 0 && zep_imx_src_equ_loc(&f.opt, &st->fields[f.parent].opt);
        opt_string(ctx, f.opt, from_parent && f.kid_index >= 0 ? f.kid_index : 0, out);
        // Returns even when no string was found: a field with /Opt does not fall back on its
        // appearance names.
        return;
    }
    if (!zep_imx_src_goto_obj(imx, f.id) || !zep_imx_src_goto_path(imx, "AP/N")) return;
    if (src->tok_kind != IMX_TK_DICT_BEGIN) return;
    // the on state is the appearance name that is not /Off, whichever comes
    // first; the keys are bounded by the dictionary's bytes
    for (zep_imx_src_ntok(imx);; zep_imx_src_skip_obj(imx, nullptr)) {
        if (src->tok_kind != IMX_TK_NAME) return;
        const char *key = zep_imx_src_sval(imx);
        // The length is compared as well, so a name that merely begins with "Off" is accepted as
        // the on state.
        if (!(zep_imx_src_sval_len(imx) == 3 && std::memcmp(key, "Off", 3) == 0)) break;
        // Steps from the key to its value, which the loop's skip_obj then passes over to reach the
        // next key. In << /Off 5 0 R /Yes 6 0 R >> the loop stops at Yes; without such a key it
        // ends at ">>" and the result stays null.
        zep_imx_src_ntok(imx);
    }
    bas_bs *s = ring_text(ctx);
    zep_bas_bs_write(s, zep_imx_src_sval(imx), zep_imx_src_sval_len(imx));
    set_value(out, OPATH_NAME, static_cast<double>(zep_bas_bs_length(s)), zep_bas_bs_get_cptr(s));
}

// Length of the first path component, up to '/', '[' or the end: 5 for "value/x", 1 for "V[0]".
size_t component(const char *text) {
    size_t n = 0;
    while (text[n] && text[n] != '/' && text[n] != '[') ++n;
    return n;
}

// The length must match too, so neither "val" nor "values" is taken for "value".
bool is_comp(const char *text, size_t n, const char *name) {
    return std::strlen(name) == n && std::strncmp(text, name, n) == 0;
}

// The path below field r (rest: the text behind its index).
void get_field(imx_opath *ctx, fld_state *st, int r, const char *rest, bool signatures, const char *full_path,
               opath_pso_out *out) {
    imx_object *imx = ctx->document;
    const opath_ffield f = st->fields[r];
    out->released = 1;
    // Makes the field's object current; follow below starts from it for an empty path, an index or
    // an ordinary dictionary key.
    if (!zep_imx_src_goto_obj(imx, f.id)) {
        out->token = IMX_TK_NULL;
        return;
    }
    if (!*rest || *rest == '[') {
        follow(imx, rest, out);
        return;
    }
    if (*rest != '/') {
        out->token = IMX_TK_NULL;
        return;
    }
    const char *name = rest + 1;
    const size_t n = component(name);
    const char *tail = name + n;
    // The inheritable keys are answered from the record, because the object itself may lack them.
    // With a further path behind it, /FT is not handled here but looked up in the object below.
    if (is_comp(name, n, "FT") && !*tail) {
        if (f.ftype < 0)
            out->token = IMX_TK_NULL;
        else
            set_value(out, OPATH_NAME, 0, ftnames[f.ftype]);
        return;
    }
    if (!*tail && (is_comp(name, n, "Ff") || is_comp(name, n, "Q") || is_comp(name, n, "MaxLen"))) {
        // The three keys differ in their first letter, which is enough to choose. Without a value
        // in the field or its ancestors, Ff and Q give 0 and MaxLen gives -1.
        set_value(out, OPATH_NUMBER, name[0] == 'F' ? f.ff : name[0] == 'Q' ? f.q : f.maxlen);
        return;
    }
    if (is_comp(name, n, "V")) return follow_loc(imx, f.v, tail, out);
    if (is_comp(name, n, "DV")) return follow_loc(imx, f.dv, tail, out);
    if (is_comp(name, n, "DA")) return follow_loc(imx, f.da, tail, out);
    if (is_comp(name, n, "Opt")) return follow_loc(imx, f.opt, tail, out);
    // Names that do not start with a lowercase letter are plain dictionary keys and are read
    // without inheritance. The source still stands on the object here, since the tests above do
    // not move it.
    if (!(name[0] >= 'a' && name[0] <= 'z')) {
        follow(imx, rest, out);
        return;
    }
    // Stays the result for an unknown name and for a further path behind a name other than
    // "value".
    out->token = IMX_TK_NULL;
    if (is_comp(name, n, "value")) return field_value(ctx, f, tail, out);
    if (*tail) return;
    if (is_comp(name, n, "level")) {
        set_value(out, OPATH_NUMBER, f.level);
    } else if (is_comp(name, n, "fullname")) {
        bas_bs *s = ring_text(ctx);
        full_name(st, r, s);
        set_value(out, OPATH_STRING, static_cast<double>(zep_bas_bs_length(s)), zep_bas_bs_get_cptr(s));
        out->docdata = 1;  // made of the fields' /T strings
    } else if (is_comp(name, n, "type")) {
        set_value(out, OPATH_STRING, 0, field_kind(f));
    } else if (is_comp(name, n, "visible")) {
        set_value(out, OPATH_BOOLEAN, visible(ctx, f) ? 1 : 0);
    } else if (is_comp(name, n, "field")) {
        set_value(out, OPATH_NUMBER, f.index);
    } else if (is_comp(name, n, "parent")) {
        set_value(out, OPATH_NUMBER, f.parent);
    } else if (is_comp(name, n, "exportvalue")) {
        export_value(ctx, st, f, out);
    } else if (!signatures) {
        // The names after this point are answered only for the signature list; through the field
        // or page lists they give null.
        return;
    } else if (is_comp(name, n, "sigtype")) {
        set_value(out, OPATH_STRING, 0, sigt_names[sigtype(ctx, f, nullptr)]);
    } else if (is_comp(name, n, "cades")) {
        imx_fileloc sig;
        // The comma expression makes get_loc a step of the condition: sig is filled only after
        // goto_sigdict succeeded and before name_entry_is uses it.
        const bool cades = goto_sigdict(ctx, f) && (zep_imx_src_get_loc(imx, &sig), true) &&
                           name_entry_is(imx, sig, "SubFilter", "ETSI.CAdES.detached");
        set_value(out, OPATH_BOOLEAN, cades ? 1 : 0);
    } else if (is_comp(name, n, "permissions") || is_comp(name, n, "fillablefields") ||
               is_comp(name, n, "preventchanges")) {
        imx_fileloc docmdp;
        // These three names apply to certifications only. The error call must not return, because
        // docmdp is filled in only when sigtype gives 2.
        if (sigtype(ctx, f, &docmdp) != 2) zep_imx_error(imx, IMX_E_TARGET_FIELD_PATH, full_path, nullptr);
        // "permissions" and "preventchanges" share their first letter, so the second one is needed
        // to separate them.
        if (name[0] == 'p' && name[1] == 'e')
            set_value(out, OPATH_STRING, 0, permissions(ctx, docmdp));
        else if (name[0] == 'f')
            set_value(out, OPATH_BOOLEAN, has_fieldmdp(ctx, f) ? 1 : 0);
        else
            set_value(out, OPATH_BOOLEAN, prevents_changes(ctx, f) ? 1 : 0);
    }
}

// ---------------------------------------------------------------------------
// Signature table

// End of the signed range of the signature at the current "<<", -1 when
// /ByteRange is not an even list of at least four numbers.
int64_t signed_end(imx_object *imx) {
    imx_source *src = imx->source;
    if (!zep_imx_src_search_dict(imx, "ByteRange") || src->tok_kind != IMX_TK_ARRAY_BEGIN) return -1;
    int n = 0;
    double pair = 0, end = -1;
    for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
        if (!number_token(k)) return -1;
        // Adds offset and length of a pair, and the largest sum is the end: [0 840 960 240] gives
        // 840 and 1200, so 1200.
        pair += token_number(imx);
        if (++n % 2 == 0) {
            end = std::max(end, pair);
            pair = 0;
        }
        if (n == INT_MAX) return -1;
    }
    if (n < 4 || n % 2) return -1;
    // A negative end is reported as invalid, and one above 9e18 is saturated before the cast,
    // which would otherwise be undefined.
    return end < 0 ? -1 : end > 9e18 ? INT64_MAX : static_cast<int64_t>(end);
}

// Lists the signature widgets: signed ones first by the end of their range, then unsigned ones by
// full name. Runs once per state, as cap starts at 0 along with an empty list.
void build_sigs(imx_opath *ctx, fld_state *st) {
    st->sigs_built = 1;
    imx_object *imx = ctx->document;
    int cap = 0;
    for (int i = 0; i < st->count; ++i) {
        const opath_ffield &f = st->fields[i];
        if (f.ftype != FT_SIG || !f.widget) continue;
        opath_sigent e{i, 1, 0};
        if (goto_sigdict(ctx, f)) {
            e.named = 0;
            e.end = signed_end(imx);
            // A signed field without a usable /ByteRange is left out of the signature list but
            // remains in the field list.
            if (e.end < 0) continue;
        }
        st->sigs = grow(ctx->core, st->sigs, &cap, st->nsigs + 1, "zep_opath_sigfields");
        st->sigs[st->nsigs++] = e;
    }
    if (st->nsigs < 2) return;
    // full names of the unsigned fields, compared byte-wise
    bas_bs_holder ha{zep_bas_bs_new(ctx->core)};
    bas_bs_holder hb{zep_bas_bs_new(ctx->core)};
    bas_bs *a = ha.get();
    bas_bs *b = hb.get();
    std::stable_sort(st->sigs, st->sigs + st->nsigs, [&](const opath_sigent &x, const opath_sigent &y) {
        // Signed entries have named 0 and come first. Among them a smaller end precedes a larger
        // one, so 1200 comes before 5300, and equal ends keep their field order.
        if (x.named != y.named) return x.named < y.named;
        if (!x.named) return x.end < y.end;
        // The two buffers are shared by all comparisons and must be emptied each time, as
        // full_name appends.
        zep_bas_bs_shorten(a, 0);
        zep_bas_bs_shorten(b, 0);
        full_name(st, x.field, a);
        full_name(st, y.field, b);
        return std::strcmp(zep_bas_bs_get_cptr(a), zep_bas_bs_get_cptr(b)) < 0;
    });
}

}  // namespace

// Answers a query on the list of all fields or, with signatures set, on the sorted signature list.
void zep_opath_pso_fields(imx_opath *ctx, const char *rest, int signatures, const char *full_path,
                          opath_pso_out *out) {
    fld_state *st = fields_of(ctx);
    if (signatures && !st->sigs_built) build_sigs(ctx, st);
    const char *after = nullptr;
    const int64_t i =
        zep_opath_pso_list_element(ctx->document, rest, signatures ? st->nsigs : st->count, full_path, out, &after);
    // A negative index means there is no element to continue with, so out is left as
    // zep_opath_pso_list_element set it.
    if (i < 0) return;
    // A position in the signature list is translated to the index in the flat list; the "field"
    // name reports that flat index.
    const int r = signatures ? st->sigs[i].field : static_cast<int>(i);
    get_field(ctx, st, r, after, signatures != 0, full_path, out);
}

// Answers a query on the fields of one page, in the order of its /Annots. The list of the last
// page asked for is kept, so switching between pages rebuilds it.
void zep_opath_pso_page_fields(imx_opath *ctx, int n, int64_t page_id, const char *rest, const char *full_path,
                               opath_pso_out *out) {
    fld_state *st = fields_of(ctx);
    imx_object *imx = ctx->document;
    imx_source *src = imx->source;
    if (st->page != n) {
        // Marked as invalid while the list is rebuilt and set to n only at the end, so an error
        // halfway does not leave a partial list that passes for complete. The array and its
        // capacity are reused.
        st->page = -1;
        st->npage_fields = 0;
        if (zep_imx_src_goto_obj(imx, page_id) && src->tok_kind == IMX_TK_DICT_BEGIN &&
            zep_imx_src_search_dict(imx, "Annots") && src->tok_kind == IMX_TK_ARRAY_BEGIN) {
            for (int k = zep_imx_src_ntok(imx); k != IMX_TK_ARRAY_END; k = zep_imx_src_ntok(imx)) {
                if (!zep_bas_detail::imx_value_token(k)) zep_imx_unxtok(imx);  // an array left open
                // Fields are found by object id, which an inline annotation does not have.
                if (k != IMX_TK_REF) {
                    skip_value(imx);
                    continue;
                }
                const int r = field_of_id(st, zep_imx_src_ival(imx));
                // Annotations that are not part of the collected form, such as links, are passed
                // over.
                if (r < 0) continue;
                st->page_fields = grow(ctx->core, st->page_fields, &st->page_cap, st->npage_fields + 1,
                                       "zep_opath_page_fields");
                st->page_fields[st->npage_fields++] = r;
            }
        }
        st->page = n;
    }
    const char *after = nullptr;
    const int64_t i = zep_opath_pso_list_element(imx, rest, st->npage_fields, full_path, out, &after);
    if (i < 0) return;
    get_field(ctx, st, st->page_fields[i], after, false, full_path, out);
}

// Releases the state and all it owns; a null pointer is accepted. The members go before the struct
// that holds their pointers, and the context's slot is not cleared here.
void zep_opath_fields_delete(imx_opath *ctx, void *fields) {
    auto *st = static_cast<fld_state *>(fields);
    if (!st) return;
    zep_bas_free(ctx->core, st->fields);
    zep_bas_bs_delete(st->names);
    zep_bas_free(ctx->core, st->map);
    zep_bas_id_uset_delete(st->seen);
    zep_bas_free(ctx->core, st->sigs);
    zep_bas_free(ctx->core, st->page_fields);
    zep_bas_free(ctx->core, st);
}
