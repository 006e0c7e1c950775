// The XMP packet, its node tree, the namespace bookkeeping and the lookups.
#include "pdfsupport/bas_xmp.h"

#include <cstring>
#include <functional>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_time.h"
#include "pdfsupport/bas_crypt.h"
#include "pdfsupport/bas_xmpdate.h"
#include "pdfsupport/bas_xmpmerge.h"

// Builds, searches and frees a packet: a tree of nodes that starts as root, x:xmpmeta and rdf:RDF
// and grows by description and property nodes. The packet also owns lists that nodes and lookups
// share: the prefixes known for each standard schema, the custom schemas, the declared prefix and
// URI pairs, the URIs in use and the alias groups. Names are first normalised against those lists,
// then nodes are created with keys made of a URI, a separator and a local name, and lookups match
// these keys again. Creation steps can raise, so new memory sits in a guard until a list or the
// tree owns it. The scratch buffers and the word lists must exist before the first node is made or
// the first prefix is looked up.
const char *const bas_xmp_rdf_uri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

namespace zep_bas_detail {

constexpr const char *xmp_xml_uri = "http://www.w3.org/XML/1998/namespace";
constexpr const char *xmp_meta_uri = "adobe:ns:meta/";

// Capacity goes 2, 4, 8 and so on, and growth may move the array: a pointer to an entry is good
// only until the next push. Items are moved as raw bytes by realloc, so T must be a plain struct
// or pointer.
template <class T>
void xmp_list_push(bas_core *core, xmp_list<T> &list, const T &item) {
    if (list.count == list.capacity) {
        // Checked before doubling, because cap is 32 bits wide and would wrap to a small number.
        if (list.capacity > UINT32_MAX / 2) zep_bas_raise(core, BAS_E_XMP_METADATA_TOO);
        const uint32_t cap = list.capacity ? list.capacity * 2 : 2;
        list.items = static_cast<T *>(
            zep_bas_realloc_impl(core, list.items, sizeof(T) * cap, "xmp_list_push"));
        // Updated only once the realloc has returned, so a raise leaves the list as it was.
        list.capacity = cap;
    }
    list.items[list.count++] = item;
}

// Null stays null instead of becoming an empty string; later tests such as the one on a pair's
// prefix tell the two apart.
inline char *dup(bas_core *core, const char *text) {
    return text ? zep_bas_strdup(core, text) : nullptr;
}

// For ieq and eq a null equals nothing, not even another null. Code that wants two nulls to match
// has to compare the pointers first, as register_alias_name does.
inline bool ieq(const char *a, const char *b) { return a && b && zep_bas_stricmp(a, b) == 0; }
inline bool eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
inline bool sem(const char *a, const char *b) { return bas_xmp_compare_semantic(a, b, 1) != 0; }

// Whether word is one of the blank-separated words of list.
bool has_word(const char *list, const char *word) {
    // An empty word must be refused here: with a list that ends in a blank, the scan reaches a
    // word of length 0 and would report a match.
    if (!word || !*word) return false;
    const size_t n = std::strlen(word);
    for (const char *p = list; *p;) {
        while (*p == ' ') ++p;
        const char *e = p;
        while (*e && *e != ' ') ++e;
        // Length and bytes must both agree, so in "xmp xap" the word "xap" is found while "xa" and
        // "xapMM" are not.
        if (static_cast<size_t>(e - p) == n && std::memcmp(p, word, n) == 0) return true;
        p = e;
    }
    return false;
}

// The first usage pair of a schema that covers the packet's part, or null.
const xmp_usage *covering_usage(const bas_xmp_packet *p, const xmp_schema_def &row) {
    // Parts 2 and 3 share bit 2; any other value, 0 included, uses bit 1.
    const uint32_t bit = p->pdfa_part == 2 || p->pdfa_part == 3 ? 2u : 1u;
    // An entry whose flags are exactly 1 ends the array, and its parts are not looked at. A schema
    // without a usage array gives null as well.
    for (const xmp_usage *u = row.usage; u && u->flags != 1; ++u)
        if (u->parts & bit) return u;
    return nullptr;
}

bool covers_part(const bas_xmp_packet *p, uint32_t parts) {
    // Must stay the same mapping as in covering_usage, or schemas and their properties would be
    // judged for different parts.
    const uint32_t bit = p->pdfa_part == 2 || p->pdfa_part == 3 ? 2u : 1u;
    return (parts & bit) != 0;
}

void free_pairs(bas_core *core, xmp_list<xmp_ns_pair> &list) {
    for (uint32_t i = 0; i < list.count; ++i) {
        zep_bas_free(core, list.items[i].prefix);
        zep_bas_free(core, list.items[i].uri);
    }
    zep_bas_free(core, list.items);
    // Leaves an empty list, so it can be filled again or freed a second time.
    list = {};
}

// The list owns copies of both strings. The guards let go only after the push, since a raise while
// the list grows would otherwise leak them.
void push_pair(bas_core *core, xmp_list<xmp_ns_pair> &list, const char *prefix, const char *uri) {
    bas_mem<char> p{core, dup(core, prefix)};
    bas_mem<char> u{core, dup(core, uri)};
    xmp_list_push(core, list, xmp_ns_pair{p.get(), u.get()});
    p.release();
    u.release();
}

// Role bits that need a standard mode bit; without it the node is inactive.
bool std_mode_lacks(uint32_t role, uint32_t std_mode) {
    static constexpr struct {
        uint32_t role, needs;
    } rules[] = {{0x40, 0x300},   {0x800, 0x1000},  {0x2000, 0x10000},
                 {0x20000, 0x10}, {0x8000, 0x100000}, {0x200, 0xF}};
    for (const auto &r : rules)
        if ((role & r.role) && !(std_mode & r.needs)) return true;
    return false;
}

// Schemas, processing instructions and comments never count. A container counts only when its
// array bit is set too. The result decides whether creating a node marks its URI as in use.
bool counts_as_property(uint32_t kind) {
    return !(kind & (kind_schema | kind_procinstr | kind_comment)) &&
           (!(kind & kind_container_mask) || (kind & kind_array));
}

// alias_group and alias_slot are positions plus one, so the zero of a fresh node means that it is
// in no group.
void unregister_alias_name(bas_xmp_packet *p, bas_xmp_node *n) {
    if (!n->alias_slot) return;
    auto &idx = p->alias_groups.items[n->alias_group - 1].nodes;
    const uint32_t at = n->alias_slot - 1;
    // The last entry fills the gap, which keeps removal cheap but not the order. With three
    // entries and slot 1, the entry at index 2 moves to index 0 and gets slot 1.
    bas_xmp_node *last = idx.items[--idx.count];
    idx.items[at] = last;
    last->alias_slot = at + 1;
    // Must come after the slot of last is written: when n is itself the last entry, both are the
    // same node and the zero has to win.
    n->alias_slot = 0;
    n->alias_group = 0;
}

// A group collects the nodes that share an alias key and a schema URI. The key is compared by
// address and stored without a copy, so it has to be a pointer returned by bas_xmp_is_alias_key.
void register_alias_name(bas_xmp_packet *p, bas_xmp_node *n, const char *key) {
    bas_core *core = p->core;
    const char *uri = n->schema ? n->schema->local : nullptr;
    auto &groups = p->alias_groups;
    uint32_t g = 0;
    while (g < groups.count && !(groups.items[g].key == key && (groups.items[g].uri == uri || eq(groups.items[g].uri, uri))))
        ++g;
    if (g == groups.count) {
        bas_mem<char> copy{core, dup(core, uri)};
        xmp_list_push(core, groups, xmp_alias_group{key, copy.get(), {}});
        copy.release();
    }
    xmp_list_push(core, groups.items[g].nodes, n);
    // The group is kept as an index because the groups array may move when it grows. Both fields
    // are set after the push, so a raise leaves the node unregistered.
    n->alias_group = g + 1;
    n->alias_slot = groups.items[g].nodes.count;
}

void free_node_fields(bas_xmp_packet *p, bas_xmp_node *n) {
    bas_core *core = p->core;
    // Comes first, as the alias group would otherwise keep a pointer to freed memory.
    unregister_alias_name(p, n);
    zep_bas_free(core, n->key);
    zep_bas_free(core, n->local);
    zep_bas_free(core, n->name);
    zep_bas_bs_delete(n->value);
    for (uint32_t i = 0; i < n->attributes.count; ++i) {
        zep_bas_free(core, n->attributes.items[i].name);
        zep_bas_free(core, n->attributes.items[i].value);
    }
    zep_bas_free(core, n->attributes.items);
    // Frees just the array; release_node has already emptied it of children.
    zep_bas_free(core, n->children.items);
    free_pairs(core, n->extra_schemas);
    zep_bas_free(core, n->aliases.items);
    zep_bas_free(core, n);
}

// Iterative, so a deep tree cannot exhaust the stack: children first.
void release_node(bas_xmp_packet *p, bas_xmp_node *top) {
    bas_xmp_node *n = top;
    while (n) {
        // Children are taken from the end of the list, and null slots left by removals are
        // skipped. Lowering the count as it goes means that a node met again on the way up shows
        // only what is left to free.
        bas_xmp_node *child = nullptr;
        while (!child && n->children.count) child = n->children.items[--n->children.count];
        if (child) {
            // The climb back uses parent, so it is set to the node whose list held the child,
            // whatever it was before.
            child->parent = n;
            n = child;
            continue;
        }
        // Read before the node is freed. For the top it is null, which ends the loop instead of
        // climbing into the surrounding tree.
        bas_xmp_node *up = n == top ? nullptr : n->parent;
        free_node_fields(p, n);
        n = up;
    }
}

// A child slot may be null after zep_bas_xmp_remove_node_from_packet, or hold a node that is only
// marked as removed; lookups have to skip both.
bool present(const bas_xmp_node *n) { return n && !(n->kind & kind_removed); }

}  // namespace zep_bas_detail

