// Merging a separate XMP tree (parsed text, one inserted property, another
// packet) into a packet's tree: add, merge or replace node by node, keep
// DocInfo aliases in step, and join descriptions of the same namespace.
#include <cstring>

#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpmerge.h"

namespace {

// Copies a source XMP tree into a packet's tree and settles, node by node, whether a source node
// is added, replaces its counterpart or is merged into it. merge_children pairs the children of
// both sides by key and depth and hands pairs to bas_xmp_merge_tree_nodes, which descends again
// through bas_xmp_merge_trees. Aliases, nodes of the same name in other namespaces, receive the
// values in a second pass marked by p->merge_state 2, in which replacing means copying the value
// only. Source nodes are copied, not moved, and replaced nodes must leave all alias lists before
// release.
bool eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
// A null on either side gives false, even when both are null, so callers for whom two missing
// values match must test that themselves.
bool ieq(const char *a, const char *b) { return a && b && zep_bas_stricmp(a, b) == 0; }
// Comments and processing instructions pass this test and are therefore copied from a source;
// skipped also rules them out, for nodes that are to be matched or descended into.
bool present(const bas_xmp_node *n) { return n && !(n->kind & kind_removed); }
bool skipped(const bas_xmp_node *n) {
    return !n || (n->kind & (kind_removed | kind_comment | kind_procinstr));
}

constexpr uint32_t kind_levels = kind_schema | kind_structural | kind_root;
constexpr const char *pdfa_extension_uri = "http://www.aiim.org/pdfa/ns/extension/";

// Grows 0, 2, 4, 8 like the other lists. The list only refers to nodes of the tree, so an entry
// has to be taken out before its node is released.
void push_alias(bas_core *core, xmp_list<bas_xmp_node *> &list, bas_xmp_node *n) {
    if (list.count == list.capacity) {
        if (list.capacity > UINT32_MAX / 2) zep_bas_raise(core, BAS_E_XMP_METADATA_TOO);
        const uint32_t cap = list.capacity ? list.capacity * 2 : 2;
        list.items = static_cast<bas_xmp_node **>(
            zep_bas_realloc_impl(core, list.items, sizeof(bas_xmp_node *) * cap, "push_alias"));
        list.capacity = cap;
    }
    list.items[list.count++] = n;
}

const char *schema_uri(const bas_xmp_node *n) { return n->schema ? n->schema->local : nullptr; }

bool standard_prefix(const char *name) {
    for (const auto &row : standard_schema)
        if (row.prefix && eq(row.prefix, name)) return true;
    return false;
}


// Whether the depth-first alias search from the root would reach c: no
// node on the way is removed, n itself, a schema node of n's namespace, or
// an alias of n (the search does not descend into those).
bool reached(const bas_xmp_packet *p, const bas_xmp_node *c, const bas_xmp_node *n) {
    // Walks up from c instead of searching down from the root, which costs one step per level. c
    // itself is not tested; find_aliases has done that.
    const char *own = schema_uri(n);
    const bas_xmp_node *a = c->parent;
    for (; a && a != p->root; a = a->parent) {
        if (!present(a) || a == n) return false;
        if ((a->kind & kind_schema) && n->schema && eq(schema_uri(a), own)) return false;
        if (a->kind == n->kind && a->role == n->role && eq(a->name, n->name)) return false;
    }
    // If the walk runs out of parents without meeting the root, c hangs in another tree or in a
    // detached part and is no alias.
    return a == p->root;
}

// The nodes with n's name, type and role in other namespaces. Nodes of n's
// own namespace sit below a schema node of that namespace, where the
// search never goes: their whole group is passed over.
void find_aliases(bas_xmp_packet *p, bas_xmp_node *n) {
    // alias_group counts from 1, so group 1 is item 0 and n must already belong to a group.
    const xmp_alias_group &own = p->alias_groups.items[n->alias_group - 1];
    const bool prune_own = n->schema != nullptr;
    for (uint32_t g = 0; g < p->alias_groups.count; ++g) {
        const xmp_alias_group &group = p->alias_groups.items[g];
        if (group.key != own.key) continue;
        if (prune_own && group.uri && eq(group.uri, schema_uri(n))) continue;
        for (uint32_t i = 0; i < group.nodes.count; ++i) {
            bas_xmp_node *c = group.nodes.items[i];
            if (c == n || !present(c) || c->kind != n->kind || c->role != n->role) continue;
            if (!reached(p, c, n)) continue;
            // Counts nodes, not aliases, so it rises only with a node's first one. While it is 0,
            // the sweep in drop_aliases can be left out.
            if (!n->aliases.count) ++p->alias_holders;
            push_alias(p->core, n->aliases, c);
        }
    }
}

// Both schema nodes declare a namespace that the packet uses.
bool same_namespace_in_use(bas_xmp_packet *p, const bas_xmp_node *d, const bas_xmp_node *s) {
    for (uint32_t i = 0; i < s->attributes.count; ++i) {
        const char *v = s->attributes.items[i].value;
        for (uint32_t k = 0; k < d->attributes.count; ++k) {
            const char *dv = d->attributes.items[k].value;
            // Only the values are compared, not the attribute names, so the same URI under two
            // different prefixes still matches.
            if (!bas_xmp_compare_semantic(dv, v, 1)) continue;
            for (uint32_t u = 0; u < p->schemas_in_use.count; ++u)
                if (eq(p->schemas_in_use.items[u], dv)) return true;
            // This value matched but is not in use; the search goes on with the next source
            // attribute.
            break;
        }
    }
    return false;
}

// When this holds, the two bags are merged directly, so descriptions from both sides are combined
// without going through the replace rules for the property itself. Only d's key is tested, because
// the caller has already matched it with s's key.
bool is_extension_bag_pair(const bas_xmp_node *d, const bas_xmp_node *s) {
    if (!(d->role & role_pdfa) || !eq(schema_uri(d), pdfa_extension_uri)) return false;
    if (!eq(d->key, "pdfaExtension:schemas") && !eq(d->name, "schemas")) return false;
    return d->children.count == 1 && s->children.count == 1 && d->children.items[0] &&
           s->children.items[0] && (d->children.items[0]->kind & kind_bag) &&
           (s->children.items[0]->kind & kind_bag);
}

// Moves the last child of parent to index at, shifting the others back.
void move_last_to(bas_xmp_node *parent, uint32_t at) {
    bas_xmp_node **items = parent->children.items;
    bas_xmp_node *last = items[parent->children.count - 1];
    // With children a, b, c, n and at 1, two pointers move up and n lands in the gap: a, n, b, c.
    // When at is the last index nothing moves.
    std::memmove(items + at + 1, items + at,
                 sizeof(bas_xmp_node *) * (parent->children.count - 1 - at));
    items[at] = last;
}

void merge_aliases_of(bas_xmp_packet *p, bas_xmp_node *s) {
    // State 2 means an alias pass is already running. Without this stop, two nodes that are
    // aliases of each other would call each other without end.
    if (p->merge_state == 2 || !s->aliases.count) return;
    const int32_t saved = p->merge_state;
    p->merge_state = 2;
    for (uint32_t i = 0; i < s->aliases.count; ++i)
        if (s->aliases.items[i]) bas_xmp_merge_tree_nodes(p, s->aliases.items[i], s);
    p->merge_state = saved;
}

// Offers the source's children from index first on to the destination.
void merge_children(bas_xmp_packet *p, bas_xmp_node *dst, bas_xmp_node *src, uint32_t first) {
    // Everything before cursor is settled, so a source child is matched only from there on and the
    // order of both sides is kept.
    uint32_t cursor = 0;
    for (uint32_t i = first; i < src->children.count; ++i) {
        bas_xmp_node *s = src->children.items[i];
        if (!present(s)) continue;
        // With the destination used up the child is appended, and cursor moves past it so that the
        // next one is appended too.
        if (cursor >= dst->children.count) {
            bas_xmp_append_tree_node(p, dst, s);
            cursor = dst->children.count;
            continue;
        }
        bool done = false;
        for (uint32_t k = cursor; k < dst->children.count && !done; ++k) {
            bas_xmp_node *d = dst->children.items[k];
            if (skipped(d)) continue;
            if (d->depth < s->depth) {
                // s's level lies below d: the rest of the source goes there
                merge_children(p, d, src, i);
                return;
            }
            if (d->depth > s->depth) {
                bas_xmp_append_tree_node(p, dst, s);
                uint32_t at = 0;
                // Comments go behind the comments already at the front, which keeps their order;
                // other nodes go to index 0. The bound leaves out the node just appended, which is
                // itself a comment.
                if (s->kind & kind_comment)
                    while (at < dst->children.count - 1 && dst->children.items[at] &&
                           (dst->children.items[at]->kind & kind_comment))
                        ++at;
                move_last_to(dst, at);
                // The insertion pushed d from k to k + 1, so the next source child starts at d
                // again.
                cursor = k + 1;
                done = true;
                break;
            }
            if (!bas_xmp_compare_semantic(d->key, s->key, d->depth > 3 ? 1 : 0)) continue;
            if (is_extension_bag_pair(d, s)) {
                bas_xmp_merge_trees(p, d->children.items[0], s->children.items[0]);
            } else if (!(d->kind & kind_schema) || p->merge_state == 2) {
                // Outside an alias pass schema nodes do not take this branch: a matching key is
                // not enough for them, and they must also share a namespace the packet uses.
                // Otherwise the search goes on to the next child.
                bas_xmp_merge_tree_nodes(p, d, s);
            } else if ((s->kind & kind_schema) && same_namespace_in_use(p, d, s)) {
                bas_xmp_merge_tree_nodes(p, d, s);
            } else {
                continue;
            }
            // Stays at k, not k + 1, so that a following source child with the same key can match
            // this node too.
            cursor = k;
            done = true;
        }
        if (!done) {
            bas_xmp_append_tree_node(p, dst, s);
            // Leaves at once because the append has already passed the new node's value to its
            // aliases.
            continue;
        }
        merge_aliases_of(p, s);
    }
}

// A node counts as inside itself, so dropping a node removes entries for it as well as for those
// below it.
bool inside(const bas_xmp_node *n, const bas_xmp_node *top) {
    for (; n; n = n->parent)
        if (n == top) return true;
    return false;
}

void drop_aliases(bas_xmp_packet *p, const bas_xmp_node *gone) {
    // only nodes with alias names take aliases
    for (uint32_t g = 0; g < p->alias_groups.count; ++g) {
        const auto &nodes = p->alias_groups.items[g].nodes;
        for (uint32_t k = 0; k < nodes.count; ++k) {
            bas_xmp_node *at = nodes.items[k];
            uint32_t kept = 0;
            // Packs the kept entries to the front in place; kept never exceeds i, so no unread
            // entry is overwritten. inside follows parent links, so the dropped subtree must still
            // be intact here.
            for (uint32_t i = 0; i < at->aliases.count; ++i)
                if (!inside(at->aliases.items[i], gone)) at->aliases.items[kept++] = at->aliases.items[i];
            at->aliases.count = kept;
        }
    }
}

uint32_t present_children(const bas_xmp_node *n) {
    uint32_t c = 0;
    for (uint32_t i = 0; i < n->children.count; ++i) c += present(n->children.items[i]) ? 1u : 0u;
    return c;
}

}  // namespace

