// XMP text to node tree with expat. The handlers never let an error unwind
// through expat: it is kept, the parser is stopped and the error is raised
// once XML_Parse has returned.
#include "pdfsupport/bas_xmpparse.h"

#include <expat.h>

#include <climits>
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_dlib.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pdfsupport/bas_xmlesc.h"
#include "pdfsupport/bas_xmpmerge.h"
#include "pdfsupport/bas_xmpvalid.h"

// Both entry points cut their input into pieces of at most this many bytes, and a piece shorter
// than this is taken as the end of the input. parse_piece casts the length to int, so the value
// has to fit one.
constexpr size_t block = XMP_READ_BLOCK;

// State of one parse. bas_expat_initialize_parser allocates it and bas_expat_cleanup_parser frees
// it. The guard keeps an error raised inside a handler until parse_piece raises it again outside
// expat.
struct bas_xmp_parse_state {
    bas_cb_error guard;
    // Raised by start_element and lowered by end_element. It counts elements of the text, not tree
    // nodes, because some elements create more than one node.
    int open_elements;
    size_t items;  // elements and attributes parsed, against XMP_MAX_ITEMS
};

namespace {

// expat is loaded when the first packet is parsed: most runs parse none.
#define EXPAT_FUNCS(X) \
    X(XML_ErrorString) \
    X(XML_GetCurrentByteIndex) \
    X(XML_GetCurrentColumnNumber) \
    X(XML_GetCurrentLineNumber) \
    X(XML_GetErrorCode) \
    X(XML_Parse) \
    X(XML_ParserCreateNS) \
    X(XML_ParserFree) \
    X(XML_SetCharacterDataHandler) \
    X(XML_SetElementHandler) \
    X(XML_SetNamespaceDeclHandler) \
    X(XML_SetParamEntityParsing) \
    X(XML_SetProcessingInstructionHandler) \
    X(XML_SetUserData) \
    X(XML_StopParser)
// One function pointer for each name in EXPAT_FUNCS. A further expat function needs just a new
// entry in that list, which gives both the field here and its lookup in expat_loaded.
struct expat_api {
    EXPAT_FUNCS(ZEP_BAS_DLIB_FIELD)
};

// The load runs once, in the initializer of the second static, and its outcome is kept for the
// rest of the process. After a failure each later call returns null again without another attempt.
const expat_api *expat_loaded() {
    static expat_api api;
    static const expat_api *const loaded = ZEP_BAS_DLIB_LOAD(ZEP_EXPAT_SONAME, EXPAT_FUNCS, api) ? &api : nullptr;
    return loaded;
}

// Only where a parser exists, which needs the table.
const expat_api &expat() { return *expat_loaded(); }

constexpr const char *meta_uri = "adobe:ns:meta/";
constexpr const char *pdfx_uri = "http://ns.adobe.com/pdfx/1.3/";

// Null on either side gives false, so two nulls do not count as equal. declared_elsewhere depends
// on this: two default namespace declarations, both with a null prefix, do not match each other.
bool ieq(const char *a, const char *b) { return a && b && zep_bas_stricmp(a, b) == 0; }
bool eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

void line_col(bas_xmp_packet *p, long long *line, long long *col) {
    *line = static_cast<long long>(expat().XML_GetCurrentLineNumber(p->parser));
    *col = static_cast<long long>(expat().XML_GetCurrentColumnNumber(p->parser));
}

// Runs a handler body under the guard; a failure stops the parser.
template <class Body>
void guarded(void *ud, Body &&body) {
    // The user data is the packet set in bas_expat_initialize_parser. XML_FALSE makes the stop
    // final instead of a pause, so XML_Parse returns an error status. Expat may still deliver a
    // few callbacks after the stop, such as the end of an empty element.
    auto *p = static_cast<bas_xmp_packet *>(ud);
    if (!zep_bas_callback_guard(p->core, p->parse->guard, [&] { body(p); }))
        expat().XML_StopParser(p->parser, XML_FALSE);
}

// Owned copies of the two halves of a parsed name.
struct split_name {
    bas_mem<char> uri_copy;
    bas_mem<char> local_copy;
    char *uri = nullptr;
    char *local = nullptr;
    // bas_xmp_split_name leaves its result in the two scratch buffers of the packet, which
    // start_ns, add_xmlns and process_attributes overwrite. The copies let a caller hold both
    // halves across such calls.
    explicit split_name(bas_xmp_packet *p, const char *name) : uri_copy(p->core), local_copy(p->core) {
        bas_xmp_split_name(p, name);
        // Each copy is given to its owner before the next allocation, so a raise in the second
        // strdup still frees the first copy.
        uri = zep_bas_strdup(p->core, zep_bas_bs_get_cptr(p->scratch_uri));
        uri_copy.reset(uri);
        local = zep_bas_strdup(p->core, zep_bas_bs_get_cptr(p->scratch_local));
        local_copy.reset(local);
    }
};

// "rdf" for the RDF namespace, else the newest prefix of the URI, else "".
const char *prefix_of(bas_xmp_packet *p, const char *uri, int *declared) {
    if (declared) *declared = 0;
    if (!*uri) return "";
    if (ieq(uri, bas_xmp_rdf_uri)) {
        if (declared) *declared = 1;
        return "rdf";
    }
    const char *pre = bas_xmp_prefix_of_uri(p, uri, declared);
    return pre ? pre : "";
}

// Appends a declaration with its own copies of both strings. They stay with their holders until
// the list has room, so a raise while it grows leaks neither. Capacity runs 2, 4, 8 and so on, and
// the test against half of UINT32_MAX keeps the doubling from wrapping.
void push_decl(bas_xmp_packet *p, const char *prefix, const char *uri, uint32_t structural) {
    bas_core *core = p->core;
    bas_mem<char> pre{core, prefix ? zep_bas_strdup(core, prefix) : nullptr};
    bas_mem<char> u{core, zep_bas_strdup(core, uri)};
    auto &list = p->ns_decls;
    if (list.count == list.capacity) {
        if (list.capacity > UINT32_MAX / 2) zep_bas_raise(core, BAS_E_XMP_METADATA_TOO);
        const uint32_t cap = list.capacity ? list.capacity * 2 : 2;
        list.items = static_cast<xmp_ns_decl *>(
            zep_bas_realloc_impl(core, list.items, sizeof(xmp_ns_decl) * cap, "push_decl"));
        list.capacity = cap;
    }
    // Expat reports a namespace before the element that carries it, so the recorded depth is that
    // of the enclosing node. The structural argument fills both flags: a caller that passes 1 gets
    // an entry that is already closed unless it clears the flag.
    list.items[list.count++] = xmp_ns_decl{pre.release(), u.release(),
                                           p->parse_current ? p->parse_current->depth : 0, structural, structural};
}

// Tells whether the prefix is bound to a different URI. The oldest entry with that prefix decides,
// and closed entries still in the list count too. An equal URI returns false and sets same, so the
// caller can tell a repeated binding from a free prefix.
bool declared_elsewhere(bas_xmp_packet *p, const char *prefix, const char *uri, bool *same) {
    *same = false;
    for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
        const xmp_ns_decl &d = p->ns_decls.items[i];
        if (!eq(d.prefix, prefix)) continue;
        if (eq(d.uri, uri)) {
            *same = true;
            return false;
        }
        return true;
    }
    return false;
}

