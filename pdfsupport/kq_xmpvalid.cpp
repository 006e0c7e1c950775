// XMP validation: the element check run while parsing, the custom-schema
// check run on suspected nodes afterwards, and the standard-mode switch.
#include "pdfsupport/bas_xmpvalid.h"

#include <cstring>

#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "pdfsupport/bas_xmpparse.h"

// Describes pdf:Trapped and pdfxid:GTS_PDFXVersion in the form of a PDF/A extension schema.
// zep_bas_xmp_switch_standard_mode feeds it to the packet, where such descriptions are what the
// custom-schema check looks for. The namespace URIs and property names must therefore agree with
// those of the elements they describe, and the value type must be one that
// bas_xmp_is_standard_type knows; "Text" is row 0.
const char bas_xmp_pdfxid_extension_schema[] =
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about=\"\"\n"
    " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
    " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\"\n"
    " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
    "<pdfaExtension:schemas>\n"
    "<rdf:Bag>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaSchema:namespaceURI>http://ns.adobe.com/pdf/1.3/</pdfaSchema:namespaceURI>\n"
    "<pdfaSchema:prefix>pdf</pdfaSchema:prefix>\n"
    "<pdfaSchema:schema>Adobe PDF schema</pdfaSchema:schema>\n"
    "<pdfaSchema:property>\n"
    "<rdf:Seq>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaProperty:category>internal</pdfaProperty:category>\n"
    "<pdfaProperty:description>Indicates whether the document includes trapping information"
    "</pdfaProperty:description>\n"
    "<pdfaProperty:name>Trapped</pdfaProperty:name>\n"
    "<pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
    "</rdf:li>\n"
    "</rdf:Seq>\n"
    "</pdfaSchema:property>\n"
    "</rdf:li>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaSchema:namespaceURI>http://www.npes.org/pdfx/ns/id/</pdfaSchema:namespaceURI>\n"
    "<pdfaSchema:prefix>pdfxid</pdfaSchema:prefix>\n"
    "<pdfaSchema:schema>PDF/X identification schema</pdfaSchema:schema>\n"
    "<pdfaSchema:property>\n"
    "<rdf:Seq>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaProperty:category>internal</pdfaProperty:category>\n"
    "<pdfaProperty:description>PDF/X conformance level identifier</pdfaProperty:description>\n"
    "<pdfaProperty:name>GTS_PDFXVersion</pdfaProperty:name>\n"
    "<pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
    "</rdf:li>\n"
    "</rdf:Seq>\n"
    "</pdfaSchema:property>\n"
    "</rdf:li>\n"
    "</rdf:Bag>\n"
    "</pdfaExtension:schemas>\n"
    "</rdf:Description>\n"
    "</rdf:RDF>\n";

// The counterpart for pdfvcrid:GTS_PDFVCRVersion, with a single schema entry. It is kept apart
// because a different mode bit calls for it and a flag of its own records the insertion.
const char bas_xmp_pdfvcrid_extension_schema[] =
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about=\"\"\n"
    " xmlns:pdfaExtension=\"http://www.aiim.org/pdfa/ns/extension/\"\n"
    " xmlns:pdfaSchema=\"http://www.aiim.org/pdfa/ns/schema#\"\n"
    " xmlns:pdfaProperty=\"http://www.aiim.org/pdfa/ns/property#\">\n"
    "<pdfaExtension:schemas>\n"
    "<rdf:Bag>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaSchema:namespaceURI>http://www.npes.org/pdfvcr/ns/id/</pdfaSchema:namespaceURI>\n"
    "<pdfaSchema:prefix>pdfvcrid</pdfaSchema:prefix>\n"
    "<pdfaSchema:schema>PDF/VCR identification schema</pdfaSchema:schema>\n"
    "<pdfaSchema:property>\n"
    "<rdf:Seq>\n"
    "<rdf:li rdf:parseType=\"Resource\">\n"
    "<pdfaProperty:category>internal</pdfaProperty:category>\n"
    "<pdfaProperty:description>PDF/VCR conformance level identifier</pdfaProperty:description>\n"
    "<pdfaProperty:name>GTS_PDFVCRVersion</pdfaProperty:name>\n"
    "<pdfaProperty:valueType>Text</pdfaProperty:valueType>\n"
    "</rdf:li>\n"
    "</rdf:Seq>\n"
    "</pdfaSchema:property>\n"
    "</rdf:li>\n"
    "</rdf:Bag>\n"
    "</pdfaExtension:schemas>\n"
    "</rdf:Description>\n"
    "</rdf:RDF>\n";

