// The glyph report map (a red-black tree keyed by 16-bit GIDs) and the
// recording of report facts.
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_encoding.h"
#include "fonts/fnt_font.h"
#include "fonts/fnt_glrep.h"

namespace {

using node_t = bas_glyph2report_node;
enum { BLACK = 0, RED = 1 };

int fnt_cmp_ushort_impl(int a, int b);

// keys are stored in 16 bits: without a comparison they compare as stored
int cmp_keys(const bas_glyph2report *m, int a, int b) {
    return m->compare ? m->compare(a, b) : fnt_cmp_ushort_impl(a, b);
}

void rotate_left(bas_glyph2report *m, node_t *x) {
    node_t *h = &m->header;
    node_t *y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    if (x->parent == h)
        h->left = y;
    else if (x == x->parent->left)
        x->parent->left = y;
    else
        x->parent->right = y;
    y->left = x;
    x->parent = y;
}

void rotate_right(bas_glyph2report *m, node_t *x) {
    node_t *h = &m->header;
    node_t *y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    if (x->parent == h)
        h->left = y;
    else if (x == x->parent->right)
        x->parent->right = y;
    else
        x->parent->left = y;
    y->right = x;
    x->parent = y;
}

void fixup(bas_glyph2report *m, node_t *z) {
    node_t *h = &m->header;
    while (z->parent != h && z->parent->color == RED) {
        node_t *p = z->parent;
        node_t *g = p->parent;  // p is red, so not the root
        bool left = p == g->left;
        node_t *u = left ? g->right : g->left;
        if (u && u->color == RED) {
            p->color = BLACK;
            u->color = BLACK;
            g->color = RED;
            z = g;
            continue;
        }
        if (left) {
            if (z == p->right) {
                z = p;
                rotate_left(m, z);
                p = z->parent;
            }
            p->color = BLACK;
            g->color = RED;
            rotate_right(m, g);
        } else {
            if (z == p->left) {
                z = p;
                rotate_right(m, z);
                p = z->parent;
            }
            p->color = BLACK;
            g->color = RED;
            rotate_left(m, g);
        }
    }
    h->left->color = BLACK;
}

// Post-order release. The recursion follows left children only; its depth
// is bounded by the tree height (at most twice the black height).
void destroy(bas_glyph2report *m, node_t *n) noexcept {
    while (n) {
        destroy(m, n->left);
        node_t *r = n->right;
        if (m->nodeproc) m->nodeproc(m->core, n);
        if (m->valueproc) m->valueproc(m->core, &n->value);
        zep_bas_free(m->core, n);
        n = r;
    }
}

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

int zep_bas_glyph2report_inskey(bas_glyph2report *m, bas_glyph2report_node **out, int key) {
    node_t *h = &m->header;
    node_t *x = h->left, *p = h;
    int r = 0;
    while (x) {
        r = cmp_keys(m, key, x->key);
        if (r == 0) {
            if (out) *out = x;
            return 0;
        }
        p = x;
        x = r < 0 ? x->left : x->right;
    }
    auto *z = static_cast<node_t *>(
        zep_bas_malloc_impl(m->core, sizeof(node_t), "zep_bas_glyph2report_inskey"));
    z->key = static_cast<uint16_t>(key);
    z->left = z->right = nullptr;
    z->parent = p;
    z->color = RED;
    std::memset(&z->value, 0, sizeof z->value);
    if (p == h)
        h->left = z;
    else if (r < 0)
        p->left = z;
    else
        p->right = z;
    fixup(m, z);
    m->count++;
    if (out) *out = z;
    return 1;
}

int zep_bas_glyph2report_insert(bas_glyph2report *m, int key, const fnt_glrep_entry *value) {
    node_t *n = nullptr;
    if (!zep_bas_glyph2report_inskey(m, &n, key)) return 0;
    n->value = *value;
    return 1;
}

int zep_bas_glyph2report_find(bas_glyph2report *m, bas_glyph2report_node **out, int key) {
    node_t *x = m->header.left;
    while (x) {
        int r = cmp_keys(m, key, x->key);
        if (r == 0) {
            if (out) *out = x;
            return 1;
        }
        x = r < 0 ? x->left : x->right;
    }
    if (out) *out = nullptr;
    return 0;
}

int zep_bas_glyph2report_count(bas_glyph2report *m, int key) {
    return zep_bas_glyph2report_find(m, nullptr, key);
}

bas_glyph2report_node *zep_bas_glyph2report_next(bas_glyph2report_node *n) {
    if (!n->parent) {  // the end marker: on to the smallest key
        node_t *x = n->left;
        if (!x) return n;
        while (x->left) x = x->left;
        return x;
    }
    if (n->right) {
        node_t *x = n->right;
        while (x->left) x = x->left;
        return x;
    }
    node_t *p = n->parent;
    while (p->parent && n == p->right) {
        n = p;
        p = p->parent;
    }
    return p;
}

bas_glyph2report_node *zep_bas_glyph2report_prev(bas_glyph2report_node *n) {
    if (!n->parent) {  // the end marker: on to the largest key
        node_t *x = n->left;
        if (!x) return n;
        while (x->right) x = x->right;
        return x;
    }
    if (n->left) {
        node_t *x = n->left;
        while (x->right) x = x->right;
        return x;
    }
    node_t *p = n->parent;
    while (p->parent && n == p->left) {
        n = p;
        p = p->parent;
    }
    return p;
}

bas_glyph2report_node *zep_bas_glyph2report_lb(bas_glyph2report *m, int) { return &m->header; }
bas_glyph2report_node *zep_bas_glyph2report_ub(bas_glyph2report *m, int) { return &m->header; }

int zep_bas_glyph2report_size(const bas_glyph2report *m) { return m->count; }

void zep_bas_glyph2report_clear(bas_glyph2report *m) noexcept {
    destroy(m, m->header.left);
    m->header.left = nullptr;
    m->count = 0;
}

void zep_bas_glyph2report_delete(bas_glyph2report *m) noexcept {
    if (!m) return;
    destroy(m, m->header.left);
    zep_bas_free(m->core, m);
}

namespace {
int fnt_cmp_ushort_impl(int a, int b) {
    unsigned x = static_cast<unsigned>(a) & 0xFFFFu, y = static_cast<unsigned>(b) & 0xFFFFu;
    return x < y ? -1 : x > y ? 1 : 0;
}
}  // namespace

int fnt_cmp_ushort(int a, int b) { return fnt_cmp_ushort_impl(a, b); }

void fnt_del_names(bas_core *core, fnt_glrep_entry *value) {
    if (value->name) zep_bas_free(core, value->name);
    if (value->gidname) zep_bas_free(core, value->gidname);
    value->name = value->gidname = nullptr;
}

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

void zep_fnt_glrep_insert_member(fnt_font *font, int key, int value, const char *name,
                                 const uint16_t *list, int count, int flags) {
    if (!font->glreport) return;
    if (flags & FNT_GR_TRANSLATE) {
        if (font->code2gid) {
            if (key < 0 || key > 255) return;
            int gid = font->code2gid[static_cast<size_t>(key)];
            if (key != 0 && gid == 0) return;
            key = gid;
        }
    }
    bas_glyph2report_node *node = nullptr;
    zep_bas_glyph2report_inskey(font->glreport, &node, key);
    fnt_glrep_entry &e = node->value;
    if (flags & FNT_GR_SHOWN) {
        if (!(e.flags & FNT_GR_SHOWN)) {
            e.flags |= FNT_GR_SHOWN;
            font->reported_glyphs++;
            font->report_flags |= FNT_GR_SHOWN;
        }
    }
    flags &= ~(FNT_GR_SHOWN | FNT_GR_TRANSLATE);
    if (flags == 0 || (e.flags & flags)) return;  // the first value from each source wins
    if (flags == FNT_GR_NAME || flags == FNT_GR_GIDNAME) {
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
            value = -(pos + 1);
        }
        *slot = value;
    }
    e.flags |= flags;
    font->report_flags |= flags;
}