void start_ns(bas_xmp_packet *p, const char *prefix, const char *uri) {
    if (!uri) return;
    if (eq(uri, bas_xmp_rdf_uri) || eq(uri, meta_uri)) {
        // structural, but open: the end of its scope pairs with it
        push_decl(p, prefix, uri, 1);
        p->ns_decls.items[p->ns_decls.count - 1].closed = 0;
        return;
    }
    bas_bs *name = p->scratch_local;
    zep_bas_bs_shorten(name, 0);
    if (prefix) {
        const char *pre = zep_bas_xmp_fix_pdfa_schema_name(p, prefix, nullptr);
        bas_xmp_is_standard_schema_custom_prefix(p, &pre, uri, nullptr);
        bool same = false;
        if (declared_elsewhere(p, pre, uri, &same)) {
            // Looks for a free variant of a prefix that is taken. If "a" is bound to one URI and
            // arrives with a second, the second is recorded as "a_1". If "a" comes again with the
            // second URI while both entries are listed, "a_1" is found with the same URI and used
            // again.
            char cand[96];
            for (int k = 1; k <= 100; ++k) {
                zep_bas_snprintf_cut(p->core, cand, sizeof cand, "%s_%d", pre, k);
                if (!declared_elsewhere(p, cand, uri, &same) || same) break;
            }
            zep_bas_bs_puts(name, cand);
        } else {
            zep_bas_bs_puts(name, pre);
        }
    } else if (eq(uri, pdfx_uri)) {
        zep_bas_bs_puts(name, "pdfx");
    }
    // An empty name becomes a null prefix, not an empty string. add_xmlns tests for null to decide
    // whether it must look the prefix up by URI.
    const bool has_prefix = zep_bas_bs_length(name) > 0;
    bas_mem<char> kept{p->core, has_prefix ? zep_bas_strdup(p->core, zep_bas_bs_get_cptr(name)) : nullptr};
    push_decl(p, kept.get(), uri, 0);
    zep_bas_xmp_set_schemas_uri(p, kept.get(), uri);
}

// Expat ends scopes innermost first and passes no URI, so the newest open entry is the one closed.
// The end of a scope is reported after the end of its element, so end_element still sees the
// declarations of that element as open.
void end_ns(bas_xmp_packet *p) {
    auto &list = p->ns_decls;
    for (uint32_t i = list.count; i-- > 0;)
        if (!list.items[i].closed) {
            list.items[i].closed = 1;
            break;
        }
    // scopes end in reverse order: closed entries at the end go, so the
    // list stays as short as the nesting
    while (list.count && list.items[list.count - 1].closed) {
        xmp_ns_decl &d = list.items[--list.count];
        zep_bas_free(p->core, d.prefix);
        zep_bas_free(p->core, d.uri);
    }
}

// Writes an "xmlns:prefix" attribute for a consumed declaration.
void add_xmlns(bas_xmp_packet *p, bas_xmp_node *node, const xmp_ns_decl &d) {
    bas_bs *name = p->scratch_uri;
    zep_bas_bs_shorten(name, 0);
    // A declaration with prefix "dc" is written as "xmlns:dc". One without a prefix borrows a
    // prefix known for its URI, and if there is none it is written as plain "xmlns". The name is
    // built in scratch_uri, so a caller must not still need what was there.
    const char *pre = d.prefix ? d.prefix : bas_xmp_prefix_of_uri(p, d.uri, nullptr);
    zep_bas_bs_puts(name, pre ? "xmlns:" : "xmlns");
    if (pre) zep_bas_bs_puts(name, pre);
    zep_bas_xmp_tree_node_add_attribute(p, node, zep_bas_bs_get_cptr(name), d.uri);
}

// Writes open declarations onto a node and marks them as consumed through the structural flag.
// With consume_all false, consumed entries are skipped only if they were recorded deeper than 2,
// so outer declarations are written on each description that comes here.
void activate_step_schemas(bas_xmp_packet *p, bas_xmp_node *node, bool consume_all) {
    for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
        xmp_ns_decl &d = p->ns_decls.items[i];
        if (d.closed) continue;
        if (consume_all ? d.structural : (d.structural && d.depth > 2)) continue;
        d.structural = 1;
        add_xmlns(p, node, d);
    }
}