using zep_bas_detail::covers_part;
using zep_bas_detail::has_word;
using zep_bas_detail::std_mode_lacks;

namespace {

constexpr const char *invoke_caller = "bas_xmp_invoke_pdfa_extension_schema";

// Null equals nothing, not even null.
bool eq(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }
// Ignores blanks but not case, which suits URIs and names read from XML text. Blank strings do not
// match each other.
bool sem(const char *a, const char *b) { return bas_xmp_compare_semantic(a, b, 1) != 0; }



// The URI part of a parsed name into the packet's scratch_uri; false
// without one.
bool uri_part(bas_xmp_packet *p, const char *qname) {
    // The buffer is emptied first, so after a false result it holds no URI from an earlier name.
    // It is shared by the whole packet: a pointer into it is good only until the next uri_part
    // call, and is_rdf_name and the error report both make one.
    zep_bas_bs_shorten(p->scratch_uri, 0);
    const char *sep = qname ? std::strchr(qname, XMP_NS_SEP) : nullptr;
    if (!sep) return false;
    zep_bas_bs_write(p->scratch_uri, qname, static_cast<size_t>(sep - qname));
    return true;
}

// Points into qname without copying. A name without separator comes back whole, so "rdf:li" stays
// "rdf:li", and null gives an empty string.
const char *local_of(const char *qname) {
    if (!qname) return "";
    const char *sep = std::strchr(qname, XMP_NS_SEP);
    return sep ? sep + 1 : qname;
}

// Accepts both spellings of an RDF name, with the full URI or with the literal prefix. The second
// is needed for names such as "rdf:Seq" that container_check puts in. As a side effect the scratch
// URI is overwritten.
bool is_rdf_name(bas_xmp_packet *p, const char *qname) {
    if (uri_part(p, qname)) return eq(zep_bas_bs_get_cptr(p->scratch_uri), bas_xmp_rdf_uri);
    return qname && std::strncmp(qname, "rdf:", 4) == 0;
}

// The standard schema that accepts the prefix, or -1.
int standard_of_prefix(const bas_xmp_packet *p, const char *prefix) {
    // Each packet entry holds a list of accepted prefixes for one schema, so alternative prefixes
    // lead to the same index, which is also the row in standard_schema.
    for (int i = 0; i < XMP_STANDARD_SCHEMAS; ++i)
        if (has_word(zep_bas_bs_get_cptr(p->std_schemas[i]), prefix)) return i;
    return -1;
}

bool standard_uri(const char *uri) {
    for (const xmp_schema_def &row : standard_schema)
        if (sem(row.namespace_uri, uri)) return true;
    return false;
}


// The description that covers a namespace: as its own namespace or as the
// namespace of one of its value types.
const xmp_ext_schema *covering(const bas_xmp_packet *p, const char *uri) {
    // The first description that fits wins. A null or blank URI is covered by none.
    for (uint32_t i = 0; i < p->ext_schemas.count; ++i) {
        const xmp_ext_schema &d = p->ext_schemas.items[i];
        if (sem(d.namespace_uri, uri)) return &d;
        for (uint32_t k = 0; k < d.value_types.count; ++k)
            if (sem(d.value_types.items[k].namespace_uri, uri)) return &d;
    }
    return nullptr;
}

bool in_use(const bas_xmp_packet *p, const char *uri) {
    for (uint32_t i = 0; i < p->schemas_in_use.count; ++i)
        if (eq(p->schemas_in_use.items[i], uri)) return true;
    return false;
}

void mark_suspected(bas_xmp_packet *p, bas_xmp_node *schema, bas_xmp_types *t) {
    // Set before the early return, so the packet is due for validation even if the nodes get no
    // mark.
    p->needs_validation = 1;
    if (p->value_state > 0) return;
    // Both ends need the mark: the later walk enters a schema through its own mark and then visits
    // only those children that are marked too.
    schema->role |= role_suspected;
    t->role |= role_suspected;
}

// Supplies the word for the expected form in an error message. Containers are tested before plain
// text, and a kind without any of these bits gives "?".
const char *form_of(uint32_t kind) {
    if (kind & kind_alt) return "alt";
    if (kind & kind_bag) return "bag";
    if (kind & kind_seq) return "seq";
    if (kind & kind_text) return "Text";
    return "?";
}

const char *container_name(uint32_t kind) {
    if (kind & kind_seq) return "rdf:Seq";
    if (kind & kind_alt) return "rdf:Alt";
    if (kind & kind_bag) return "rdf:Bag";
    return nullptr;
}

// Compares an RDF element with the form its parent calls for. A container of the wrong sort is an
// error, or with repair on is changed: an rdf:Bag below a property that wants a sequence becomes
// rdf:Seq. An rdf:li outside a container is an error, and so is an element that is neither
// container nor item below an array.
void container_check(bas_xmp_packet *p, bas_xmp_node *schema, bas_xmp_node *parent, const char **qname,
                     const char *local, bas_xmp_types *t) {
    if (p->validation < 2) return;
    if ((t->type & kind_container_mask) && (t->type & 0xF0) != (parent->kind & 0xF0)) {
        const char *box = container_name(parent->kind);
        if (p->repair && box) {
            *qname = box;
            // The name and the type bits must change together, otherwise the element would be
            // called one container and handled as another. The new name is a constant string, so
            // the caller must not free it.
            t->type = (t->type & ~static_cast<uint32_t>(kind_container_mask)) | (parent->kind & kind_container_mask);
        } else {
            bas_xmp_report_property_validation_error(p, XMP_REASON_WRONG_FORM, schema, parent, *qname, local);
        }
        return;
    }
    if ((t->type & kind_li) && !(parent->kind & kind_container_mask))
        bas_xmp_report_property_validation_error(p, XMP_REASON_WRONG_FORM, schema, parent, *qname, local);
    else if (!(t->type & (kind_container_mask | kind_li)) && (parent->kind & kind_array))
        bas_xmp_report_property_validation_error(p, XMP_REASON_WRONG_FORM, schema, parent, *qname, local);
}

// Value types that mark a simple value as typed.
bool typed_value(int row) {
    switch (row) {
    case 1:   // Date
    case 2:   // Integer
    case 3:   // Boolean
    case 9:   // Rational
    case 10:  // Real
    case 11:  // URI
    case 12:  // URL
    case 22:  // Locale
    case 23:  // MIMEType
        return true;
    default:
        return false;
    }
}

void validate_children(bas_xmp_packet *p, bas_xmp_node *node) {
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        // Only marked children are followed, so the walk does not look below an unmarked one.
        // Removed nodes and comments are passed over.
        if (c && !(c->kind & (kind_removed | kind_comment)) && (c->role & role_suspected))
            bas_xmp_validate_suspected_custom_schemas(p, c);
    }
}