// Merges the children of src into dst; the values and attributes of the two nodes themselves are
// not touched here.
void bas_xmp_merge_trees(bas_xmp_packet *p, bas_xmp_node *dst, bas_xmp_node *src) {
    if (!dst || !src) return;
    merge_children(p, dst, src, 0);
}

void bas_xmp_merge_tree_nodes(bas_xmp_packet *p, bas_xmp_node *d, bas_xmp_node *s) {
    if (!d || !s) return;
    // Such a node is never replaced. It takes a location if it has none, then goes on to the
    // attributes and children below, keeping its own value.
    if (d->kind & kind_keep) {
        if (d->location.start < 0) d->location = s->location;
    } else {
        const bool item = (s->kind & kind_li) && s->parent;
        // For a list item the docinfo and program bits are read from its container, since the
        // array as a whole decides whether it gives way.
        const bas_xmp_node *flags = item ? s->parent : s;
        const bool replace =
            ((flags->kind & kind_docinfo) || ((flags->kind & kind_program) && (s->mode & 0x13))) &&
            d->mode <= s->mode;
        if (item) {
            if (replace) {
                const bool ok = p->merge_state == 2 ? bas_xmp_replace_tree_node(p, d, s)
                                                    : (d->parent && d->parent->parent &&
                                                       bas_xmp_replace_tree_node(p, d->parent, s->parent));
                if (ok) return;
            } else if (s->parent->kind & kind_struct_array) {
                if (d->parent) bas_xmp_append_tree_node(p, d->parent, s);
                return;
            }
        } else if (s->kind & kind_levels) {
            // Schema, structural and root nodes are replaced or merged, but never added a second
            // time beside d as properties can be.
            if (replace && bas_xmp_replace_tree_node(p, d, s)) return;
        } else {
            if (replace || ((s->mode & 0x8) && (d->mode & 0x4))) {
                if (bas_xmp_replace_tree_node(p, d, s)) return;
            } else if (!(s->kind & kind_container_mask) &&
                       ((s->kind & kind_struct_array) ||
                        (!standard_prefix(s->name) &&
                         !(s->kind & (kind_keep | kind_docinfo | kind_program))))) {
                if (d->parent) bas_xmp_append_tree_node(p, d->parent, s);
                return;
            }
        }
    }
    // Reached when nothing was replaced or added, including after a failed replace. The value of s
    // is not taken over here; only attributes, the active state and children are.
    bas_xmp_merge_tree_nodes_attributes(p, d, s);
    // Works one way: an active source wakes an inactive node, but an inactive source does not put
    // an active one to sleep.
    if ((d->role & role_inactive) && !(s->role & role_inactive)) d->role &= ~uint32_t{role_inactive};
    if (s->children.count) bas_xmp_merge_trees(p, d, s);
}