bool open_schema_decl(const xmp_ns_decl &d) {
    return !d.closed && !eq(d.uri, bas_xmp_rdf_uri) && !eq(d.uri, meta_uri) && !eq(d.prefix, "rdf");
}

bas_xmp_node *make_node(bas_xmp_packet *p, bas_xmp_node *parent, const char *qname,
                        const char *name, const char *local, const char *value,
                        bas_xmp_types t) {
    // The schema comes from the parent and the position from p->location. start_element therefore
    // has to set the location before a node is made for the element.
    const bas_xmp_node_init init{local, value, t.type, t.role};
    return bas_xmp_create_tree_node(p, parent, parent ? parent->schema : nullptr, &p->location,
                                    qname, name, &init);
}

// Attribute values are stored escaped, as element text is, so that they
// are written back as they are stored.
void add_escaped_attribute(bas_xmp_packet *p, bas_xmp_node *node, const char *name, const char *value) {
    bas_bs_holder v(zep_bas_bs_new(p->core));
    zep_bas_xml_validate_text(v.get(), value, static_cast<ptrdiff_t>(std::strlen(value)), 0);
    zep_bas_xmp_tree_node_add_attribute(p, node, name, zep_bas_bs_get_cptr(v.get()));
}

// Turns the attributes of an element into attributes or child properties
// of the current node.
void process_attributes(bas_xmp_packet *p, bool description, const char *qname,
                        const char *declared_prefix, const char **atts, bool inline_struct) {
    bas_xmp_node *cur = p->parse_current;
    bool became_property = false;
    bool parse_type = false;
    for (const char **a = atts; a && a[0]; a += 2) {
        const char *an = a[0];
        const char *av = a[1];
        if (!description) {
            // An attribute with the same name as its element supplies the value of that element
            // and is not stored as an attribute.
            if (ieq(an, qname)) {
                zep_bas_bs_puts(cur->value, av);
                continue;
            }
            // On rdf:RDF, on x:xmpmeta and on nodes that belong to no schema there is nothing an
            // attribute could be a property of, so it is kept under the name expat gave.
            if (ieq(cur->local, "RDF") || !cur->schema || ieq(cur->key, "x:xmpmeta")) {
                add_escaped_attribute(p, cur, an, av);
                continue;
            }
        }
        split_name sn(p, an);
        if (description && !*sn.uri && eq(sn.local, "about")) {
            // the old RDF form of rdf:about
            zep_bas_xmp_tree_node_add_attribute(p, cur, "about", "");
            continue;
        }
        const char *pre = prefix_of(p, sn.uri, nullptr);
        const bool rdf = eq(pre, "rdf");
        const bool xml = eq(pre, "xml");
        // Decides between child property and plain attribute. On a description, xmp:Rating="5"
        // becomes a child node with the value 5, while rdf:about stays an attribute. On other
        // elements xml: attributes stay attributes as well, as xml:lang on an rdf:li does.
        if (!rdf && (description || !xml)) {
            bas_xmp_types t{0x400008, 1};
            const char *name = sn.local;
            // The table row found by local name and namespace has precedence. Without a row the
            // standard property search may fill in the type, and the default above stands where it
            // does not.
            if (const xmp_docinfo_property *row =
                    zep_bas_xmp_find_property_by_entry_ns(sn.local, sn.uri)) {
                name = row->key;
                t = {row->type, row->role};
            } else {
                zep_bas_xmp_find_standard_property(p, sn.local, pre, &t);
            }
            // An attribute without a usable prefix has no qualified name, so it takes the name the
            // caller passed in: the schema's name for a description, the element's prefix
            // otherwise.
            const bool no_prefix = !*pre;
            if (no_prefix) name = declared_prefix;
            (void)inline_struct;
            const char *q = no_prefix ? nullptr : an;
            bas_xmp_check_node_data_validation(p, cur->schema, cur, &q, sn.local, &t);
            // A date is handed over raw when the node is created. Other text is escaped into the
            // value of the new node afterwards, in the same way as add_escaped_attribute does it.
            const bool date = (t.type & kind_date) != 0;
            bas_xmp_node *n = make_node(p, cur, q, name, sn.local, date ? av : nullptr, t);
            if (!date) zep_bas_xml_validate_text(n->value, av, static_cast<ptrdiff_t>(std::strlen(av)), 0);
            // An attribute can hold just one plain text, so an array property written this way has
            // no container or item. bas_xmp_fake_container builds them, or raises when repair is
            // off.
            if (n->kind & kind_array) bas_xmp_fake_container(p, n);
            became_property = true;
            continue;
        }
        // rdf: and xml: attributes stay attributes under their written name
        bas_bs *name = p->scratch_uri;
        zep_bas_bs_shorten(name, 0);
        zep_bas_bs_puts(name, pre);
        zep_bas_bs_putc(name, ':');
        zep_bas_bs_puts(name, sn.local);
        // The written rdf:about value is dropped: rdf:about="uuid:1" is stored as an empty
        // rdf:about.
        const bool about = rdf && eq(sn.local, "about");
        if (rdf && eq(sn.local, "parseType")) parse_type = true;
        bas_mem<char> n{p->core, zep_bas_strdup(p->core, zep_bas_bs_get_cptr(name))};
        add_escaped_attribute(p, cur, n.get(), about ? "" : av);
    }
    if (became_property && !parse_type)
        zep_bas_xmp_tree_node_add_attribute(p, cur, "rdf:parseType", "Resource");
    if (description) activate_step_schemas(p, cur, false);
}