void insert_extension(bas_xmp_packet *p, const char *text) {
    zep_bas_xmp_add_xml_to_packet(p, p->mode, text, std::strlen(text), invoke_caller);
}

}  // namespace

// The common gate for PDF/A checks: validation level 2 or higher, PDF/A mode on, and purpose 1 or
// 2. It is asked anew each time, so a change of settings takes effect at the next call.
bool bas_xmp_pdfa_checks(const bas_xmp_packet *p) {
    return p->validation >= 2 && p->pdfa_mode && (p->purpose == 1 || p->purpose == 2);
}

// Switching on replaces the whole mode, whereas switching off clears only the given bits.
// Switching on also brings in the extension schemas the mode needs, each at most once per packet.
void zep_bas_xmp_switch_standard_mode(bas_xmp_packet *p, uint32_t bits, int on, int insert) {
    if (!on) {
        p->std_mode &= ~bits;
        return;
    }
    p->std_mode = bits;
    // Both bits are required. Bits 0x30F lead to the pdfxid description and 0x310 to the pdfvcrid
    // one, while 0x10F leads to neither.
    const bool pdfa = (bits & 0x300) == 0x300;
    if (pdfa && (bits & 0xF) == 0xF && !p->pdfxid_ext_added) {
        if (insert) insert_extension(p, bas_xmp_pdfxid_extension_schema);
        // Set even if insert is 0, so a later call with insert on will not add the text either.
        p->pdfxid_ext_added = 1;
    }
    if (pdfa && (bits & 0x10) && !p->pdfvcrid_ext_added) {
        if (insert) insert_extension(p, bas_xmp_pdfvcrid_extension_schema);
        p->pdfvcrid_ext_added = 1;
    }
}

uint32_t zep_bas_xmp_get_active_standard_mode(const bas_xmp_packet *p) { return p->std_mode; }

int zep_bas_xmp_skip_nomatch_standard(const bas_xmp_packet *p, const bas_xmp_node *node) {
    return node && std_mode_lacks(node->role, p->std_mode) ? 1 : 0;
}