using namespace zep_bas_detail;

// ---------------------------------------------------------------------------
// Names

int bas_xmp_split_name(bas_xmp_packet *p, const char *qname) {
    // The result is left in two buffers of the packet, which the next call overwrites, so callers
    // copy what they want to keep. Both are emptied first: a null name leaves two empty strings,
    // and a name without separator leaves only the local part.
    zep_bas_bs_shorten(p->scratch_uri, 0);
    zep_bas_bs_shorten(p->scratch_local, 0);
    if (!qname) return 0;
    const char *sep = std::strchr(qname, XMP_NS_SEP);
    if (!sep) {
        zep_bas_bs_puts(p->scratch_local, qname);
        return 0;
    }
    zep_bas_bs_write(p->scratch_uri, qname, static_cast<size_t>(sep - qname));
    zep_bas_bs_puts(p->scratch_local, sep + 1);
    return 1;
}

// Gives an empty string when there is no node or no value buffer, so the result can be compared at
// once. In a schema node the value is the schema's URI.
const char *zep_bas_xmp_node_value(bas_xmp_node *node) {
    return node && node->value ? zep_bas_bs_get_cptr(node->value) : "";
}

// ---------------------------------------------------------------------------
// Namespaces and schemas

const char *zep_bas_xmp_fix_pdfa_schema_name(bas_xmp_packet *p, const char *prefix,
                                             uint32_t *usage) {
    // Rows are tried in order, each by its own prefix and then by its word list. The row's own
    // prefix returns the caller's pointer and may set usage; an alias returns the table's prefix
    // and leaves usage 0, so "xap" becomes "xmp". An unknown prefix comes back unchanged.
    if (usage) *usage = 0;
    if (!prefix) return nullptr;
    for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i) {
        const xmp_schema_def &row = standard_schema[i];
        const xmp_usage *u = covering_usage(p, row);
        if (sem(prefix, row.prefix)) {
            // Only bits 0x40 and 0x04 are passed on; bas_xmp_analyze_schema takes 0x04 as its
            // container flag.
            if (u && usage) *usage |= u->flags & 0x44;
            return prefix;
        }
        if (has_word(zep_bas_bs_get_cptr(p->std_schemas[i]), prefix)) {
            if (p->validation >= 2 && u && (u->flags & 0x8))
                zep_bas_raise(p->core, BAS_E_WRONG_NAMESPACE_PREFIX, prefix);
            return row.prefix;
        }
    }
    return prefix;
}