void start_description(bas_xmp_packet *p, const char **atts) {
    bas_xmp_node *cur = p->parse_current;
    bas_xmp_node *schema = nullptr;
    // fresh declarations first; then those still in scope from an outer
    // element, consumed or not, so a second description finds them again
    for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
            xmp_ns_decl &d = p->ns_decls.items[i];
            if (!open_schema_decl(d)) continue;
            // Pass 0 takes unconsumed declarations recorded at depth 3 or more, pass 1 the
            // shallower ones. Pass 2 looks at consumed ones while there is no schema yet, so it
            // stops after the first match and yields a single namespace.
            if (pass == 0 && (d.structural || d.depth < 3)) continue;
            if (pass == 1 && (d.structural || d.depth >= 3)) continue;
            if (pass == 2 && (schema || !d.structural)) continue;
            const char *pre = nullptr;
            const char *uri = nullptr;
            bas_xmp_types t{};
            bas_xmp_analyze_schema(p, d.prefix, d.uri, &pre, &uri, &t);
            if (!uri || !(t.type & kind_schema)) continue;
            if (!schema) {
                // At this depth there is no rdf:RDF around the description. One is created with a
                // warning and made current, so that the schema node gets the parent it would have
                // had in a complete packet.
                if (cur->depth <= 2) {
                    zep_bas_warn(p->core, BAS_E_XMP_METADATA_CONTAINED);
                    const bas_xmp_node_init rdf{"RDF", nullptr, kind_structural, 1};
                    cur = bas_xmp_create_tree_node(p, cur, nullptr, &p->location, "rdf:RDF", "RDF", &rdf);
                    zep_bas_xmp_tree_node_add_attribute(p, cur, "xmlns:rdf", bas_xmp_rdf_uri);
                    p->parse_current = cur;
                } else if ((cur->kind & kind_schema) && p->validation >= 2) {
                    zep_bas_raise(p->core, BAS_E_XMP_SCHEMA_DESCRIPTION, pre ? pre : "");
                }
                // The first accepted namespace creates the node and names it. Further ones are
                // added to that same node as extra schema names, so a description with two
                // accepted namespaces still gives one node.
                const bas_xmp_node_init init{uri, uri, t.type, t.role};
                schema = bas_xmp_create_tree_node(p, cur, nullptr, &p->location, "rdf:Description",
                                                  pre, &init);
            } else {
                bas_xmp_add_multichema_name(p, schema, pre, uri);
            }
            // activate_step_schemas passes over consumed declarations that were recorded deeper
            // than 2, so a declaration used again has to be written here.
            if (pass == 2) add_xmlns(p, schema, d);
        }
    }
    if (schema) {
        p->parse_current = schema;
        process_attributes(p, true, "rdf:Description", schema->name, atts, false);
        return;
    }
    // From here on no declaration gave a schema, so the element is a plain description: the
    // structure form of a property, or a node that late_declarations may turn into a schema node.
    if (p->validation >= 2 && (cur->kind & kind_schema))
        zep_bas_raise(p->core, BAS_E_DESCRIPTION_NODE_DIRECT);
    const bool ext = p->in_ext_schemas != 0;
    // end_element recognises the structure form by kind 1 together with the name "Description" and
    // moves the fields up to the property. The two places have to agree on that value.
    uint32_t kind = (p->mode & 0x40000) && cur->depth == 3 ? kind_schema : 1u;
    if (ext) kind = kind_inline_struct;
    bas_xmp_node *n = make_node(p, cur, "rdf:Description", "Description", "Description", nullptr,
                                {kind, 1});
    p->parse_current = n;
    if (ext) {
        process_attributes(p, false, "rdf:Description", cur->name, atts, true);
    } else {
        for (const char **a = atts; a && a[0]; a += 2) add_escaped_attribute(p, n, a[0], a[1]);
    }
}

void unsupported(bas_xmp_packet *p, const char *uri, const char *local) {
    // Raises in both cases, and callers rely on not coming back. The message with line and column
    // is used when the namespace of the element is not known as declared.
    int declared = 0;
    prefix_of(p, uri, &declared);
    if (declared) zep_bas_raise(p->core, BAS_E_XMP_PARSING_ERROR_ELEMENT, local);
    long long line = 0, col = 0;
    line_col(p, &line, &col);
    zep_bas_raise(p->core, BAS_E_XMP_PARSING_ERROR_UNSUPPORTED, local, line, col);
}

// Declarations made on a property element: the namespace joins the
// description the property lives in.
void late_declarations(bas_xmp_packet *p) {
    bas_xmp_node *cur = p->parse_current;
    for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
        xmp_ns_decl &d = p->ns_decls.items[i];
        // Shallow and consumed declarations are left alone here. start_description and
        // activate_step_schemas deal with those.
        if (!open_schema_decl(d) || d.structural || d.depth <= 2) continue;
        const char *pre = nullptr;
        const char *uri = nullptr;
        bas_xmp_types t{};
        bas_xmp_analyze_schema(p, d.prefix, d.uri, &pre, &uri, &t);
        if (!uri) continue;
        // The property has no description around it, so one is created with an empty rdf:about and
        // made current. This is why start_element reads parse_current again after the call.
        if (cur->depth <= 3) {
            const bas_xmp_node_init init{uri, uri, t.type, t.role};
            cur = bas_xmp_create_tree_node(p, cur, nullptr, &p->location, "rdf:Description", pre, &init);
            zep_bas_xmp_tree_node_add_attribute(p, cur, "rdf:about", "");
            p->parse_current = cur;
        } else if (!cur->schema && ieq(cur->name, "Description")) {
            // a description that declared nothing becomes the schema's node
            cur->kind = kind_schema;
            cur->schema = cur;
            zep_bas_free(p->core, cur->name);
            // The pointer is cleared between the free and the strdup. If the strdup raises, the
            // node is still in the parse tree, and its release must not meet a pointer that was
            // already freed. The same holds for local below.
            cur->name = nullptr;
            cur->name = pre ? zep_bas_strdup(p->core, pre) : nullptr;
            zep_bas_free(p->core, cur->local);
            cur->local = nullptr;
            cur->local = zep_bas_strdup(p->core, uri);
            zep_bas_bs_shorten(cur->value, 0);
            zep_bas_bs_puts(cur->value, uri);
        } else if (cur->schema) {
            bas_xmp_add_multichema_name(p, cur->schema, pre, uri);
        }
        // Marked as consumed so that the next property in this scope does not add the same
        // namespace again.
        d.structural = 1;
        add_xmlns(p, cur->schema ? cur->schema : cur, d);
    }
}