void bas_xmp_report_property_validation_error(bas_xmp_packet *p, int reason, bas_xmp_node *schema,
                                              bas_xmp_node *node, const char *qname, const char *local) {
    // Below level 2 the call returns quietly, so callers must be ready to go on after it.
    if (p->validation < 2) return;
    // A name without a namespace, such as "rdf:li", says little in a message, so the key of the
    // node is used in its place.
    const char *name = qname && std::strchr(qname, XMP_NS_SEP) ? qname : (node ? node->key : nullptr);
    const char *prefix = nullptr;
    if (uri_part(p, name)) prefix = bas_xmp_prefix_of_uri(p, zep_bas_bs_get_cptr(p->scratch_uri), nullptr);
    // The prefix known for the URI comes first, then the name of the schema, then an empty string,
    // so the messages never receive a null prefix.
    if (!prefix && schema) prefix = schema->name;
    if (!prefix) prefix = "";
    const char *u = local_of(name);
    if (!local) local = "";
    bas_core *core = p->core;
    // The cases have no break because they count on zep_bas_raise not returning. A new case that
    // only warns would need one, or it would run into the next.
    switch (reason) {
    case XMP_REASON_FORBIDDEN:
        zep_bas_raise(core, BAS_E_FORBIDDEN_PROPERTY_PREDEFINED, local, prefix);
    case XMP_REASON_NO_DESCRIPTION:
        uri_part(p, name);
        zep_bas_raise(core, BAS_E_PDF_EXTENSION_SCHEMA_DESCRIPTION_EMBEDDED, zep_bas_bs_get_cptr(p->scratch_uri));
    case XMP_REASON_WRONG_TYPE:
        zep_bas_raise(core, BAS_E_WRONG_VALUE_TYPE, prefix, u, node && node->name ? node->name : "", prefix);
    case XMP_REASON_WRONG_FORM:
        zep_bas_raise(core,
                      p->pdfa_mode ? BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_PDF
                                   : BAS_E_PROPERTY_PREDEFINED_XMP_SCHEMA_WRONG,
                      local, prefix, form_of(node ? node->kind : 0));
    case XMP_REASON_UNDESCRIBED_CUSTOM:
        zep_bas_raise(core, BAS_E_DESCRIPTION_EXTENDED_PROPERTY_MISSING_EMBEDDED_EXTENSION_1728, prefix, u, prefix);
    case XMP_REASON_UNDESCRIBED_STANDARD:
        zep_bas_raise(core, BAS_E_DESCRIPTION_EXTENDED_PROPERTY_MISSING_EMBEDDED_EXTENSION_1730, prefix, u, prefix);
    case XMP_REASON_STRUCT_AS_SIMPLE:
        zep_bas_raise(core, BAS_E_STRUCTURED_CUSTOM_VALUE, prefix, u);
    case XMP_REASON_CONTAINER_PREFIX:
        zep_bas_raise(core, BAS_E_WRONG_NAMESPACE_PREFIX, prefix);
    case XMP_REASON_OTHER_PART:
        zep_bas_raise(core, BAS_E_PROPERTY_SCHEMA_REQUIRES, local, prefix, p->pdfa_name);
    case XMP_REASON_NO_SCHEMA:
        zep_bas_raise(core, BAS_E_PDF_EXTENSION_SCHEMA_DESCRIPTION_MISSING, local);
    default:
        ZEP_BAS_ASSERT(core, false);
    }
}