const char *bas_xmp_is_standard_schema_custom_prefix(bas_xmp_packet *p, const char **prefix,
                                                     const char *uri, int *container) {
    // Matches by URI and teaches the packet the prefix used for it. If "foo" is declared for the
    // xmp URI, the list "xmp xap" becomes "xmp xap foo", *prefix becomes "xmp", and later lookups
    // of "foo" find this row. For a URI outside the table it returns null and leaves *prefix
    // alone.
    if (container) *container = 0;
    for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i) {
        const xmp_schema_def &row = standard_schema[i];
        if (!sem(uri, row.namespace_uri)) continue;
        if (prefix && *prefix && **prefix) {
            // listed once: a document repeating a declaration must not
            // grow the text (and every later scan of it) without bound
            if (!has_word(zep_bas_bs_get_cptr(p->std_schemas[i]), *prefix)) {
                zep_bas_bs_putc(p->std_schemas[i], ' ');
                zep_bas_bs_puts(p->std_schemas[i], *prefix);
            }
            const xmp_usage *u = covering_usage(p, row);
            if (container && u && (u->flags & 0x4)) *container = 1;
        }
        // Replaced last, because the steps above still need the prefix as it was declared.
        if (prefix) *prefix = row.prefix;
        return row.namespace_uri;
    }
    return nullptr;
}

const xmp_ns_pair *zep_bas_xmp_set_schemas_uri(bas_xmp_packet *p, const char *prefix,
                                               const char *uri) {
    // The RDF URI is recorded as "rdf" whatever was declared, the x:xmpmeta URI keeps the given
    // prefix, and others are normalised. Without a prefix the standard table is asked by URI.
    if (!uri) return nullptr;
    if (eq(uri, bas_xmp_rdf_uri)) {
        prefix = "rdf";
    } else if (!eq(uri, xmp_meta_uri)) {
        if (prefix)
            prefix = zep_bas_xmp_fix_pdfa_schema_name(p, prefix, nullptr);
        else
            bas_xmp_is_standard_schema_custom_prefix(p, &prefix, uri, nullptr);
    }
    // A pair with a prefix is stored once. When the prefix is still null nothing can be compared,
    // so each such call adds an entry.
    if (prefix)
        for (uint32_t i = 0; i < p->schema_uris.count; ++i) {
            const xmp_ns_pair &e = p->schema_uris.items[i];
            if (eq(e.uri, uri) && eq(e.prefix, prefix)) return &e;
        }
    push_pair(p->core, p->schema_uris, prefix, uri);
    // Points into the list, so it must be used before another pair is pushed.
    return &p->schema_uris.items[p->schema_uris.count - 1];
}

void zep_bas_xmp_clear_schemas_uri(bas_xmp_packet *p) {
    if (p) free_pairs(p->core, p->schema_uris);
}

// Searches from the newest pair back, so the latest declaration of a URI decides. found is needed
// because a matching pair may itself have a null prefix, which looks like no match in the return
// value.
const char *bas_xmp_prefix_of_uri(bas_xmp_packet *p, const char *uri, int *found) {
    if (found) *found = 0;
    for (uint32_t i = p->schema_uris.count; i-- > 0;) {
        const xmp_ns_pair &e = p->schema_uris.items[i];
        if (sem(e.uri, uri)) {
            if (found) *found = 1;
            return e.prefix;
        }
    }
    return nullptr;
}

// Keeps one own copy of each URI, compared by exact text.
void zep_bas_xmp_set_schema_in_use(bas_xmp_packet *p, const char *uri) {
    if (!uri) return;
    for (uint32_t i = 0; i < p->schemas_in_use.count; ++i)
        if (eq(p->schemas_in_use.items[i], uri)) return;
    bas_mem<char> copy{p->core, dup(p->core, uri)};
    xmp_list_push(p->core, p->schemas_in_use, copy.get());
    copy.release();
}

// Standard rows come before custom ones, so a custom schema cannot take over a prefix that a word
// list holds. The returned URI belongs to the table or the packet and must not be freed; it
// survives growth of the custom list, as only the array of pointers moves.
const char *zep_bas_xmp_find_schema(bas_xmp_packet *p, const char *prefix) {
    if (!prefix || !*prefix) return nullptr;
    for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i) {
        if (!has_word(zep_bas_bs_get_cptr(p->std_schemas[i]), prefix)) continue;
        if (p->validation >= 2 && p->pdfa_mode && (p->purpose == 1 || p->purpose == 2)) {
            const xmp_usage *u = covering_usage(p, standard_schema[i]);
            // With strict validation in PDF/A mode a schema flagged 0x10 counts as unknown, and
            // the custom schemas are not tried either.
            if (u && (u->flags & 0x10)) return nullptr;
        }
        return standard_schema[i].namespace_uri;
    }
    for (uint32_t i = 0; i < p->custom_schemas.count; ++i)
        if (sem(p->custom_schemas.items[i].prefix, prefix)) return p->custom_schemas.items[i].uri;
    return nullptr;
}

// A known prefix wins: the URI returned may then differ from the one passed in, which is not
// stored. Callers must go on with the result.
const char *zep_bas_xmp_add_schema(bas_xmp_packet *p, const char *prefix, const char *uri) {
    if (const char *known = zep_bas_xmp_find_schema(p, prefix)) return known;
    push_pair(p->core, p->custom_schemas, prefix, uri);
    return p->custom_schemas.items[p->custom_schemas.count - 1].uri;
}

void zep_bas_xmp_find_standard_property(bas_xmp_packet *p, const char *local, const char *prefix,
                                        bas_xmp_types *types) {
    // Writes *types only when a usable definition is found, so the caller has to fill in its
    // defaults beforehand.
    if (!local || !prefix) return;
    char cut[64];
    const char *colon = std::strchr(prefix, ':');
    if (colon) {
        const size_t n = static_cast<size_t>(colon - prefix);
        // The buffer holds 63 characters and the end mark; a longer prefix ends the search without
        // a result. A prefix such as "xmp:Name" is cut to "xmp".
        if (n >= sizeof cut) return;
        std::memcpy(cut, prefix, n);
        cut[n] = 0;
        prefix = cut;
    }
    const xmp_schema_def *schema = nullptr;
    for (int i = 0; i < XMP_STANDARD_SCHEMAS && !schema; ++i)
        if (has_word(zep_bas_bs_get_cptr(p->std_schemas[i]), prefix)) schema = &standard_schema[i];
    if (!schema || !schema->properties) return;
    bas_xmp_types acc{0, 1};
    for (const xmp_property_def *d = schema->properties; d->name && *d->name; ++d) {
        const char *dl = std::strchr(d->name, ':');
        dl = dl ? dl + 1 : d->name;
        if (std::strcmp(dl, local) != 0) continue;
        if (covers_part(p, d->parts) && p->pdfa_mode && (p->purpose == 1 || p->purpose == 2)) {
            // An exact match for the part replaces whatever earlier rows had added and ends the
            // search. Without one, the bits of the other rows are joined and marked with
            // role_other_part.
            acc = {d->type, d->role};
            break;
        }
        if (d->parts >= p->pdfa_part) {
            acc.type |= d->type;
            acc.role |= d->role | role_other_part;
        }
    }
    // The inline struct bit alone is not enough to call the property known.
    if (acc.type & ~static_cast<uint32_t>(kind_inline_struct)) *types = acc;
}

