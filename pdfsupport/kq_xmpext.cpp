// PDF/A extension-schema descriptions: collected from pdfaExtension:schemas
// properties while a packet is parsed.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpvalid.h"

namespace {

// Walks the bag under the schemas property, turns its usable items into records in p->ext_schemas,
// and checks and frees those records. bas_xmp_collect_ext_schemas drives this: it drops items
// whose namespace is already held, adds a zeroed record, passes the item's children through
// bas_xmp_construct_ext_schema_schema, and runs check_description once the record is filled. Field
// names are matched by bas_xmp_get_compare_extension, which overwrites the shared p->scratch_uri
// on the way. From validation level 2 up the readers raise on unknown or missing fields; below it
// they pass over them. The records' strings are copies, held until bas_xmp_free_ext_schemas runs.
template <class T>
T *grow(bas_core *core, xmp_list<T> &list) {
    if (list.count == list.capacity) {
        // Capacities run 0, 2, 4, 8 and so on. Doubling a value above UINT32_MAX / 2 would wrap to
        // a small number, and the write below would then land outside the array.
        if (list.capacity > UINT32_MAX / 2) zep_bas_raise(core, BAS_E_XMP_METADATA_TOO);
        const uint32_t cap = list.capacity ? list.capacity * 2 : 2;
        // The array may move here, so a pointer from an earlier grow on the same list holds only
        // until the next one. Growing a list nested inside an item does not move the item itself.
        list.items = static_cast<T *>(zep_bas_realloc_impl(core, list.items, sizeof(T) * cap, "xmp_ext"));
        list.capacity = cap;
    }
    T *item = &list.items[list.count++];
    // Later code relies on the zeroes: a null string means "not read yet" to take and "missing" to
    // require, and nested lists start with count and capacity 0.
    std::memset(static_cast<void *>(item), 0, sizeof(T));
    return item;
}

// Null entries in a child list count as unusable too, so the loops need no null test of their own.
bool usable(const bas_xmp_node *n) { return n && !(n->kind & (kind_removed | kind_comment)); }

constexpr const char *ext_uri = "http://www.aiim.org/pdfa/ns/extension/";

bool strict(const bas_xmp_packet *p) { return p->validation >= 2; }

// The prefix of the pdfaExtension:schemas property's schema, for messages.
const char *k_prefix(const bas_xmp_node *k) {
    // Gives an empty string rather than null at any gap in the chain, because the result goes
    // straight into message arguments.
    return k && k->schema && k->schema->name ? k->schema->name : "";
}

bool is_li(const bas_xmp_node *n) { return n->key && std::strcmp(n->key, "rdf:li") == 0; }

const char *name_of(const bas_xmp_node *n) { return n->name ? n->name : ""; }

// The local part of a parsed name.
const char *local_of(const bas_xmp_node *n) {
    if (!n->key) return "";
    const char *sep = std::strchr(n->key, XMP_NS_SEP);
    return sep ? sep + 1 : n->key;
}

// An item that must be an rdf:li at level 2.
void check_li(bas_xmp_packet *p, const bas_xmp_node *item, const bas_xmp_node *k) {
    if (strict(p) && !is_li(item))
        zep_bas_raise(p->core, BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF, name_of(item), k_prefix(k), "li");
}

void unknown_field(bas_xmp_packet *p, const bas_xmp_node *f, const bas_xmp_node *k) {
    // Below level 2 the field is dropped without a message and the rest of the item is still read.
    if (strict(p)) zep_bas_raise(p->core, BAS_E_FORBIDDEN_PROPERTY_PREDEFINED, name_of(f), k_prefix(k));
}

// The first missing of the named fields raises the error at level 2.
void require(bas_xmp_packet *p, int err, std::initializer_list<std::pair<const char *, const char *>> fields) {
    if (!strict(p)) return;
    // The list order decides which gap is reported when several fields are missing, so callers put
    // the fields in the order they want them named.
    for (const auto &f : fields)
        if (!f.second) zep_bas_raise(p->core, err, f.first);
}

// The field takes a copy of the node's value (the first one wins).
void take(bas_xmp_packet *p, char **field, bas_xmp_node *n) {
    // The copy keeps the record independent of the tree. Testing for null first also means a
    // repeated field cannot overwrite, and so leak, the earlier copy.
    if (!*field) *field = zep_bas_strdup(p->core, zep_bas_xmp_node_value(n));
}

bool is(bas_xmp_packet *p, const bas_xmp_node *n, const char *prefixed) {
    // The document may bind any prefix to the namespace: the comparison goes by the URI in n->key,
    // not by the prefix in n->name.
    return bas_xmp_get_compare_extension(p, n->key, prefixed) != 0;
}

// The items of the array below a list-valued field.
bas_xmp_node *items_of(bas_xmp_node *x) {
    for (uint32_t i = 0; i < x->children.count; ++i)
        if (usable(x->children.items[i]) && (x->children.items[i]->kind & kind_container_mask))
            return x->children.items[i];
    return nullptr;
}

// Calls f for each field below an item; fields given as attributes or in
// the nested form sit in an rdf:Description.
template <class F>
void each_field(bas_xmp_node *item, F &&f) {
    for (uint32_t i = 0; i < item->children.count; ++i) {
        bas_xmp_node *c = item->children.items[i];
        if (!usable(c)) continue;
        // Only one rdf:Description level is opened. A Description inside another one reaches f as
        // a field of its own.
        if (c->key && std::strcmp(c->key, "rdf:Description") == 0) {
            for (uint32_t k = 0; k < c->children.count; ++k)
                if (usable(c->children.items[k])) f(c->children.items[k]);
            continue;
        }
        f(c);
    }
}

// The array below a list-valued field; at level 2 it must be of the
// field's own container kind.
bas_xmp_node *checked_items(bas_xmp_packet *p, bas_xmp_node *x) {
    bas_xmp_node *seq = items_of(x);
    // A mismatch gives null, not an error; the callers' loops test for null and then read no
    // items.
    if (strict(p) && (!seq || (seq->kind & kind_container_mask) != (x->kind & kind_container_mask))) return nullptr;
    return seq;
}

void read_properties(bas_xmp_packet *p, bas_xmp_node *k, bas_xmp_node *x, xmp_ext_schema *d) {
    // Set before the list is looked at, so it records that the field occurred even when no item is
    // read. check_description tests this flag, not the number of properties.
    d->has_properties = 1;
    bas_xmp_node *seq = checked_items(p, x);
    for (uint32_t i = 0; seq && i < seq->children.count; ++i) {
        bas_xmp_node *item = seq->children.items[i];
        if (!usable(item)) continue;
        check_li(p, item, k);
        // r stays valid while the item is read, since nothing in the callback adds to
        // d->properties.
        xmp_ext_property *r = grow(p->core, d->properties);
        each_field(item, [&](bas_xmp_node *f) {
            // Skipped before the name tests, so such a node never counts as an unknown field.
            if (f->kind & kind_inline_struct) return;
            if (is(p, f, "pdfaProperty:category")) {
                take(p, &r->category, f);
                // The test uses this node's value, not r->category, so a repeated category is
                // checked as well although take keeps the first. The comparison is exact:
                // "Internal" is refused at level 2.
                const char *v = zep_bas_xmp_node_value(f);
                if (strict(p) && std::strcmp(v, "internal") != 0 && std::strcmp(v, "external") != 0)
                    zep_bas_raise(p->core, BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF, local_of(f), k_prefix(k),
                                  "internal, external");
            } else if (is(p, f, "pdfaProperty:description")) {
                take(p, &r->description, f);
            } else if (is(p, f, "pdfaProperty:name")) {
                take(p, &r->name, f);
            } else if (is(p, f, "pdfaProperty:valueType")) {
                take(p, &r->value_type, f);
            } else {
                unknown_field(p, f, k);
            }
        });
        // Runs after all fields of the item were seen, because they may come in any order.
        require(p, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_PROPERTY,
                {{"pdfaProperty:category", r->category},
                 {"pdfaProperty:description", r->description},
                 {"pdfaProperty:name", r->name},
                 {"pdfaProperty:valueType", r->value_type}});
    }
}

void read_value_types(bas_xmp_packet *p, bas_xmp_node *k, bas_xmp_node *x, xmp_ext_schema *d) {
    bas_xmp_node *seq = checked_items(p, x);
    for (uint32_t i = 0; seq && i < seq->children.count; ++i) {
        bas_xmp_node *item = seq->children.items[i];
        if (!usable(item)) continue;
        check_li(p, item, k);
        xmp_ext_value_type *t = grow(p->core, d->value_types);
        each_field(item, [&](bas_xmp_node *f) {
            if (f->kind & kind_inline_struct) return;
            if (is(p, f, "pdfaType:description")) take(p, &t->description, f);
            else if (is(p, f, "pdfaType:namespaceURI")) take(p, &t->namespace_uri, f);
            else if (is(p, f, "pdfaType:prefix")) take(p, &t->prefix, f);
            else if (is(p, f, "pdfaType:type")) take(p, &t->type, f);
            else if (is(p, f, "pdfaType:field")) {
                // A field list is a second array inside the type, read by the same steps as the
                // outer one: container check, rdf:li check, new record, fields, required names.
                bas_xmp_node *fseq = checked_items(p, f);
                for (uint32_t n = 0; fseq && n < fseq->children.count; ++n) {
                    bas_xmp_node *fi = fseq->children.items[n];
                    if (!usable(fi)) continue;
                    check_li(p, fi, k);
                    // This grows t->fields only, so both t and r stay valid through the inner
                    // callback.
                    xmp_ext_field *r = grow(p->core, t->fields);
                    each_field(fi, [&](bas_xmp_node *g) {
                        if (g->kind & kind_inline_struct) return;
                        if (is(p, g, "pdfaField:description")) take(p, &r->description, g);
                        else if (is(p, g, "pdfaField:name")) take(p, &r->name, g);
                        else if (is(p, g, "pdfaField:valueType")) take(p, &r->value_type, g);
                        else unknown_field(p, g, k);
                    });
                    require(p, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_FIELD,
                            {{"pdfaField:description", r->description},
                             {"pdfaField:name", r->name},
                             {"pdfaField:valueType", r->value_type}});
                }
            } else {
                unknown_field(p, f, k);
            }
        });
        // pdfaType:field is not in this list: a type without fields is accepted, while each field
        // that is present must be complete.
        require(p, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_TYPE,
                {{"pdfaType:description", t->description},
                 {"pdfaType:namespaceURI", t->namespace_uri},
                 {"pdfaType:prefix", t->prefix},
                 {"pdfaType:type", t->type}});
    }
}

// A value type names one of the description's own types, or a container
// form of one ("seq T" and the like).
bool described_type(const xmp_ext_schema &d, const char *vt) {
    for (uint32_t i = 0; i < d.value_types.count; ++i) {
        const char *t = d.value_types.items[i].type;
        if (!t) continue;
        if (bas_xmp_compare_semantic(t, vt, 0)) return true;
        for (const char *box : {"alt ", "bag ", "seq "}) {
            const size_t bl = std::strlen(box);
            // For "seq Point" the box "seq " has length 4, so "Point" is compared with the type
            // name. One container word is taken off, so "seq bag Point" would need a type called
            // "bag Point".
            if (std::strncmp(vt, box, bl) == 0 && bas_xmp_compare_semantic(vt + bl, t, 0)) return true;
        }
    }
    return false;
}

// The checks of a complete description under the PDF/A rules.
void check_description(bas_xmp_packet *p, const xmp_ext_schema &d) {
    // These three raises must not return: the code below uses namespace_uri and prefix without
    // testing them again.
    if (!d.namespace_uri) zep_bas_raise(p->core, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_SCHEMA, "pdfaSchema:namespaceURI");
    if (!d.prefix) zep_bas_raise(p->core, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_SCHEMA, "pdfaSchema:prefix");
    if (!d.has_properties) zep_bas_raise(p->core, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_SCHEMA, "pdfaSchema:property");
    const size_t ul = std::strlen(d.namespace_uri);
    // The URI has to end in '/' or '#', so that a local name can be joined on to it; one ending in
    // "ns" is reported. Parts 2 and 3 raise, other parts only warn and go on to the type checks.
    if (p->pdfa_mode && ul >= 2 && d.namespace_uri[ul - 1] != '/' && d.namespace_uri[ul - 1] != '#') {
        if (p->pdfa_part == 2 || p->pdfa_part == 3)
            zep_bas_raise(p->core, BAS_E_NAMESPACE_URI_PREFIX, d.namespace_uri, d.prefix);
        zep_bas_warn(p->core, BAS_E_NAMESPACE_URI_PREFIX, d.namespace_uri, d.prefix);
    }
    for (uint32_t i = 0; i < d.properties.count; ++i) {
        const char *vt = d.properties.items[i].value_type;
        // A result of 0 or more means a standard type, which needs no description. A property
        // without a value type is passed over here, because require has dealt with it at level 2.
        if (!vt || bas_xmp_is_standard_type(vt) >= 0) continue;
        // With no described types at all the missing valueType list is reported; otherwise the
        // message names the one type that was not found.
        if (!d.value_types.count)
            zep_bas_raise(p->core, BAS_E_REQUIRED_PROPERTY_MISSING_PDF_SCHEMA, "pdfaSchema:valueType");
        if (!described_type(d, vt))
            zep_bas_raise(p->core, BAS_E_DESCRIPTION_CUSTOM_VALUE_TYPE_MISSING_PDF_1720, vt);
    }
    for (uint32_t i = 0; i < d.value_types.count; ++i) {
        const xmp_ext_value_type &t = d.value_types.items[i];
        for (uint32_t f = 0; f < t.fields.count; ++f) {
            const char *vt = t.fields.items[f].value_type;
            if (!vt || bas_xmp_is_standard_type(vt) >= 0) continue;
            // The whole list is searched, so a field may use a type described later in it, or the
            // type it belongs to.
            if (!described_type(d, vt))
                zep_bas_raise(p->core, BAS_E_DESCRIPTION_CUSTOM_VALUE_TYPE_MISSING_PDF_1722, vt);
        }
    }
}

const char *namespace_of(bas_xmp_packet *p, bas_xmp_node *item) {
    const char *uri = nullptr;
    each_field(item, [&](bas_xmp_node *f) {
        // The first namespace wins, as in take. The pointer belongs to the node and is not copied,
        // so it must not outlive the node's value.
        if (!uri && is(p, f, "pdfaSchema:namespaceURI")) uri = zep_bas_xmp_node_value(f);
    });
    return uri;
}

}  // namespace