// Makes a deep copy of s as the last child of parent and returns it. The copy takes its schema
// from parent, not from s, since s may belong to another tree.
bas_xmp_node *bas_xmp_append_tree_node(bas_xmp_packet *p, bas_xmp_node *parent,
                                       const bas_xmp_node *s) {
    const bas_xmp_node_init init{s->local, nullptr, s->kind, s->role};
    bas_xmp_node *n =
        bas_xmp_create_tree_node(p, parent, parent->schema, &s->location, s->key, s->name, &init);
    // the constructor may add type bits from the tables: the copy keeps s's
    n->kind = s->kind;
    n->role = s->role;
    // Must come before the alias step, which hands n's value on to the aliases.
    if (s->value) zep_bas_bs_copy(n->value, s->value);
    if (p->merge_state != 2 && !(n->kind & 0x30000007u)) {
        // Aliases are looked up afresh in the packet's own tree, because those listed in s may lie
        // in the source tree.
        bas_xmp_acquire_alias_tree_node(p, p->root, n);
        merge_aliases_of(p, n);
    }
    for (uint32_t i = 0; i < s->attributes.count; ++i)
        zep_bas_xmp_tree_node_add_attribute(p, n, s->attributes.items[i].name,
                                            s->attributes.items[i].value);
    for (uint32_t i = 0; i < s->extra_schemas.count; ++i)
        bas_xmp_add_multichema_name(p, n, s->extra_schemas.items[i].prefix,
                                    s->extra_schemas.items[i].uri);
    // Children flagged as removed are copied as well and keep the flag through kind.
    for (uint32_t i = 0; i < s->children.count; ++i)
        if (s->children.items[i]) bas_xmp_append_tree_node(p, n, s->children.items[i]);
    return n;
}