void bas_xmp_analyze_schema(bas_xmp_packet *p, const char *decl, const char *uri,
                            const char **out_prefix, const char **out_uri, bas_xmp_types *types) {
    // Takes a declaration such as "xmlns:foo" and its URI and settles which prefix and URI the
    // schema goes by. The results may point into decl, uri, the table or the packet, so a caller
    // that keeps them must copy them.
    const char *colon = decl ? std::strchr(decl, ':') : nullptr;
    const bool bare = !colon;
    const char *prefix = colon ? colon + 1 : decl;
    uint32_t usage = 0;
    prefix = zep_bas_xmp_fix_pdfa_schema_name(p, prefix, &usage);
    *types = {kind_schema, usage};
    int container = (usage & 0x4) != 0;
    const char *r = zep_bas_xmp_find_schema(p, prefix);
    if (!r) {
        // The prefix is unknown, so the URI is tried. This also stores the prefix as an alias and
        // sets container anew.
        r = bas_xmp_is_standard_schema_custom_prefix(p, &prefix, uri, &container);
        if (r && bare) {
            // Without a colon the first normalisation saw no real prefix, so its usage bits are
            // fetched again for the standard prefix found by URI.
            prefix = zep_bas_xmp_fix_pdfa_schema_name(p, prefix, &usage);
            types->role = usage;
            container = (usage & 0x4) != 0;
        }
        if (container && p->validation >= 2)
            zep_bas_raise(p->core, BAS_E_WRONG_NAMESPACE_PREFIX, decl);
        if (!r) {
            if (!prefix || !*prefix) {
                *out_prefix = nullptr;
                *out_uri = nullptr;
                // Neither prefix nor URI identifies a schema. Both outputs are null then, although
                // *types has been filled in.
                return;
            }
            r = zep_bas_xmp_add_schema(p, prefix, uri);
        }
    } else if (!sem(r, uri)) {
        if (p->validation >= 2 && container)
            zep_bas_raise(p->core, BAS_E_WRONG_NAMESPACE_URI, prefix);
        bool standard = false;
        // The prefix is already known but for a different URI. A standard prefix keeps the table's
        // URI; for a custom prefix the declared URI is taken, and the packet is marked for
        // validation while value_state is not above zero.
        for (const auto &row : standard_schema) standard = standard || eq(row.prefix, prefix);
        if (uri && *uri && !standard) {
            r = uri;
            if (p->value_state <= 0) {
                p->needs_validation = 1;
                types->role |= role_suspected;
            }
        }
    }
    *out_prefix = prefix;
    *out_uri = r;
}

// ---------------------------------------------------------------------------
// Nodes

bas_xmp_node *bas_xmp_create_tree_node(bas_xmp_packet *p, bas_xmp_node *parent,
                                       bas_xmp_node *schema, const xmp_location *location,
                                       const char *qname, const char *name,
                                       const bas_xmp_node_init *init) {
    // Makes a node, works out its key and appends it to parent, which then owns it. Without a
    // parent the caller owns the result.
    bas_core *core = p->core;
    auto *n = static_cast<bas_xmp_node *>(
        zep_bas_calloc_impl(core, sizeof(bas_xmp_node), "bas_xmp_create_tree_node"));
    n->mode = p->mode;
    n->kind = init->kind;
    n->role = init->role;
    n->parent = parent;
    // A schema node is its own schema, so code that reads n->schema needs no special case for it.
    n->schema = (init->kind & kind_schema) ? n : schema;
    // The depth is the same whether or not x:xmpmeta is there: it gets 2 below root, and RDF gets
    // 3 either below it (2 + 1) or directly below root. A processing instruction stays at its
    // parent's depth.
    if (!parent)
        n->depth = 0;
    else if (ieq(name, "xmpmeta") && ieq(parent->name, "root"))
        n->depth = 2;
    else if (ieq(name, "RDF") && ieq(parent->name, "root"))
        n->depth = 3;
    else
        n->depth = parent->depth + ((init->kind & kind_procinstr) ? 0 : 1);
    // Stands for an unknown place; the offset lookups accept only values above 0.
    n->location = location ? *location : xmp_location{-1, -1, -1};
    // from here on the node is freed when a step fails
    auto fill = [&] {
        n->local = dup(core, init->local);
        n->name = dup(core, name);
        n->value = zep_bas_bs_new(core);
        const bool prop = counts_as_property(n->kind);
        bas_xmp_node *sn = n->schema;
        if (!qname) {
            // Without a qualified name the key is built from the schema's URI, the separator and
            // the local name, the form that accepted and bas_xmp_find_node_by_key take apart
            // again.
            if (sn && sn->local && init->local) {
                bas_bs *k = p->scratch_uri;
                zep_bas_bs_shorten(k, 0);
                zep_bas_bs_puts(k, sn->local);
                zep_bas_bs_putc(k, XMP_NS_SEP);
                zep_bas_bs_puts(k, init->local);
                n->key = dup(core, zep_bas_bs_get_cptr(k));
                if (prop) zep_bas_xmp_set_schema_in_use(p, sn->local);
            }
        } else {
            n->key = dup(core, qname);
            if (prop && !ieq(qname, "rdf:Description") && bas_xmp_split_name(p, qname)) {
                const size_t ul = zep_bas_bs_length(p->scratch_uri);
                const char *su = sn ? sn->local : nullptr;
                // The name lies outside the node's schema if that schema's URI is missing,
                // shorter, or different in the first ul characters. The property table is then
                // asked for type and role by the name's own URI.
                const bool foreign =
                    !su || std::strlen(su) < ul ? true : std::strncmp(qname, su, ul) != 0;
                bas_mem<char> u{core, dup(core, zep_bas_bs_get_cptr(p->scratch_uri))};
                bas_mem<char> l{core, dup(core, zep_bas_bs_get_cptr(p->scratch_local))};
                zep_bas_xmp_set_schema_in_use(p, u.get());
                if (foreign) {
                    if (const auto *row = zep_bas_xmp_find_property_by_entry_ns(l.get(), u.get())) {
                        n->kind |= row->type;
                        n->role |= row->role;
                    }
                }
            }
        }
        // Has to follow the key step, which may just have added the date bit from the table. A
        // date that cannot be converted is kept as given; a date that is also a container or array
        // gets no value.
        if (init->value && *init->value) {
            if ((n->kind & kind_date) && !(n->kind & (kind_container_mask | kind_array))) {
                char *date = nullptr;
                zep_bas_xmp_convert_date(core, &date, init->value, 0);
                zep_bas_bs_puts(n->value, date ? date : init->value);
                zep_bas_free(core, date);
            } else if (!(n->kind & kind_date)) {
                zep_bas_bs_puts(n->value, init->value);
            }
        }
        // Last on purpose: if an earlier step raises, the parent has not seen the node and the
        // guard can free it without leaving a stale pointer.
        if (parent) xmp_list_push(core, parent->children, n);
    };
    {
        bas_scope_exit drop{[p, n] { zep_bas_xmp_release_tree_node(p, n); }};
        fill();
        drop.release();
    }
    if (std_mode_lacks(n->role, p->std_mode)) n->role |= role_inactive;
    // the node is in its tree already: it stays there when this fails
    if (const char *key = bas_xmp_is_alias_key(n->name)) register_alias_name(p, n, key);
    return n;
}