// Takes a parsed name (URI, separator, local part) and a prefixed one. For "pdfaProperty:name" the
// local parts must both be "name", and the URI's registered prefix must be the 12 characters
// before the colon. A missing separator, colon or prefix gives 0.
int bas_xmp_get_compare_extension(bas_xmp_packet *p, const char *qname, const char *prefixed) {
    if (!qname || !prefixed) return 0;
    const char *sep = std::strchr(qname, XMP_NS_SEP);
    const char *colon = std::strchr(prefixed, ':');
    if (!sep || !colon) return 0;
    if (!bas_xmp_compare_semantic(sep + 1, colon + 1, 1)) return 0;
    bas_bs *uri = p->scratch_uri;
    // The buffer is shared by all calls on the packet and still holds the last URI, so it is
    // emptied before this one is written.
    zep_bas_bs_shorten(uri, 0);
    zep_bas_bs_write(uri, qname, static_cast<size_t>(sep - qname));
    int found = 0;
    const char *prefix = bas_xmp_prefix_of_uri(p, zep_bas_bs_get_cptr(uri), &found);
    if (!prefix) return 0;
    const size_t pl = static_cast<size_t>(colon - prefixed);
    // The length test stops a longer prefix that merely begins with the wanted one from matching.
    return std::strlen(prefix) == pl && std::strncmp(prefix, prefixed, pl) == 0;
}