// Returns 1 when d has given way and 0 when d has no parent or is not among its children; the
// caller then merges instead. In an alias pass d stays where it is and only its value changes.
int bas_xmp_replace_tree_node(bas_xmp_packet *p, bas_xmp_node *d, bas_xmp_node *s) {
    if (p->merge_state == 2) {
        zep_bas_bs_copy(d->value, s->value);
        return 1;
    }
    bas_xmp_node *parent = d->parent;
    if (!parent) return 0;
    uint32_t slot = parent->children.count;
    for (uint32_t i = 0; i < parent->children.count; ++i)
        if (parent->children.items[i] == d) slot = i;
    if (slot == parent->children.count) return 0;
    if (s->location.start < 0) s->location = d->location;
    bas_xmp_append_tree_node(p, parent, s);
    // From a, d, b the append gives a, d, b, n; n then moves into d's slot and the count drops
    // back, leaving a, n, b. Position and count stay as they were.
    parent->children.items[slot] = parent->children.items[--parent->children.count];
    parent->children.items[parent->children.count] = nullptr;
    // nodes that took d (or a node below it) as an alias must not keep it
    if (p->alias_holders) drop_aliases(p, d);
    // Last, because drop_aliases still needs d's links to find entries below it.
    zep_bas_xmp_release_tree_node(p, d);
    return 1;
}