// Gives the table's own string, so equal names yield the same address, which register_alias_name
// relies on. The set is built on the first call and kept. A key listed under "xmp" and "xap"
// counts once and is left out; one under two other prefixes is in.
const char *bas_xmp_is_alias_key(const char *name) {
    // the keys of two or more rows whose prefix is no "xap" alias
    struct key_set {
        const char *keys[XMP_DOCINFO_PROPERTIES];
        int count = 0;
        key_set() {
            for (const auto &row : docinfo_properties) {
                if (!row.key || !*row.key || std::strncmp(row.prefix, "xap", 3) == 0) continue;
                int rows = 0;
                for (const auto &other : docinfo_properties)
                    if (other.key && std::strcmp(other.key, row.key) == 0 && std::strncmp(other.prefix, "xap", 3) != 0)
                        ++rows;
                bool listed = false;
                for (int i = 0; i < count; ++i) listed = listed || std::strcmp(keys[i], row.key) == 0;
                // Each table row adds at most one key, so the array of one slot per row cannot run
                // over.
                if (rows >= 2 && !listed) keys[count++] = row.key;
            }
        }
    };
    static const key_set set;
    if (!name || !*name) return nullptr;
    for (int i = 0; i < set.count; ++i)
        if (set.keys[i][0] == name[0] && std::strcmp(set.keys[i], name) == 0) return set.keys[i];
    return nullptr;
}

uint32_t zep_bas_xmp_tree_node_add_attribute(bas_xmp_packet *p, bas_xmp_node *node,
                                             const char *name, const char *value) {
    // Returns the new number of attributes, which is the position of the added one counted from 1,
    // or 0 if nothing was added. A null value is stored as null, and repeated names are not
    // merged.
    if (!node || !name) return 0;
    {
        bas_mem<char> n{p->core, dup(p->core, name)};
        bas_mem<char> v{p->core, dup(p->core, value)};
        xmp_list_push(p->core, node->attributes, xmp_attribute{n.get(), v.get()});
        n.release();
        v.release();
    }
    if (eq(value, "Resource")) {
        // The name may come with its prefix, as "rdf:parseType", or expanded to the RDF URI, the
        // separator and "parseType". Either form with the value "Resource" marks the node as a
        // resource.
        bool parse_type = eq(name, "rdf:parseType");
        if (!parse_type) {
            const char *sep = std::strchr(name, XMP_NS_SEP);
            const size_t rl = std::strlen(bas_xmp_rdf_uri);
            parse_type = sep && static_cast<size_t>(sep - name) == rl &&
                         std::strncmp(name, bas_xmp_rdf_uri, rl) == 0 && eq(sep + 1, "parseType");
        }
        if (parse_type) node->kind |= kind_resource;
    }
    return node->attributes.count;
}

// Changes neither the old parent's list nor the child's depth. A child that moves must be taken
// out of its old list by the caller, as releasing a tree frees whatever its lists hold.
void zep_bas_xmp_tree_node_add_child(bas_xmp_packet *p, bas_xmp_node *parent, bas_xmp_node *child) {
    if (!child || !parent) return;
    xmp_list_push(p->core, parent->children, child);
    child->parent = parent;
}

// One description can declare several schemas. These extra pairs let the lookups match it by a URI
// or prefix other than its own.
void bas_xmp_add_multichema_name(bas_xmp_packet *p, bas_xmp_node *schema, const char *prefix,
                                 const char *uri) {
    if (schema) push_pair(p->core, schema->extra_schemas, prefix, uri);
}

// Frees the node and all below it but does not touch its parent's list; the caller clears that
// slot first.
void zep_bas_xmp_release_tree_node(bas_xmp_packet *p, bas_xmp_node *node) {
    if (!node) return;
    release_node(p, node);
}

// ---------------------------------------------------------------------------
// Packets