void start_element(bas_xmp_packet *p, const char *n, const char **atts) {
    // Both limits are tested before a node is created, so that a packet with extreme nesting or
    // size stops early.
    if (++p->parse->open_elements > XMP_MAX_NESTING) {
        long long line = 0, col = 0;
        line_col(p, &line, &col);
        zep_bas_raise(p->core, BAS_E_ERROR_PARSING_XML, "element nesting too deep", line, col);
    }
    // The element itself counts as one and each attribute as one more, so an element with three
    // attributes adds 4. atts alternates names and values up to a null name. The sum runs over the
    // whole packet.
    size_t items = 1;
    for (const char **a = atts; a && *a; a += 2) ++items;
    p->parse->items += items;
    if (p->parse->items > XMP_MAX_ITEMS) zep_bas_raise(p->core, BAS_E_XMP_METADATA_TOO);
    // The fields are the start, text and end offsets. The -1 for text tells element_text that no
    // character data has been seen yet.
    p->location = {static_cast<int64_t>(expat().XML_GetCurrentByteIndex(p->parser)), -1, -1};
    split_name sn(p, n);
    const char *U = sn.uri;
    const char *L = sn.local;
    const char *P = prefix_of(p, U, nullptr);
    const bool rdf = eq(P, "rdf");
    if (rdf && ieq(L, "Description")) {
        start_description(p, atts);
        return;
    }
    bas_xmp_node *cur = p->parse_current;
    const bool top_name = ieq(L, "RDF") || ieq(L, "xapmeta") || ieq(L, "xmpmeta");
    // Outside a schema and this high in the tree, just the RDF and xmpmeta wrappers are accepted.
    // rdf:Description has already been handled above.
    if (cur->depth <= 3 && !top_name && !cur->schema) unsupported(p, U, L);
    late_declarations(p);
    cur = p->parse_current;

    const char *Q = n;
    const char *N = L;
    const char *local = L;
    bas_xmp_types T{};
    struct container_word {
        const char *word, *qname;
        uint32_t kind;
    };
    static constexpr container_word containers[] = {{"alt", "rdf:Alt", kind_alt}, {"bag", "rdf:Bag", kind_bag}, {"seq", "rdf:Seq", kind_seq}};
    // A container word counts in the RDF namespace, or under a node whose own kind names that
    // container. Letter case is ignored, and the qualified name is taken from the table, so "bag"
    // is stored as rdf:Bag.
    const container_word *box = nullptr;
    for (const auto &c : containers)
        if (ieq(L, c.word) && (rdf || (cur->kind & c.kind))) box = &c;
    if (box) {
        Q = box->qname;
        N = cur->name;
        local = cur->local;
        // The container written in the text replaces the one the property expected. A property of
        // array and seq kind that holds an rdf:Bag gets a container node with the bag bit, without
        // the array and seq bits and with the other bits kept.
        T = {(cur->kind & ~static_cast<uint32_t>(kind_langalt | kind_array | kind_container_mask)) |
                 box->kind,
             cur->role};
    } else if (cur->kind & kind_container_mask) {
        // Children of a container must be rdf:li. At validation level 2 and above, without repair,
        // anything else raises. Otherwise the element is stored as an rdf:li with the local name
        // "li".
        const bool li = rdf && ieq(L, "li");
        if (p->validation >= 2 && !p->repair && !li) {
            const char *sp = cur->schema && cur->schema->name ? cur->schema->name : "";
            zep_bas_raise(p->core, p->pdfa_mode ? BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF
                                                 : BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_WRONG,
                          cur->local ? cur->local : "", sp, "rdf:li");
        }
        Q = "rdf:li";
        T = {kind_li, 1};
        N = cur->name;
        local = li ? cur->local : "li";
        // The state is 0 from the start of an item, 1 after its first rdf:value and -1 once the
        // item has ended.
        p->value_state = 0;
    } else if (ieq(L, "xmpmeta") || ieq(L, "xapmeta")) {
        Q = "x:xmpmeta";
        N = local = "xmpmeta";
        T = {kind_structural, 1};
    } else if (ieq(L, "RDF")) {
        Q = "rdf:RDF";
        N = local = "RDF";
        T = {kind_structural, 1};
    } else {
        if (cur->kind & (kind_structural | kind_root) || !cur->schema) unsupported(p, U, L);
        const char *su = zep_bas_xmp_node_value(cur->schema);
        // An element without a namespace is looked up under the schema of its description, whose
        // node value is the schema URI.
        const xmp_docinfo_property *row = zep_bas_xmp_find_property_by_entry_ns(L, *U ? U : su);
        if (row && bas_xmp_compare_semantic(row->property, L, 1)) {
            N = row->key;
            T = {row->type, row->role};
        } else {
            T = {0x402008, 1};
            zep_bas_xmp_find_standard_property(p, L, P, &T);
            if (!*P) N = cur->schema->name;
        }
    }
    if (rdf && ieq(L, "value") && p->value_state == 0) p->value_state = 1;
    // The check receives the qualified name and the type by address and may change them, so it has
    // to come before the node is made from them.
    bas_xmp_check_node_data_validation(p, cur->schema, cur, &Q, local, &T);
    // When a property appears twice under one description, the earlier node is marked inactive but
    // stays in the tree. The search comes before make_node, since otherwise it could find the new
    // node itself.
    if ((cur->kind & kind_schema) && *U) {
        if (bas_xmp_node *old = bas_xmp_find_node_by_entry(p, cur, L, cur->name))
            old->role |= role_inactive;
    }
    bas_xmp_node *node = make_node(p, cur, Q, N, local, nullptr, T);
    p->parse_current = node;
    // Once the extension schema list is entered, start_description reads plain descriptions as
    // inline structures and turns their attributes into fields.
    if (node->key && bas_xmp_split_name(p, node->key) &&
        eq(zep_bas_bs_get_cptr(p->scratch_local), "schemas") &&
        eq(bas_xmp_prefix_of_uri(p, zep_bas_bs_get_cptr(p->scratch_uri), nullptr), "pdfaExtension"))
        p->in_ext_schemas = 1;
    // Comes last because the attributes are attached to parse_current, which must already be the
    // new node.
    process_attributes(p, false, Q, P, atts, false);
}