// Runs for each element during parsing and sorts it: outside a description, an RDF element, an
// undeclared namespace, a schema without predefined list, or a predefined property. It raises what
// is certain at once. What depends on extension schemas, which may still follow in the packet, is
// only marked and left to zep_bas_xmp_validate_packet.
void bas_xmp_check_node_data_validation(bas_xmp_packet *p, bas_xmp_node *schema, bas_xmp_node *parent,
                                        const char **qname, const char *local, bas_xmp_types *t) {
    if (!schema || !parent || !schema->local || !*schema->local || !parent->local || !*parent->local) {
        if (p->validation >= 2 && !(t->type & 0x70000000))
            zep_bas_raise(p->core, BAS_E_INVALID_ELEMENT_OUTSIDE, *qname ? *qname : "");
        return;
    }
    if (is_rdf_name(p, *qname)) {
        if ((schema->role & 0x4) || (parent->kind & kind_inline_struct)) return;
        container_check(p, schema, parent, qname, local, t);
        return;
    }
    // the namespace must be one that the description declares
    const bool has_uri = uri_part(p, *qname);
    // A name without a namespace counts as belonging to the current schema and thus as declared.
    // The pointer may lead into the scratch buffer, so it must not be used after another uri_part
    // call.
    const char *uri = has_uri ? zep_bas_bs_get_cptr(p->scratch_uri) : schema->local;
    bool declared = sem(uri, schema->local);
    for (uint32_t i = 0; !declared && i < schema->extra_schemas.count; ++i)
        declared = sem(uri, schema->extra_schemas.items[i].uri);
    if (!declared) {
        if (bas_xmp_pdfa_checks(p))
            bas_xmp_report_property_validation_error(
                p, (schema->role & 0x4) ? XMP_REASON_CONTAINER_PREFIX : XMP_REASON_NO_DESCRIPTION, schema, parent,
                *qname, local);
        return;
    }
    int found = 0;
    const char *prefix = bas_xmp_prefix_of_uri(p, uri, &found);
    const int row = prefix ? standard_of_prefix(p, prefix) : -1;
    // Covers unknown prefixes as well as schemas with a null property list, such as crs. The
    // marking does not depend on PDF/A mode, so the marks are there if that mode is switched on
    // before the final check.
    if (row < 0 || !standard_schema[row].properties) {
        mark_suspected(p, schema, t);
        return;
    }
    if (!bas_xmp_pdfa_checks(p)) return;
    bool known = false;
    for (const xmp_property_def *d = standard_schema[row].properties; d->name && *d->name; ++d) {
        // Only the part after the colon is compared, since the prefix in the table can differ from
        // the one in the document.
        const char *dl = std::strchr(d->name, ':');
        if (std::strcmp(dl ? dl + 1 : d->name, local) != 0) continue;
        known = true;
        // A name can have several rows, so one that does not cover the part does not end the
        // search.
        if (covers_part(p, d->parts)) {
            if (parent->kind & kind_array) {
                // This changes the parent itself: it loses its array bit. If its kind or role
                // still differs from what the element brings along, the element is marked for the
                // later check.
                parent->kind &= ~static_cast<uint32_t>(kind_array);
                if (parent->kind != t->type || parent->role != t->role) mark_suspected(p, schema, t);
            }
            return;
        }
    }
    if (known) {
        // The property exists but not for this part. The bit 0x20000000 lets the later check
        // report exactly that, and keeps a marked schema node from being reported as undescribed.
        p->needs_validation = 1;
        parent->role |= 0x20000020;
        t->role |= 0x20000020;
    } else {
        // a property the predefined schema does not list needs a description
        mark_suspected(p, schema, t);
    }
}