namespace {

bas_xmp_packet *create_packet(bas_core *core, uint32_t purpose, uint32_t part, uint32_t validation,
                              uint32_t pdfa_mode, uint32_t escape_values) {
    // Zeroed memory matters: the guard below may have to delete a half-built packet, and null
    // pointers and empty lists make that possible.
    auto *p = static_cast<bas_xmp_packet *>(
        zep_bas_calloc_impl(core, sizeof(bas_xmp_packet), "bas_xmp_create_packet_ex"));
    p->core = core;
    p->purpose = purpose;
    p->pdfa_part = part;
    p->validation = validation;
    p->pdfa_mode = pdfa_mode;
    p->escape_values = escape_values;
    p->repair = 1;
    p->mode = 1;
    p->value_state = -1;
    p->location = {-1, -1, -1};
    // Set up once core is stored, as deleting reads it. From here to the release a raise frees all
    // that has been built.
    bas_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> owned{core, p};
        p->pdfa_name = zep_bas_strdup(core, part == 2 || part == 3 ? "PDF/A-2" : "PDF/A-1");
        p->scratch_local = zep_bas_bs_new(core);
        p->scratch_uri = zep_bas_bs_new(core);
        p->packet_text = zep_bas_bs_new(core);
        for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i) {
            p->std_schemas[i] = zep_bas_bs_new(core);
            const char *pre = standard_schema[i].prefix;
            zep_bas_bs_puts(p->std_schemas[i], pre);
            // The older "xap" prefixes are listed beside the standard ones, so documents that use
            // them reach the same rows.
            if (eq(pre, "xmp")) zep_bas_bs_puts(p->std_schemas[i], " xap");
            if (eq(pre, "xmpMM")) zep_bas_bs_puts(p->std_schemas[i], " xapMM");
            if (eq(pre, "xmpRights")) zep_bas_bs_puts(p->std_schemas[i], " xapRights");
        }
        // Needs the scratch buffers from above. rdf:RDF must stay the first child of the first
        // child of root, because add_identifiers reaches it by position.
        bas_xmp_node_init root{"root", "root", kind_root, 1};
        p->root = bas_xmp_create_tree_node(p, nullptr, nullptr, nullptr, "root", "root", &root);
        bas_xmp_node_init meta{"xmpmeta", nullptr, kind_structural, 1};
        bas_xmp_node *m =
            bas_xmp_create_tree_node(p, p->root, nullptr, nullptr, "x:xmpmeta", "xmpmeta", &meta);
        zep_bas_xmp_tree_node_add_attribute(p, m, "xmlns:x", xmp_meta_uri);
        bas_xmp_node_init rdf{"RDF", nullptr, kind_structural, 1};
        bas_xmp_node *r =
            bas_xmp_create_tree_node(p, m, nullptr, nullptr, "rdf:RDF", "RDF", &rdf);
        zep_bas_xmp_tree_node_add_attribute(p, r, "xmlns:rdf", bas_xmp_rdf_uri);
        zep_bas_xmp_set_schemas_uri(p, "xml", xmp_xml_uri);
        // attributes of x:xmpmeta are written with the prefix the
        // skeleton declares
        zep_bas_xmp_set_schemas_uri(p, "x", xmp_meta_uri);
    owned.release();
    return p;
}

// The xmpMM description with the two identifiers below rdf:RDF.
void add_identifiers(bas_xmp_packet *p) {
    const char *uri = zep_bas_xmp_find_schema(p, "xmpMM");
    zep_bas_xmp_set_schemas_uri(p, "xmpMM", uri);
    bas_xmp_node *rdf = p->root->children.items[0]->children.items[0];
    // The URI serves as value and as local name: lookups by URI compare the value, while the keys
    // of the properties below are built from the local name.
    const bas_xmp_node_init sinit{uri, uri, kind_schema, 1};
    bas_xmp_node *schema =
        bas_xmp_create_tree_node(p, rdf, nullptr, nullptr, "rdf:Description", "xmpMM", &sinit);
    zep_bas_xmp_tree_node_add_attribute(p, schema, "about", "");
    zep_bas_xmp_tree_node_add_attribute(p, schema, "xmlns:xmpMM", uri);
    for (const char *key : {"InstanceID", "DocumentID"}) {
        // The table must have an xmpMM row for both keys. No qualified name is passed below, so
        // each key is derived from the schema node.
        const xmp_docinfo_property *row = zep_bas_xmp_find_property_by_key(key, "xmpMM");
        const bas_xmp_node_init init{row->property, nullptr, row->type, row->role};
        bas_xmp_node *n = bas_xmp_create_tree_node(p, schema, schema, nullptr, nullptr, row->key, &init);
        zep_bas_xmp_set_uuid(p->core, n);
    }
}

}  // namespace

// Hashes the local name and the current time text, so two properties stamped at the same time
// still differ by name. The text is appended, so the node's value should be empty before the call.
void zep_bas_xmp_set_uuid(bas_core *core, bas_xmp_node *node) {
    char date[BAS_PDFDATE_SIZE];
    zep_bas_get_timestr(core, date, core->qhxrun);
    bas_md5_ctx ctx;
    zep_bas_MD5_Init(&ctx);
    if (node->local) zep_bas_MD5_Update(&ctx, node->local, static_cast<uint32_t>(std::strlen(node->local)));
    zep_bas_MD5_Update(&ctx, date, static_cast<uint32_t>(std::strlen(date)));
    unsigned char digest[16];
    zep_bas_MD5_Final(digest, &ctx);
    static constexpr char hex[] = "0123456789ABCDEF";
    char id[48] = "uuid:";
    size_t at = 5;
    for (int i = 0; i < 16; ++i) {
        id[at++] = hex[digest[i] >> 4];
        id[at++] = hex[digest[i] & 15];
        // Hyphens after bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. With "uuid:"
        // that is 5 + 32 + 4 = 41 characters and the end mark, which fits the 48 bytes of id.
        if (i == 3 || i == 5 || i == 7 || i == 9) id[at++] = '-';
    }
    id[at] = 0;
    zep_bas_bs_puts(node->value, id);
}

bas_xmp_packet *bas_xmp_create_packet_ex(bas_core *core, uint32_t purpose, uint32_t part,
                                       uint32_t validation, uint32_t pdfa_mode, uint32_t ids,
                                       uint32_t escape_values) {
    bas_xmp_packet *p = create_packet(core, purpose, part, validation, pdfa_mode, escape_values);
    // Identifiers are written only for purposes 1 and 2; for others a request is ignored without
    // an error.
    p->write_ids = ids && (purpose == 1 || purpose == 2);
    if (p->write_ids) {
        // create_packet has given up its own guard by now, so adding the identifiers needs a new
        // one.
        bas_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> owned{core, p};
        add_identifiers(p);
        owned.release();
    }
    return p;
}

bas_xmp_packet *zep_bas_xmp_create_packet(bas_core *core, uint32_t purpose, uint32_t part,
                                          uint32_t validation, uint32_t pdfa_mode,
                                          uint32_t escape_values) {
    return bas_xmp_create_packet_ex(core, purpose, part, validation, pdfa_mode, 1, escape_values);
}

// Differs from zep_bas_xmp_create_packet only in the identifiers: the root, x:xmpmeta and rdf:RDF
// nodes are there, and write_ids stays 0.
bas_xmp_packet *zep_bas_xmp_create_empty_packet(bas_core *core, uint32_t purpose, uint32_t part,
                                                uint32_t validation, uint32_t pdfa_mode,
                                                uint32_t escape_values) {
    return create_packet(core, purpose, part, validation, pdfa_mode, escape_values);
}