void bas_xmp_merge_tree_nodes_attributes(bas_xmp_packet *p, bas_xmp_node *d, const bas_xmp_node *s) {
    // Fixed before the loop, so attributes added from s are not compared with later ones from s.
    const uint32_t own = d->attributes.count;
    for (uint32_t i = 0; i < s->attributes.count; ++i) {
        const xmp_attribute &a = s->attributes.items[i];
        bool found = false;
        xmp_attribute *take = nullptr;
        for (uint32_t k = 0; k < own; ++k) {
            xmp_attribute &b = d->attributes.items[k];
            // Names containing "about" count as the same attribute, with or without a prefix.
            if (!ieq(b.name, a.name) && !(std::strstr(b.name, "about") && std::strstr(a.name, "about")))
                continue;
            // If the source has a value and d's attribute has none, the value is filled in,
            // provided s's mode is not lower; with a lower mode it is dropped. In the other cases
            // the attribute counts as found only when the values agree apart from case or are both
            // missing.
            if (!a.value || b.value) {
                found = (!a.value && !b.value) || (a.value && b.value && ieq(a.value, b.value));
                take = nullptr;
            } else {
                found = true;
                take = s->mode >= d->mode ? &b : nullptr;
            }
        }
        // Done before anything is added, since take points into the attribute array and adding may
        // move it.
        if (take) take->value = zep_bas_strdup(p->core, a.value);
        // List items may have a missing value filled in, but never gain attributes.
        if (found || (s->kind & kind_li)) continue;
        zep_bas_xmp_tree_node_add_attribute(p, d, a.name, a.value);
        // A new namespace declaration also has to be known as one of d's schemas, not just stored
        // as text.
        if (std::strstr(a.name, "xmlns")) {
            const char *prefix = nullptr, *uri = nullptr;
            bas_xmp_types types{1, 1};
            bas_xmp_analyze_schema(p, a.name, a.value, &prefix, &uri, &types);
            if (uri) bas_xmp_add_multichema_name(p, d, prefix, uri);
        }
    }
}

void bas_xmp_acquire_alias_tree_node(bas_xmp_packet *p, bas_xmp_node *root, bas_xmp_node *n) {
    // Nodes without an alias slot are turned away here, before find_aliases uses alias_group as an
    // index.
    if (!root || !n || (n->kind & 0xF0) || !n->alias_slot) return;
    find_aliases(p, n);
}

void bas_xmp_merge_tree_inside(bas_xmp_packet *p, bas_xmp_node *root) {
    bas_xmp_node *at = root;
    // Goes down to depth 3 along the first real node of each level. If the tree ends earlier there
    // is nothing to join.
    while (at && at->depth < 3) {
        // a leading processing instruction or comment is not the way down
        bas_xmp_node *next = nullptr;
        for (uint32_t i = 0; i < at->children.count && !next; ++i)
            if (!skipped(at->children.items[i])) next = at->children.items[i];
        at = next;
    }
    if (!at) return;
    for (uint32_t i = 0; i < at->children.count; ++i) {
        bas_xmp_node *q = at->children.items[i];
        if (!present(q)) continue;
        for (uint32_t k = i + 1; k < at->children.count; ++k) {
            bas_xmp_node *r = at->children.items[k];
            if (!r || (r->kind & 0x7) || r->depth != q->depth || !eq(r->local, q->local)) continue;
            // The node with fewer children is merged into the fuller one: with 5 in q and 2 in r,
            // r goes into q. On a tie q goes into r, so the later one stays.
            bas_xmp_node *from = present_children(q) > present_children(r) ? r : q;
            bas_xmp_node *into = from == q ? r : q;
            bas_xmp_merge_trees(p, into, from);
            // Only flagged, not unlinked, so the indexes of both loops stay valid.
            from->kind |= kind_removed;
            from->role |= role_inactive;
            // q may be the one just flagged, so it must not be paired again in this round.
            break;
        }
    }
}

// For callers that remove a node themselves; it has to run while the node and its parent links
// still exist.
void bas_xmp_drop_aliases_into(bas_xmp_packet *p, const bas_xmp_node *gone) {
    if (p->alias_holders) drop_aliases(p, gone);
}

void zep_bas_xmp_merge_packets(bas_xmp_packet *p, bas_xmp_packet *other) {
    for (uint32_t i = 0; i < other->schema_uris.count; ++i)
        zep_bas_xmp_set_schemas_uri(p, other->schema_uris.items[i].prefix,
                                    other->schema_uris.items[i].uri);
    const int32_t saved = p->merge_state;
    // Any state but 2 gives a full merge, with nodes replaced and aliases updated. The earlier
    // state is put back at the end, so the call can be nested in another merge.
    p->merge_state = 1;
    bas_xmp_merge_trees(p, p->root, other->root);
    // Needed after the merge, which may have appended a second description of a namespace beside
    // the packet's own. The other packet is not released here.
    bas_xmp_merge_tree_inside(p, p->root);
    p->merge_state = saved;
}
