// The glyph report map (the core's red-black tree keyed by 16-bit GIDs) and
// the recording of report facts.
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_encoding.h"
#include "core/bas_rbtree.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_glrep.h"

namespace {
// Declared ahead because the traits below call it before its definition further down.
int fnt_cmp_ushort_impl(int a, int b);
}  // namespace

namespace zep_bas_detail {

// Ties the core's tree to this map. The specialization has to be declared before the first use
// that instantiates rbtree<bas_glyph2report>.
template <>
struct rb_traits<bas_glyph2report> {
    using node = bas_glyph2report_node;
    using key = int;
    // keys are stored in 16 bits: without a comparison they compare as stored
    static int cmp(bas_glyph2report *m, int a, int b) {
        return m->compare ? m->compare(a, b) : fnt_cmp_ushort_impl(a, b);
    }
    // A new entry starts all zero, with no flags set and both name pointers null;
    // zep_fnt_glrep_insert_member relies on this when it tests the flags of a node it has just
    // made.
    static void init(node *n, int k) {
        n->key = static_cast<uint16_t>(k);
        std::memset(&n->value, 0, sizeof n->value);
    }
    // Name texts are freed only through these callbacks: entries that own some need a map made
    // with zep_bas_glyph2report_new_d and a valueproc such as fnt_del_names.
    static void release(bas_glyph2report *m, node *n) {
        if (m->nodeproc) m->nodeproc(m->core, n);
        if (m->valueproc) m->valueproc(m->core, &n->value);
    }
};

}  // namespace zep_bas_detail

namespace {
using glrep_rb = zep_bas_detail::rbtree<bas_glyph2report>;
}  // namespace

bas_glyph2report *zep_bas_glyph2report_new(bas_core *core, bas_glyph2report_compare compare) {
    return zep_bas_glyph2report_new_d(core, compare, nullptr, nullptr);
}

bas_glyph2report *zep_bas_glyph2report_new_d(bas_core *core, bas_glyph2report_compare compare,
                                             bas_glyph2report_nodeproc nodeproc,
                                             bas_glyph2report_valueproc valueproc) {
    auto *m = static_cast<bas_glyph2report *>(
        zep_bas_calloc_impl(core, sizeof(bas_glyph2report), "zep_bas_glyph2report_new"));
    m->core = core;
    m->compare = compare;
    m->nodeproc = nodeproc;
    m->valueproc = valueproc;
    return m;
}

// The node must come back in out for an existing key too, since zep_fnt_glrep_insert_member
// ignores the result and goes on with the node.
int zep_bas_glyph2report_inskey(bas_glyph2report *m, bas_glyph2report_node **out, int key) {
    return glrep_rb::insert(m, out, key, "zep_bas_glyph2report_inskey");
}

// A key already present keeps its old value and gives 0. The struct is copied as it is, so name
// and gidname then point to the same texts as in the caller's entry and may be freed through only
// one of the two.
int zep_bas_glyph2report_insert(bas_glyph2report *m, int key, const fnt_glrep_entry *value) {
    bas_glyph2report_node *n = nullptr;
    if (!zep_bas_glyph2report_inskey(m, &n, key)) return 0;
    n->value = *value;
    return 1;
}

int zep_bas_glyph2report_find(bas_glyph2report *m, bas_glyph2report_node **out, int key) {
    return glrep_rb::find(m, out, key);
}

int zep_bas_glyph2report_count(bas_glyph2report *m, int key) {
    return glrep_rb::find(m, nullptr, key);
}

bas_glyph2report_node *zep_bas_glyph2report_next(bas_glyph2report_node *n) { return glrep_rb::next(n); }
bas_glyph2report_node *zep_bas_glyph2report_prev(bas_glyph2report_node *n) { return glrep_rb::prev(n); }

bas_glyph2report_node *zep_bas_glyph2report_lb(bas_glyph2report *m, int) { return &m->header; }
bas_glyph2report_node *zep_bas_glyph2report_ub(bas_glyph2report *m, int) { return &m->header; }

int zep_bas_glyph2report_size(const bas_glyph2report *m) { return m->count; }

void zep_bas_glyph2report_clear(bas_glyph2report *m) noexcept { glrep_rb::clear(m); }

void zep_bas_glyph2report_delete(bas_glyph2report *m) noexcept { glrep_rb::del(m); }

namespace {
// Only the low 16 bits count, as in the stored key: 65537 equals 1, and -1 compares as 65535 and
// so sorts last.
int fnt_cmp_ushort_impl(int a, int b) {
    unsigned x = static_cast<unsigned>(a) & 0xFFFFu, y = static_cast<unsigned>(b) & 0xFFFFu;
    return x < y ? -1 : x > y ? 1 : 0;
}
}  // namespace

int fnt_cmp_ushort(int a, int b) { return fnt_cmp_ushort_impl(a, b); }

// Frees the texts but not the entry, which is part of its node. The pointers are cleared so that a
// second call finds nothing to free.
void fnt_del_names(bas_core *core, fnt_glrep_entry *value) {
    if (value->name) zep_bas_free(core, value->name);
    if (value->gidname) zep_bas_free(core, value->gidname);
    value->name = value->gidname = nullptr;
}