void element_text(bas_xmp_packet *p, const char *s, int len) {
    bas_xmp_node *cur = p->parse_current;
    if (!cur || len <= 0) return;
    const uint32_t k = cur->kind;
    // These nodes take no text of their own. White space between child elements is skipped and any
    // other character raises, with a separate message for a node of resource kind.
    if (!(k & 0xFF8) || (k & kind_resource)) {
        for (int i = 0; i < len; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') continue;
            if (k & kind_resource) {
                const char *pre = "";
                if (cur->key && bas_xmp_split_name(p, cur->key)) {
                    const char *q = bas_xmp_prefix_of_uri(p, zep_bas_bs_get_cptr(p->scratch_uri), nullptr);
                    pre = q ? q : "";
                }
                zep_bas_raise(p->core, BAS_E_WRONG_RDF_PARSETYPE, pre, cur->name ? cur->name : "",
                              cur->schema && cur->schema->name ? cur->schema->name : "");
            }
            zep_bas_raise(p->core, BAS_E_INVALID_TEXT_NON, cur->key ? cur->key : "");
        }
        return;
    }
    // Expat may deliver one text in several calls. The offset is taken from the first of them,
    // while the bytes of each call are appended below.
    if (cur->location.text < 0) {
        cur->location.text = static_cast<int64_t>(expat().XML_GetCurrentByteIndex(p->parser));
        p->location.text = cur->location.text;
    }
    zep_bas_bs_write(cur->value, s, static_cast<size_t>(len));
}

// A value written as PDF-escaped UTF-16 with its byte order mark
// ("\\376\\377...") becomes UTF-8; a value that does not convert stays.
void decode_utf16_escapes(bas_xmp_packet *p, bas_bs *value) {
    const size_t n = zep_bas_bs_length(value);
    // The escaped byte order mark is itself eight characters long, two groups of a backslash and
    // three digits. The upper bound is there because the converter takes the length as an int.
    if (n < 8 || n > INT_MAX) return;
    const char *v = zep_bas_bs_get_cptr(value);
    if (std::memcmp(v, "\\376\\377", 8) != 0 && std::memcmp(v, "\\377\\376", 8) != 0) return;
    char *out = nullptr;
    int len = 0;
    bas_textformat fmt = bas_tf_utf8;
    // escape sequences in, no byte order mark out
    const unsigned flags = 0x4000u | bas_cf_escapesequ | bas_cf_nobom;
    if (zep_bas_convert_string(p->core, bas_tf_auto, 0, nullptr, nullptr, v, static_cast<int>(n), &fmt,
                               nullptr, &out, &len, flags, 0) != 0 || !out)
        return;
    // The old value is emptied only now that the conversion has succeeded, which is what keeps an
    // unconvertible value intact.
    bas_mem<char> owned{p->core, out};
    zep_bas_bs_shorten(value, 0);
    zep_bas_bs_write(value, out, static_cast<size_t>(len));
}

void end_element(bas_xmp_packet *p) {
    --p->parse->open_elements;
    bas_xmp_node *cur = p->parse_current;
    // The root has no parent, so the walk upwards stops there and parse_current does not become
    // null.
    if (!cur || !cur->parent) return;
    cur->location.end = static_cast<int64_t>(expat().XML_GetCurrentByteIndex(p->parser));
    p->location.end = cur->location.end;
    // Has to come before the escaping below, which works on the final text.
    decode_utf16_escapes(p, cur->value);
    if (p->escape_values && zep_bas_bs_length(cur->value)) {
        // The source and the target are the same buffer, so the text is copied before the buffer
        // is emptied. Expat has already resolved entities in it, and the escaping puts them back.
        bas_bs_holder raw(zep_bas_bs_dup(cur->value));
        zep_bas_bs_shorten(cur->value, 0);
        zep_bas_xml_validate_text(cur->value, zep_bas_bs_get_cptr(raw.get()),
                                  static_cast<ptrdiff_t>(zep_bas_bs_length(raw.get())), 0);
    }
    // An array property that closed without a container child holds at most plain text. That text
    // is wrapped as a single item, or an error is raised when repair is off.
    if ((cur->kind & kind_array) && !cur->children.count) bas_xmp_fake_container(p, cur);
    if (eq(cur->key, "rdf:li")) p->value_state = -1;
    bas_xmp_node *parent = cur->parent;
    if (cur->kind == 1 && eq(cur->name, "Description")) {
        // the structure form of a property: its fields belong to the property
        for (uint32_t i = 0; i < cur->children.count; ++i) {
            bas_xmp_node *c = cur->children.items[i];
            if (!c) continue;
            // The slot is emptied before the child gets its new parent, so that two nodes do not
            // hold the same child when the tree is released.
            cur->children.items[i] = nullptr;
            zep_bas_xmp_tree_node_add_child(p, parent, c);
        }
        // only a property takes the structure form; above rdf:RDF the rdf
        // prefix is not even declared when the packet is written
        if (!(parent->kind & (kind_structural | kind_root | kind_schema)))
            zep_bas_xmp_tree_node_add_attribute(p, parent, "rdf:parseType", "Resource");
    }
    p->parse_current = parent;
    p->last_depth = cur->depth;
    // The test is on the parent, so the schemas are collected when the container inside
    // pdfaExtension:schemas ends and its contents are complete.
    if (bas_xmp_get_compare_extension(p, parent->key, "pdfaExtension:schemas"))
        bas_xmp_collect_ext_schemas(p, parent);
}