// Checks one marked node against the extension descriptions, then its marked children. For a
// schema node the namespace must be described if it is in use; for a property its name must be
// listed and its value must suit the declared type. RDF containers are only passed through.
void bas_xmp_validate_suspected_custom_schemas(bas_xmp_packet *p, bas_xmp_node *n) {
    if (p->validation < 2 || !n) return;
    if (n->kind & kind_schema) {
        const char *uri = zep_bas_xmp_node_value(n);
        // A described schema can still bring in further namespaces. Those in use need a
        // description of their own; unused ones are let through.
        if (covering(p, uri)) {
            for (uint32_t i = 0; i < n->extra_schemas.count; ++i) {
                const xmp_ns_pair &e = n->extra_schemas.items[i];
                if (in_use(p, e.uri) && !covering(p, e.uri))
                    zep_bas_raise(p->core, BAS_E_PDF_EXTENSION_SCHEMA_DESCRIPTION_EMBEDDED, e.prefix ? e.prefix : "");
            }
        } else if (in_use(p, uri) && !(n->role & 0x20000000)) {
            // Both branches mean a missing description, but the message for a predefined namespace
            // also names the PDF/A part.
            if (standard_uri(uri))
                zep_bas_raise(p->core, BAS_E_CUSTOM_PROPERTY_PREDEFINED, n->name ? n->name : "", p->pdfa_name);
            zep_bas_raise(p->core, BAS_E_PDF_EXTENSION_SCHEMA_DESCRIPTION_EMBEDDED, n->name ? n->name : "");
        }
        validate_children(p, n);
        return;
    }
    if (is_rdf_name(p, n->key)) {
        validate_children(p, n);
        return;
    }
    uri_part(p, n->key);
    // A copy is needed because the scratch buffer is rewritten by later name checks. The holder
    // releases it on every way out.
    bas_bs_holder uri(zep_bas_bs_dup(p->scratch_uri));
    const char *u = zep_bas_bs_get_cptr(uri.get());
    if (const xmp_ext_schema *d = covering(p, u)) {
        if (!n->schema)
            bas_xmp_report_property_validation_error(p, XMP_REASON_NO_SCHEMA, n->schema, n, n->key, n->local);
        // Stays null if the description lacks the property, which is an error even though the
        // namespace is covered.
        const xmp_ext_property *prop = nullptr;
        for (uint32_t i = 0; i < d->properties.count && !prop; ++i)
            if (sem(d->properties.items[i].name, n->local)) prop = &d->properties.items[i];
        if (!prop) {
            bas_xmp_report_property_validation_error(
                p, standard_uri(u) ? XMP_REASON_UNDESCRIBED_STANDARD : XMP_REASON_UNDESCRIBED_CUSTOM, n->schema, n,
                n->key, n->local);
        } else {
            const int row = bas_xmp_is_standard_type(prop->value_type);
            // A type that is not standard is taken as structured, so it must have child nodes.
            if (row < 0) {
                if (!n->children.count)
                    bas_xmp_report_property_validation_error(p, XMP_REASON_STRUCT_AS_SIMPLE, n->schema, n, n->key,
                                                             n->local);
            } else if (typed_value(row)) {
                // The container word is already gone: "seq Date" gives row 1, so the node is
                // marked as typed and as a date. "Text", row 0, sets neither.
                n->kind |= kind_typed;
                if (row == 1) n->kind |= kind_date;
            }
        }
    } else {
        bas_xmp_report_property_validation_error(
            p, (n->role & 0x20000000) ? XMP_REASON_OTHER_PART : XMP_REASON_UNDESCRIBED_CUSTOM, n->schema, n, n->key,
            n->local);
    }
    validate_children(p, n);
}

// Searches downward for marked nodes. Unmarked ones are searched in turn; at a marked one the
// custom-schema check takes over and handles the children itself, so no node is visited twice.
void bas_xmp_validate_suspected_tree_node(bas_xmp_packet *p, bas_xmp_node *node) {
    if (p->validation < 2 || !node) return;
    for (uint32_t i = 0; i < node->children.count; ++i) {
        bas_xmp_node *c = node->children.items[i];
        if (!c || (c->kind & (kind_removed | kind_comment))) continue;
        if (c->role & role_suspected)
            bas_xmp_validate_suspected_custom_schemas(p, c);
        else
            bas_xmp_validate_suspected_tree_node(p, c);
    }
}

void zep_bas_xmp_validate_packet(bas_xmp_packet *p) {
    // If the PDF/A checks are off, the request stays set, and a later call with them on still does
    // the work.
    if (!p->needs_validation || !bas_xmp_pdfa_checks(p)) return;
    bas_xmp_validate_suspected_tree_node(p, p->root);
    // Cleared only after the whole tree has passed; an error raised on the way leaves the request
    // standing.
    p->needs_validation = 0;
}

// Checks an object's packet twice: under its own settings, then under those of the document that
// will hold it. Returns 1 if either run raises an error, else 0. A missing object packet gives 0,
// and without a document packet only the first run takes place. Unlike the packet check, it
// ignores needs_validation.
int zep_bas_xmp_validate_object_packet(bas_core *core, bas_xmp_packet *doc, bas_xmp_packet *obj) {
    if (!obj) return 0;
    // The gate is inside the lambda so that the second run is judged by the document's settings.
    auto run = [&] {
        if (bas_xmp_pdfa_checks(obj)) bas_xmp_validate_suspected_tree_node(obj, obj->root);
    };
    if (!zep_bas_try(core, run)) return 1;
    if (!doc) return 0;
    // Saved before the call below overwrites them in the object's packet.
    const uint32_t purpose = obj->purpose, part = obj->pdfa_part, level = obj->validation, mode = obj->pdfa_mode;
    zep_bas_xmp_set_validation(obj, doc->purpose, doc->pdfa_part, doc->validation, doc->pdfa_mode);
    // Restores the object's own settings after the return value is computed, whether the second
    // run succeeds or fails.
    bas_scope_exit restore{[&] { zep_bas_xmp_set_validation(obj, purpose, part, level, mode); }};
    return zep_bas_try(core, run) ? 0 : 1;
}