void bas_xmp_construct_ext_schema_schema(bas_xmp_packet *p, bas_xmp_node *schemas, bas_xmp_node *x,
                                         xmp_ext_schema *d) {
    // Fields wrapped in an rdf:Description are handed back to this function one by one and fill
    // the same record. The schemas node is passed along only to supply the prefix for messages.
    if (x->key && std::strcmp(x->key, "rdf:Description") == 0) {
        for (uint32_t i = 0; i < x->children.count; ++i)
            if (usable(x->children.items[i]) && !(x->children.items[i]->kind & kind_inline_struct))
                bas_xmp_construct_ext_schema_schema(p, schemas, x->children.items[i], d);
        return;
    }
    if (is(p, x, "pdfaSchema:namespaceURI")) take(p, &d->namespace_uri, x);
    else if (is(p, x, "pdfaSchema:prefix")) take(p, &d->prefix, x);
    else if (is(p, x, "pdfaSchema:schema")) take(p, &d->schema, x);
    else if (is(p, x, "pdfaSchema:property")) read_properties(p, schemas, x, d);
    else if (is(p, x, "pdfaSchema:valueType")) read_value_types(p, schemas, x, d);
    else unknown_field(p, x, schemas);
}

void bas_xmp_collect_ext_schemas(bas_xmp_packet *p, bas_xmp_node *k) {
    p->in_ext_schemas = 0;
    if (!k) return;
    if (p->pdfxid_ext_added && p->ext_schemas.count >= 2 && zep_bas_xmp_get_uniq_node(p, nullptr, "schemas", ext_uri))
        zep_bas_raise(p->core, BAS_E_ANOTHER_XMP_EXTENSION);
    // The last child is taken as the bag; earlier children are not looked at. Below level 2 a
    // missing bag simply ends the collection.
    bas_xmp_node *bag = k->children.count ? k->children.items[k->children.count - 1] : nullptr;
    if (strict(p) && (!bag || !bag->children.count ||
                      (bag->kind & kind_container_mask) != (k->kind & kind_container_mask)))
        zep_bas_raise(p->core, BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF, name_of(k), k_prefix(k), "Bag");
    if (!bag) return;
    for (uint32_t i = 0; i < bag->children.count; ++i) {
        bas_xmp_node *m = bag->children.items[i];
        if (!usable(m)) continue;
        check_li(p, m, k);
        // Read before a record is added, so that a superseded item leaves no half-filled record
        // behind. An item without a namespace is compared with nothing and always gets a record.
        const char *uri = namespace_of(p, m);
        bool superseded = false;
        for (uint32_t e = 0; uri && e < p->ext_schemas.count && !superseded; ++e) {
            const xmp_ext_schema &old = p->ext_schemas.items[e];
            if (!bas_xmp_compare_semantic(old.namespace_uri, uri, 1)) continue;
            // A tie goes to the description already held: with origin_mode 2 and mode 2 the new
            // item is dropped, with mode 3 it is kept.
            if (old.origin_mode >= m->mode) {
                superseded = true;
            } else {
                // a later merge lets the newer description replace the older
                bag->kind = (bag->kind & ~0xD00000u) | kind_docinfo;
            }
        }
        if (superseded) {
            // The node stays in the tree and is only flagged; usable and the merge code then step
            // over it.
            m->kind |= kind_removed;
            continue;
        }
        // d points into p->ext_schemas, so nothing may add to that list until the item is
        // finished; the readers grow only the lists inside d.
        xmp_ext_schema *d = grow(p->core, p->ext_schemas);
        d->origin_mode = k->mode;
        for (uint32_t c = 0; c < m->children.count; ++c)
            if (usable(m->children.items[c])) bas_xmp_construct_ext_schema_schema(p, k, m->children.items[c], d);
        // Has to wait until every child is read, since the type checks need the properties and the
        // value types together.
        if (bas_xmp_pdfa_checks(p)) check_description(p, *d);
    }
}