void instruction(bas_xmp_packet *p, const char *target, const char *data) {
    // The begin and end markers of the packet wrapper are not content and are dropped. Other
    // instructions become nodes under the current element, with the target as name and the data as
    // value.
    if (eq(target, "xpacket") && data) {
        const char *d = data;
        while (*d == ' ' || *d == '\t' || *d == '\r' || *d == '\n') ++d;
        bool begin = true, end = true;
        // The test of d[i] ends the comparison at the terminator, so data shorter than the word is
        // not read past its end. Letter case is ignored.
        for (int i = 0; i < 6 && begin; ++i) begin = d[i] && bas_tolower(static_cast<unsigned char>(d[i])) == "begin="[i];
        for (int i = 0; i < 4 && end; ++i) end = d[i] && bas_tolower(static_cast<unsigned char>(d[i])) == "end="[i];
        if (begin || end) return;
    }
    make_node(p, p->parse_current, target, target, target, data, {kind_procinstr, 1});
}

// expat entry points
void XMLCALL on_start_ns(void *ud, const XML_Char *prefix, const XML_Char *uri) {
    guarded(ud, [&](bas_xmp_packet *p) { start_ns(p, prefix, uri); });
}
void XMLCALL on_end_ns(void *ud, const XML_Char *) {
    guarded(ud, [&](bas_xmp_packet *p) { end_ns(p); });
}
void XMLCALL on_start(void *ud, const XML_Char *n, const XML_Char **atts) {
    guarded(ud, [&](bas_xmp_packet *p) { start_element(p, n, atts); });
}
void XMLCALL on_end(void *ud, const XML_Char *) {
    // The name is not needed: expat has checked that the tags match, so the element that ends is
    // the one parse_current stands for.
    guarded(ud, [&](bas_xmp_packet *p) { end_element(p); });
}
void XMLCALL on_text(void *ud, const XML_Char *s, int len) {
    guarded(ud, [&](bas_xmp_packet *p) { element_text(p, s, len); });
}
void XMLCALL on_pi(void *ud, const XML_Char *target, const XML_Char *data) {
    guarded(ud, [&](bas_xmp_packet *p) { instruction(p, target, data); });
}

void parse_and_merge(bas_xmp_packet *p, uint32_t mode, const char *caller, auto &&feed) {
    (void)caller;
    p->mode = mode;
    // If this raises, the cleanup below is not yet armed. What was set up stays in the packet
    // until the next call, which begins by clearing it.
    bas_expat_initialize_parser(p);
    bas_scope_exit cleanup{[p] { bas_expat_cleanup_parser(p); }};
    feed();
    // Reached only when the whole text was parsed. The new nodes were built under parse_root, and
    // a parse error leaves through the cleanup without merging them into p->root.
    p->merge_state = 1;
    bas_xmp_merge_trees(p, p->root, p->parse_root);
    bas_xmp_merge_tree_inside(p, p->root);
    p->merge_state = 0;
}

// One XML_Parse call; a handler's kept error wins over expat's own.
void parse_piece(bas_xmp_packet *p, const char *bytes, size_t n, bool final) {
    const XML_Status st = expat().XML_Parse(p->parser, bytes, static_cast<int>(n), final ? XML_TRUE : XML_FALSE);
    // A stopped parser also makes XML_Parse report an error. The kept error has to be raised
    // first, or the caller would see expat's message about the stop and not the real cause.
    p->parse->guard.raise_pending(p->core);
    if (st == XML_STATUS_OK) return;
    // Stored in the packet before the raise, so that the code can still be read after the parser
    // is gone.
    p->xml_error = static_cast<uint32_t>(expat().XML_GetErrorCode(p->parser));
    const char *text = expat().XML_ErrorString(expat().XML_GetErrorCode(p->parser));
    long long line = 0, col = 0;
    line_col(p, &line, &col);
    zep_bas_raise(p->core, BAS_E_ERROR_PARSING_XML, text ? text : "", line, col);
}

}  // namespace

void bas_xmp_fake_container(bas_xmp_packet *p, bas_xmp_node *n) {
    const char *box = (n->kind & kind_alt)   ? "rdf:Alt"
                      : (n->kind & kind_bag) ? "rdf:Bag"
                      : (n->kind & kind_seq) ? "rdf:Seq"
                                             : "?";
    if (!p->repair) {
        bas_bs *uri = p->scratch_uri;
        zep_bas_bs_shorten(uri, 0);
        // Finds the namespace for the message: the part of the key before the separator, or else
        // the schema's local name, which holds its URI.
        if (const char *sep = n->key ? std::strchr(n->key, XMP_NS_SEP) : nullptr)
            zep_bas_bs_write(uri, n->key, static_cast<size_t>(sep - n->key));
        else if (n->schema && n->schema->local)
            zep_bas_bs_puts(uri, n->schema->local);
        zep_bas_raise(p->core, p->pdfa_mode ? BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF
                                             : BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_WRONG,
                      n->local ? n->local : "", zep_bas_bs_get_cptr(uri), box);
    }
    if (box[0] == '?') return;
    bas_xmp_node *container = n;
    // An array property first gets the container node, and the item goes into that. A node that is
    // itself a container gets the item directly. A seq property with the text "abc" ends up as
    // property, rdf:Seq, rdf:li with "abc".
    if (n->kind & kind_array) {
        const bas_xmp_node_init init{n->local, nullptr, n->kind & ~static_cast<uint32_t>(kind_array), 1};
        container = bas_xmp_create_tree_node(p, n, n->schema, &n->location, box, n->name, &init);
    }
    // The item takes its value from the node, so the node can be emptied only after the item has
    // been created.
    const bas_xmp_node_init item{container->local, zep_bas_xmp_node_value(n), kind_li, 1};
    bas_xmp_node *li =
        bas_xmp_create_tree_node(p, container, n->schema, &n->location, "rdf:li", container->name, &item);
    // Each entry of a language alternative needs a language, and a bare text stands for the
    // default one.
    if (n->kind & kind_langalt) zep_bas_xmp_tree_node_add_attribute(p, li, "xml:lang", "x-default");
    zep_bas_bs_shorten(n->value, 0);
}