// Expects a single source flag: a combination of flags, or one that has no slot such as
// FNT_GR_NAME, gives null.
int32_t *zep_fnt_glrep_slot(fnt_glrep_entry *e, int32_t bit) {
    switch (bit) {
    case FNT_GR_GID: return &e->slots[0];
    case FNT_GR_CODE: return &e->slots[1];
    case FNT_GR_PROGRAM: return &e->slots[2];
    case FNT_GR_ARRAY: return &e->slots[3];
    case FNT_GR_BUILTIN: return &e->slots[4];
    case FNT_GR_ENCODING: return &e->slots[5];
    case FNT_GR_TOUNICODE: return &e->slots[6];
    case FNT_GR_RULELIST: return &e->slots[7];
    case FNT_GR_CMAP: return &e->slots[8];
    case FNT_GR_ANALYSIS: return &e->slots[9];
    case FNT_GR_GIDANALYSIS: return &e->slots[10];
    default: return nullptr;
    }
}

namespace {

// A WinAnsi glyph name as a new UTF-8 text, or null.
char *name_to_utf8(bas_core *core, const char *name) {
    if (!name) return nullptr;
    size_t len = std::strlen(name);
    // The converter takes the length as an int, so a longer text is cut.
    if (len > 0x7FFFFFFF) len = 0x7FFFFFFF;
    bas_textformat of = bas_tf_utf8;
    char *out = nullptr;
    int outlen = 0;
    zep_bas_convert_string(core, bas_tf_bytes, 0, zep_bas_get_encoding_vector(core, bas_enc_winansi),
                           nullptr, name, static_cast<int>(len), &of, nullptr, &out, &outlen, 0, 0);
    if (!out) return nullptr;
    // the result may lack a terminator: copy it into a text of its own
    auto *text = static_cast<char *>(zep_bas_malloc_impl(
        core, static_cast<size_t>(outlen) + 1, "zep_fnt_glrep_insert_member"));
    std::memcpy(text, out, static_cast<size_t>(outlen));
    text[outlen] = 0;
    zep_bas_free(core, out);
    return text;
}

}  // namespace

// Records a fact about one glyph in three steps: the key becomes a GID if asked, the glyph is
// counted as shown, and the name, list or value is stored under the one source flag that remains.
// Without a report map the call does nothing.
void zep_fnt_glrep_insert_member(fnt_font *font, int key, int value, const char *name,
                                 const uint16_t *list, int count, int flags) {
    if (!font->glreport) return;
    if (flags & FNT_GR_TRANSLATE) {
        if (font->code2gid) {
            if (key < 0 || key > 255) return;
            // With code2gid[65] = 36 a fact for code 65 lands on GID 36. A code that maps to GID 0
            // is dropped, so that unmapped codes do not pile up on that glyph; only code 0 may go
            // there. Without code2gid the key is used as given.
            int gid = font->code2gid[static_cast<size_t>(key)];
            if (key != 0 && gid == 0) return;
            key = gid;
        }
    }
    bas_glyph2report_node *node = nullptr;
    zep_bas_glyph2report_inskey(font->glreport, &node, key);
    fnt_glrep_entry &e = node->value;
    if (flags & FNT_GR_SHOWN) {
        // Counts distinct glyphs: showing the same one ten times adds 1 to reported_glyphs.
        if (!(e.flags & FNT_GR_SHOWN)) {
            e.flags |= FNT_GR_SHOWN;
            font->reported_glyphs++;
            font->report_flags |= FNT_GR_SHOWN;
        }
    }
    // These two are requests, not sources. What is left must be a single bit for the comparisons
    // and the slot lookup below.
    flags &= ~(FNT_GR_SHOWN | FNT_GR_TRANSLATE);
    if (flags == 0 || (e.flags & flags)) return;  // the first value from each source wins
    if (flags == FNT_GR_NAME || flags == FNT_GR_GIDNAME) {
        // If the conversion gives null, the source is still flagged below, so a later name from it
        // is not taken.
        char *text = name_to_utf8(font->core, name);
        (flags == FNT_GR_NAME ? e.name : e.gidname) = text;
    } else {
        int32_t *slot = zep_fnt_glrep_slot(&e, flags);
        if (!slot) return;
        if (list && count > 0) {
            int pos = 0;
            fnt_uvlist *l = zep_fnt_new_uvlist(font, &pos);
            int n = count < FNT_UVLIST_MAX ? count : FNT_UVLIST_MAX;
            l->count = n;
            std::memcpy(l->values, list, static_cast<size_t>(n) * sizeof(uint16_t));
            // A list is kept as a negative slot value: position 0 becomes -1, position 4 becomes
            // -5. The added 1 keeps the first list apart from a plain 0, and -value - 1 gives the
            // position back.
            value = -(pos + 1);
        }
        *slot = value;
    }
    // Set once the value is in place; a flag without a slot has returned above and stays unmarked.
    e.flags |= flags;
    font->report_flags |= flags;
}