void bas_xmp_free_ext_schemas(bas_xmp_packet *p) {
    bas_core *core = p->core;
    for (uint32_t i = 0; i < p->ext_schemas.count; ++i) {
        xmp_ext_schema &d = p->ext_schemas.items[i];
        zep_bas_free(core, d.namespace_uri);
        zep_bas_free(core, d.prefix);
        zep_bas_free(core, d.schema);
        // Strings and inner arrays go before the array that holds them, as the pointers to them
        // are stored in it. A new string field in a record needs its own free here.
        for (uint32_t k = 0; k < d.properties.count; ++k) {
            xmp_ext_property &r = d.properties.items[k];
            zep_bas_free(core, r.category);
            zep_bas_free(core, r.description);
            zep_bas_free(core, r.name);
            zep_bas_free(core, r.value_type);
        }
        zep_bas_free(core, d.properties.items);
        for (uint32_t k = 0; k < d.value_types.count; ++k) {
            xmp_ext_value_type &t = d.value_types.items[k];
            zep_bas_free(core, t.description);
            zep_bas_free(core, t.namespace_uri);
            zep_bas_free(core, t.prefix);
            zep_bas_free(core, t.type);
            for (uint32_t f = 0; f < t.fields.count; ++f) {
                zep_bas_free(core, t.fields.items[f].description);
                zep_bas_free(core, t.fields.items[f].name);
                zep_bas_free(core, t.fields.items[f].value_type);
            }
            zep_bas_free(core, t.fields.items);
        }
        zep_bas_free(core, d.value_types.items);
    }
    zep_bas_free(core, p->ext_schemas.items);
    // Clears the pointer, count and capacity together, so no freed record can be reached and a
    // later grow starts again from nothing.
    p->ext_schemas = {};
}

int zep_bas_xmp_is_fatal_error_to_skip_XMP(const bas_xmp_packet *p) { return p->xml_error == 3 ? 1 : 0; }