void zep_bas_xmp_delete_packet(bas_xmp_packet *p) {
    if (!p) return;
    bas_core *core = p->core;
    // The trees go before the alias groups, since freeing a registered node still edits its group.
    zep_bas_xmp_release_tree_node(p, p->root);
    zep_bas_xmp_release_tree_node(p, p->parse_root);
    zep_bas_free(core, p->pdfa_name);
    zep_bas_bs_delete(p->packet_text);
    zep_bas_bs_delete(p->scratch_local);
    zep_bas_bs_delete(p->scratch_uri);
    for (bas_bs *s : p->std_schemas) zep_bas_bs_delete(s);
    free_pairs(core, p->custom_schemas);
    free_pairs(core, p->schema_uris);
    for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
        zep_bas_free(core, p->ns_decls.items[i].prefix);
        zep_bas_free(core, p->ns_decls.items[i].uri);
    }
    zep_bas_free(core, p->ns_decls.items);
    for (uint32_t i = 0; i < p->schemas_in_use.count; ++i)
        zep_bas_free(core, p->schemas_in_use.items[i]);
    zep_bas_free(core, p->schemas_in_use.items);
    bas_xmp_free_ext_schemas(p);
    for (uint32_t i = 0; i < p->alias_groups.count; ++i) {
        // The group's key is not freed, as it is a string of the property table.
        zep_bas_free(core, p->alias_groups.items[i].uri);
        zep_bas_free(core, p->alias_groups.items[i].nodes.items);
    }
    zep_bas_free(core, p->alias_groups.items);
    zep_bas_free(core, p);
}

// Affects checks made from now on; nodes already in the tree are not looked at again.
void zep_bas_xmp_set_validation(bas_xmp_packet *p, uint32_t purpose, uint32_t part,
                                uint32_t validation, uint32_t pdfa_mode) {
    p->purpose = purpose;
    p->pdfa_part = part;
    p->validation = validation;
    p->pdfa_mode = pdfa_mode;
}

int zep_bas_xmp_compare_packets(const bas_xmp_packet *a, const bas_xmp_packet *b) {
    // A null packet sorts before any other, and a packet equals only itself.
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    // by address: consistent while both live, whatever they hold
    return std::less<const bas_xmp_packet *>()(a, b) ? -1 : 1;
}

void zep_bas_xmp_set_repare_mode(bas_xmp_packet *p, uint32_t flag) { p->repair = flag; }
void zep_bas_xmp_set_compress(bas_xmp_packet *p, uint32_t flag) { p->compress = flag; }
uint32_t zep_bas_xmp_get_compress(const bas_xmp_packet *p) { return p->compress; }

// ---------------------------------------------------------------------------
// Lookups (depth-first in child order; the tree's depth is bounded by the
// parser's nesting cap, so recursion is bounded too)

bas_xmp_node *zep_bas_xmp_find_schema_node_by_URI(bas_xmp_packet *p, bas_xmp_node *node,
                                                  const char *uri, int *index) {
    // Tests the descendants but not node itself, so a caller that may start at the schema has to
    // check it separately, as zep_bas_xmp_get_uniq_node does.
    if (!node) return nullptr;
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        // a description joined into a sibling keeps its stale children:
        // searching it would hide the joined ones
        if (!present(c)) continue;
        if (c->kind & kind_schema) {
            if (sem(zep_bas_xmp_node_value(c), uri)) {
                if (index) *index = -1;
                return c;
            }
            int found = -1;
            // No break here: if several extra pairs match, the last one is reported. index is -1
            // when the description's own URI matched, and it is written only on success.
            for (uint32_t k = 0; k < c->extra_schemas.count; ++k)
                if (sem(c->extra_schemas.items[k].uri, uri)) found = static_cast<int>(k);
            if (found >= 0) {
                if (index) *index = found;
                return c;
            }
        }
        if (bas_xmp_node *r = zep_bas_xmp_find_schema_node_by_URI(p, c, uri, index)) return r;
    }
    return nullptr;
}

namespace {

// True if the node's schema goes by this prefix, either as its own name or through one of its
// extra pairs.
bool belongs_to(const bas_xmp_node *c, const char *prefix) {
    const bas_xmp_node *s = c->schema;
    if (!s) return false;
    if (sem(s->name, prefix)) return true;
    for (uint32_t k = 0; k < s->extra_schemas.count; ++k)
        if (sem(s->extra_schemas.items[k].prefix, prefix)) return true;
    return false;
}

// Confirms a match by the URI in the node's key, since one description may mix several schemas.
// The newest pair declared for that URI decides, and a pair without prefix accepts any. A key
// without separator or with an undeclared URI is refused when a prefix is asked for.
bool accepted(bas_xmp_packet *p, const bas_xmp_node *c, const char *prefix) {
    if (!prefix) return true;
    const char *sep = c->key ? std::strchr(c->key, XMP_NS_SEP) : nullptr;
    if (!sep) return false;
    for (uint32_t i = p->schema_uris.count; i-- > 0;) {
        const xmp_ns_pair &e = p->schema_uris.items[i];
        const size_t ul = std::strlen(e.uri);
        if (ul == static_cast<size_t>(sep - c->key) && std::strncmp(e.uri, c->key, ul) == 0)
            return !e.prefix || sem(e.prefix, prefix);
    }
    return false;
}

}  // namespace

bas_xmp_node *bas_xmp_find_node_by_entry(bas_xmp_packet *p, bas_xmp_node *node, const char *local,
                                         const char *prefix) {
    if (!node) return nullptr;
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        if (!present(c)) continue;
        if (prefix && !belongs_to(c, prefix)) {
            // A node of another schema cannot match but may contain one that does, so only its
            // subtree is searched.
            if (bas_xmp_node *r = bas_xmp_find_node_by_entry(p, c, local, prefix)) return r;
            continue;
        }
        if (sem(c->local, local)) {
            if (accepted(p, c, prefix)) return c;
            // The right local name under the wrong URI ends this branch: its children are not
            // searched.
            continue;
        }
        if (bas_xmp_node *r = bas_xmp_find_node_by_entry(p, c, local, prefix)) return r;
    }
    return nullptr;
}

bas_xmp_node *zep_bas_xmp_get_uniq_node(bas_xmp_packet *p, bas_xmp_node *start, const char *local,
                                        const char *uri) {
    // A null start means the whole packet. The schema is found first, and the prefix used below is
    // the one that goes with uri: the node's own name, or that of the extra pair at index.
    if (!start) start = p->root;
    if (!start) return nullptr;
    bas_xmp_node *schema;
    const char *prefix;
    if ((start->kind & kind_schema) && sem(zep_bas_xmp_node_value(start), uri)) {
        schema = start;
        prefix = start->name;
    } else {
        int index = -1;
        schema = zep_bas_xmp_find_schema_node_by_URI(p, start, uri, &index);
        if (!schema) return nullptr;
        prefix = index < 0 ? schema->name : schema->extra_schemas.items[index].prefix;
    }
    return bas_xmp_find_node_by_entry(p, schema, local, prefix);
}