void bas_expat_initialize_parser(bas_xmp_packet *p) {
    bas_core *core = p->core;
    // Clears whatever an earlier parse or a failed setup left in the packet, so the fields below
    // can be overwritten without a leak.
    bas_expat_cleanup_parser(p);
    p->parse = static_cast<bas_xmp_parse_state *>(
        zep_bas_calloc_impl(core, sizeof(bas_xmp_parse_state), "bas_expat_initialize_parser"));
    p->parse->guard = bas_cb_error{};
    p->xml_error = 0;
    p->last_depth = 0;
    p->in_ext_schemas = 0;
    p->value_state = -1;
    p->location = {-1, -1, -1};
    const bas_xmp_node_init root{"root", "root", kind_root, 1};
    // The parse gets its own root, so that the new elements stay apart from the existing tree
    // until parse_and_merge joins them.
    p->parse_root = bas_xmp_create_tree_node(p, nullptr, nullptr, nullptr, "root", "root", &root);
    p->parse_current = p->parse_root;
    // Must come before the first use of expat(), which dereferences the table without a test.
    if (!expat_loaded()) zep_bas_raise(core, BAS_E_ERROR_PARSING_XML, "expat cannot be loaded", 0LL, 0LL);
    const XML_Char sep[2] = {static_cast<XML_Char>(XMP_NS_SEP), 0};
    // Expat puts this separator between URI and local name, and code that takes names apart looks
    // for the same XMP_NS_SEP. A name without a namespace has no separator. The given encoding
    // overrides one declared in the text.
    p->parser = expat().XML_ParserCreateNS("UTF-8", sep[0]);
    if (!p->parser) zep_bas_raise(core, BAS_E_NOMEM, "bas_expat_initialize_parser", 0);
    expat().XML_SetUserData(p->parser, p);
    // no external entity is ever loaded: no handler, no parameter entities
    expat().XML_SetParamEntityParsing(p->parser, XML_PARAM_ENTITY_PARSING_NEVER);
    expat().XML_SetProcessingInstructionHandler(p->parser, on_pi);
    expat().XML_SetElementHandler(p->parser, on_start, on_end);
    expat().XML_SetCharacterDataHandler(p->parser, on_text);
    expat().XML_SetNamespaceDeclHandler(p->parser, on_start_ns, on_end_ns);
}

void bas_expat_cleanup_parser(bas_xmp_packet *p) {
    // The test is also what keeps expat() from being used when the library could not be loaded,
    // since there is no parser in that case.
    if (p->parser) expat().XML_ParserFree(p->parser);
    p->parser = nullptr;
    zep_bas_xmp_release_tree_node(p, p->parse_root);
    p->parse_root = nullptr;
    p->parse_current = nullptr;
    for (uint32_t i = 0; i < p->ns_decls.count; ++i) {
        zep_bas_free(p->core, p->ns_decls.items[i].prefix);
        zep_bas_free(p->core, p->ns_decls.items[i].uri);
    }
    zep_bas_free(p->core, p->ns_decls.items);
    // Resets the count and capacity along with the pointer, so a second cleanup finds an empty
    // list and the next push_decl starts afresh.
    p->ns_decls = {};
    zep_bas_free(p->core, p->parse);
    p->parse = nullptr;
}

void zep_bas_xmp_add_xml_to_packet(bas_xmp_packet *p, uint32_t mode, const char *text,
                                   size_t length, const char *caller) {
    parse_and_merge(p, mode, caller, [&] {
        size_t at = 0;
        bool ended = false;
        while (!ended) {
            // A text of two full blocks is fed as block, block and an empty final piece. One byte
            // more than a block gives a full piece and then a final piece of one byte.
            const size_t n = length - at < block ? length - at : block;
            // the piece that reaches the end is final; a full last piece is
            // followed by an empty final one
            ended = n < block;
            // A null text goes with length 0. It is fed as one empty final piece, which expat
            // reports as a document without an element.
            parse_piece(p, text ? text + at : "", n, ended);
            at += n;
        }
    });
}

size_t zep_bas_xmp_add_xmlstream_to_packet(bas_xmp_packet *p, uint32_t mode, void *opaque,
                                           bas_xmp_readproc read, const char *caller) {
    size_t blocks = 0;
    char buffer[XMP_READ_BLOCK];
    // The first block is read before the parser is set up, so an empty or failing stream returns 0
    // and leaves the packet untouched.
    long got = read(opaque, buffer, sizeof buffer);
    if (got <= 0) return 0;
    parse_and_merge(p, mode, caller, [&] {
        for (;;) {
            ++blocks;
            const size_t n = static_cast<size_t>(got) > block ? block : static_cast<size_t>(got);
            // A short read counts as the end of the stream, and nothing is read after it. The read
            // function therefore has to fill the buffer except for the last block.
            const bool final = n < block;
            parse_piece(p, buffer, n, final);
            if (final) return;
            got = read(opaque, buffer, sizeof buffer);
            // The end of the stream and a read error look the same here. The empty final piece
            // lets expat decide whether the text so far is complete.
            if (got <= 0) {
                parse_piece(p, "", 0, true);
                return;
            }
        }
    });
    // The size is given in whole blocks, not bytes: a full block followed by ten bytes returns two
    // blocks, and exactly one block returns one.
    return blocks * block;
}