const char *zep_bas_xmp_get_uniq_node_value(bas_xmp_packet *p, bas_xmp_node *start,
                                            const char *local, const char *uri) {
    bas_xmp_node *n = zep_bas_xmp_get_uniq_node(p, start, local, uri);
    // An empty value is reported as null, like a missing node, unlike in zep_bas_xmp_node_value.
    if (!n || !n->value || zep_bas_bs_length(n->value) == 0) return nullptr;
    return zep_bas_bs_get_cptr(n->value);
}

bas_xmp_node *bas_xmp_find_node_by_key(bas_xmp_packet *p, bas_xmp_node *node, const char *name,
                                       const char *prefix) {
    if (!node) return nullptr;
    // Null for an unknown prefix; keys with a URI can then not match, while keys without one are
    // judged by kind alone.
    const char *s = zep_bas_xmp_find_schema(p, prefix);
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        if (!present(c)) continue;
        if (c->schema && c->key) {
            const char *sep = std::strchr(c->key, XMP_NS_SEP);
            bool in_schema;
            if (sep) {
                const size_t ul = static_cast<size_t>(sep - c->key);
                in_schema = s && std::strlen(s) == ul && std::strncmp(s, c->key, ul) == 0;
            } else {
                in_schema = (c->kind & 0xF0) != 0;
            }
            // Compares the name, not the local name as bas_xmp_find_node_by_entry does. A
            // container is passed over, but the search goes on inside it.
            if (in_schema && eq(c->name, name) && !(c->kind & kind_container_mask)) return c;
        }
        if (bas_xmp_node *r = bas_xmp_find_node_by_key(p, c, name, prefix)) return r;
    }
    return nullptr;
}

const char *zep_bas_xmp_get_entry_value(bas_xmp_packet *p, const char *key, const char *prefix) {
    const xmp_docinfo_property *row = zep_bas_xmp_find_property_by_key(key, prefix);
    if (!row || !row->property || !*row->property) return nullptr;
    // The row may carry an alias prefix, so it is normalised before the search. An empty string
    // means that the node exists without a value; null means that the row or the node was not
    // found.
    const char *std_prefix = zep_bas_xmp_fix_pdfa_schema_name(p, row->prefix, nullptr);
    bas_xmp_node *n = bas_xmp_find_node_by_key(p, p->root, row->key, std_prefix);
    return n ? zep_bas_xmp_node_value(n) : nullptr;
}

int zep_bas_xmp_get_offsets(bas_xmp_packet *p, const char *local, const char *uri,
                            int64_t *text_start, int64_t *end) {
    bas_xmp_node *n = zep_bas_xmp_get_uniq_node(p, nullptr, local, uri);
    if (!n) return 0;
    *text_start = n->location.text;
    *end = n->location.end;
    // The outputs are set as soon as the node is found, so they can hold -1 while the result is 0;
    // without a node they are left alone.
    return n->location.text > 0 && n->location.end > 0;
}

int zep_bas_xmp_remove_node_from_packet(bas_xmp_packet *p, const char *uri, const char *local) {
    // A null local name removes the whole description for uri, otherwise one property goes.
    bas_xmp_node *n = local ? zep_bas_xmp_get_uniq_node(p, nullptr, local, uri)
                            : zep_bas_xmp_find_schema_node_by_URI(p, p->root, uri, nullptr);
    if (!n) return 0;
    bas_xmp_node *parent = n->parent;
    if (!parent) {
        // A node without parent is not freed but reset, so a pointer that the packet holds to it
        // stays valid.
        n->kind = 1;
        n->role = 1;
        return 1;
    }
    // The slot is set to null instead of closing the gap, so the positions of the siblings do not
    // change; the lookups skip it.
    for (uint32_t i = 0; i < parent->children.count; ++i)
        if (parent->children.items[i] == n) parent->children.items[i] = nullptr;
    // Needs the node, so it has to run before the release frees it.
    bas_xmp_drop_aliases_into(p, n);
    zep_bas_xmp_release_tree_node(p, n);
    return 1;
}

void zep_bas_xmp_update_entry_type(bas_xmp_packet *p, const char *key, const char *prefix,
                                   uint32_t clear, uint32_t set) {
    const xmp_docinfo_property *row = zep_bas_xmp_find_property_by_key(key, prefix);
    if (!row || !row->property || !*row->property) return;
    const char *std_prefix = zep_bas_xmp_fix_pdfa_schema_name(p, row->prefix, nullptr);
    // Clears before it sets, so a bit in both masks ends up set: kind 0x12 with clear 0x10 and set
    // 0x20 gives 0x22.
    if (bas_xmp_node *n = bas_xmp_find_node_by_key(p, p->root, row->key, std_prefix))
        n->kind = (n->kind & ~clear) | set;
}

void bas_xmp_get_child_offset(bas_xmp_packet *p, bas_xmp_node *node, const char *local,
                              const char *uri, bas_vtr *out) {
    const size_t ul = std::strlen(uri);
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        if (!c) continue;
        const char *sep = c->key ? std::strchr(c->key, XMP_NS_SEP) : nullptr;
        // Collects the matches in tree order. A matching node is not searched further, even if its
        // place is unknown and nothing is stored; other nodes are searched below. out must be set
        // up for xmp_location elements, since one is written straight into the pushed slot.
        if (sep && sep != c->key && static_cast<size_t>(sep - c->key) == ul &&
            std::strncmp(c->key, uri, ul) == 0 && sem(c->local, local)) {
            if (c->location.text > 0 && c->location.end > 0)
                *static_cast<xmp_location *>(zep_bas_detail::vtr_push(out)) = c->location;
        } else if (c->children.count) {
            bas_xmp_get_child_offset(p, c, local, uri, out);
        }
    }
}

int zep_bas_xmp_get_offsets_ex(bas_xmp_packet *p, const char *local, const char *uri,
                               bas_vtr *out) {
    if (!out || !uri) return 0;
    bas_xmp_node *schema = zep_bas_xmp_find_schema_node_by_URI(p, p->root, uri, nullptr);
    if (!schema) return 0;
    bas_xmp_get_child_offset(p, schema, local, uri, out);
    // Entries that were in out before the call count too, so it should be passed in empty.
    return zep_bas_vtr_size(out) > 0;
}
