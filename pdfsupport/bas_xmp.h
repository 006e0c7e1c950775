// An XMP packet: the node tree of one metadata document with the namespace
// bookkeeping that parsing and lookups share, and the lookups themselves.
#ifndef ZEP_PDFSUPPORT_BAS_XMP_H
#define ZEP_PDFSUPPORT_BAS_XMP_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_xmpschema.h"

// The largest XMP packet read: packets, bloated ones with long histories
// among them, stay far below; a stream that decodes to more is damaged
// metadata (a decompression bomb), not read further.
inline constexpr size_t BAS_XMP_MAX_PACKET = size_t{16} << 20;

typedef struct XML_ParserStruct *bas_xmp_parser;

// Separator between namespace URI and local name in parsed names.
enum { XMP_NS_SEP = 0x7F };

struct xmp_location {
    int64_t start;
    int64_t text;
    int64_t end;
};

struct xmp_attribute {
    char *name;
    char *value;  // may be null
};

struct xmp_ns_pair {
    char *prefix;  // may be null
    char *uri;
};

struct xmp_ns_decl {
    char *prefix;  // may be null
    char *uri;
    int32_t depth;
    uint32_t structural;
    uint32_t closed;
};

// A list that grows by doubling from two slots; counts stay within 32 bits
// (error BAS_E_XMP_METADATA_TOO beyond).
template <class T>
struct xmp_list {
    T *items;
    uint32_t count;
    uint32_t capacity;
};

struct bas_xmp_node {
    uint32_t mode;
    int32_t depth;
    uint32_t kind;
    uint32_t role;
    bas_xmp_node *parent;
    bas_xmp_node *schema;
    char *key;
    char *local;
    char *name;
    bas_bs *value;
    xmp_list<xmp_attribute> attributes;
    xmp_list<bas_xmp_node *> children;  // entries may be null after a removal
    xmp_location location;
    xmp_list<xmp_ns_pair> extra_schemas;
    xmp_list<bas_xmp_node *> aliases;  // not owned
    uint32_t alias_group;              // 1 + index in the packet's alias_groups, or 0
    uint32_t alias_slot;               // 1 + index in that group
};

// Live nodes of one alias name in one namespace (the namespace of their
// schema node when they were made).
struct xmp_alias_group {
    const char *key;  // constant table text
    char *uri;        // may be null
    xmp_list<bas_xmp_node *> nodes;
};

// PDF/A extension-schema descriptions found in a document.
struct xmp_ext_field {
    char *description;
    char *name;
    char *value_type;
};

struct xmp_ext_value_type {
    char *description;
    char *namespace_uri;
    char *prefix;
    char *type;
    xmp_list<xmp_ext_field> fields;
};

struct xmp_ext_property {
    char *category;
    char *description;
    char *name;
    char *value_type;
};

struct xmp_ext_schema {
    char *namespace_uri;
    char *prefix;
    char *schema;
    uint32_t origin_mode;
    uint32_t has_properties;  // a pdfaSchema:property was given (maybe empty)
    xmp_list<xmp_ext_value_type> value_types;
    xmp_list<xmp_ext_property> properties;
};

// The record the parser callbacks share (defined with the parser).
struct bas_xmp_parse_state;

struct bas_xmp_packet {
    bas_core *core;
    uint32_t purpose;
    uint32_t pdfa_part;
    char *pdfa_name;
    uint32_t write_ids;
    uint32_t escape_values;
    uint32_t validation;
    uint32_t repair;
    uint32_t mode;
    int32_t merge_state;
    uint32_t compress;
    uint32_t pad_packet;
    uint32_t needs_validation;
    uint32_t in_ext_schemas;
    int32_t value_state;
    bas_xmp_node *root;
    bas_bs *packet_text;
    xmp_list<xmp_ns_pair> custom_schemas;
    bas_bs *std_schemas[XMP_STANDARD_SCHEMAS];  // accepted prefixes, blank separated
    bas_xmp_parser parser;
    int32_t last_depth;
    xmp_location location;
    bas_xmp_node *parse_root;
    bas_xmp_node *parse_current;
    xmp_list<xmp_ns_decl> ns_decls;
    uint32_t xml_error;
    uint32_t pdfa_mode;
    uint32_t pdfxid_ext_added;
    uint32_t pdfvcrid_ext_added;
    uint32_t std_mode;
    xmp_list<xmp_ns_pair> schema_uris;
    xmp_list<char *> schemas_in_use;
    bas_bs *scratch_local;
    bas_bs *scratch_uri;
    bas_xmp_parse_state *parse;
    xmp_list<xmp_ext_schema> ext_schemas;
    uint32_t alias_holders;  // nodes that ever took an alias
    // every live node whose name is a key that DocInfo aliases share, by
    // name and namespace, so alias searches look at the candidates instead
    // of walking the whole tree
    xmp_list<xmp_alias_group> alias_groups;
};

// The initial record of a node.
struct bas_xmp_node_init {
    const char *local;
    const char *value;  // may be null
    uint32_t kind;
    uint32_t role;
};

extern const char *const bas_xmp_rdf_uri;

namespace zep_bas_detail {
// Whether word is one of the blank-separated words of list.
bool has_word(const char *list, const char *word);
// Whether a row with the part set covers the packet's PDF/A part.
bool covers_part(const bas_xmp_packet *p, uint32_t parts);
// Whether the role needs a standard-mode bit that std_mode lacks.
bool std_mode_lacks(uint32_t role, uint32_t std_mode);
}  // namespace zep_bas_detail

// Packets. With identifiers (purposes 1 and 2) an xmpMM description holds
// a new InstanceID and DocumentID.
bas_xmp_packet *zep_bas_xmp_create_packet(bas_core *core, uint32_t purpose, uint32_t part,
                                          uint32_t validation, uint32_t pdfa_mode,
                                          uint32_t escape_values);
bas_xmp_packet *bas_xmp_create_packet_ex(bas_core *core, uint32_t purpose, uint32_t part,
                                       uint32_t validation, uint32_t pdfa_mode, uint32_t ids,
                                       uint32_t escape_values);
bas_xmp_packet *zep_bas_xmp_create_empty_packet(bas_core *core, uint32_t purpose, uint32_t part,
                                                uint32_t validation, uint32_t pdfa_mode,
                                                uint32_t escape_values);
void zep_bas_xmp_delete_packet(bas_xmp_packet *packet);
void zep_bas_xmp_set_validation(bas_xmp_packet *packet, uint32_t purpose, uint32_t part,
                                uint32_t validation, uint32_t pdfa_mode);
// 0 for the same packet, -1 when only a is missing, 1 when only b is;
// other packets in a consistent order.
int zep_bas_xmp_compare_packets(const bas_xmp_packet *a, const bas_xmp_packet *b);
void zep_bas_xmp_set_repare_mode(bas_xmp_packet *packet, uint32_t flag);
void zep_bas_xmp_set_compress(bas_xmp_packet *packet, uint32_t flag);
uint32_t zep_bas_xmp_get_compress(const bas_xmp_packet *packet);

// Nodes.
bas_xmp_node *bas_xmp_create_tree_node(bas_xmp_packet *packet, bas_xmp_node *parent,
                                       bas_xmp_node *schema, const xmp_location *location,
                                       const char *qname, const char *name,
                                       const bas_xmp_node_init *init);
uint32_t zep_bas_xmp_tree_node_add_attribute(bas_xmp_packet *packet, bas_xmp_node *node,
                                             const char *name, const char *value);
void zep_bas_xmp_tree_node_add_child(bas_xmp_packet *packet, bas_xmp_node *parent,
                                     bas_xmp_node *child);
void bas_xmp_add_multichema_name(bas_xmp_packet *packet, bas_xmp_node *schema, const char *prefix,
                                 const char *uri);
void zep_bas_xmp_release_tree_node(bas_xmp_packet *packet, bas_xmp_node *node);
// Appends "uuid:" and the MD5 of the node's local name and the current
// time in 8-4-4-4-12 upper-case hex groups to the node's value.
void zep_bas_xmp_set_uuid(bas_core *core, bas_xmp_node *node);
// The text of a node's value (empty text for none).
const char *zep_bas_xmp_node_value(bas_xmp_node *node);

// Whether the name is a DocInfo key that two or more schemas carry (the
// names aliases can have).
// Returns the table's text of the key, or null.
const char *bas_xmp_is_alias_key(const char *name);

// Splits a parsed name into packet->scratch_uri and scratch_local; returns
// whether it had a URI part.
int bas_xmp_split_name(bas_xmp_packet *packet, const char *qname);

// Namespaces and schemas.
const xmp_ns_pair *zep_bas_xmp_set_schemas_uri(bas_xmp_packet *packet, const char *prefix,
                                               const char *uri);
void zep_bas_xmp_clear_schemas_uri(bas_xmp_packet *packet);
// The prefix of the newest entry for the URI, or null.
const char *bas_xmp_prefix_of_uri(bas_xmp_packet *packet, const char *uri, int *found);
void zep_bas_xmp_set_schema_in_use(bas_xmp_packet *packet, const char *uri);
const char *zep_bas_xmp_find_schema(bas_xmp_packet *packet, const char *prefix);
const char *zep_bas_xmp_add_schema(bas_xmp_packet *packet, const char *prefix, const char *uri);
const char *zep_bas_xmp_fix_pdfa_schema_name(bas_xmp_packet *packet, const char *prefix,
                                             uint32_t *usage);
// *prefix may be replaced by a pointer into the constant tables.
const char *bas_xmp_is_standard_schema_custom_prefix(bas_xmp_packet *packet, const char **prefix,
                                                     const char *uri, int *container);
void zep_bas_xmp_find_standard_property(bas_xmp_packet *packet, const char *local,
                                        const char *prefix, bas_xmp_types *types);
// Out texts point into the packet's tables or the arguments.
void bas_xmp_analyze_schema(bas_xmp_packet *packet, const char *decl, const char *uri,
                            const char **out_prefix, const char **out_uri, bas_xmp_types *types);

// Lookups.
bas_xmp_node *zep_bas_xmp_find_schema_node_by_URI(bas_xmp_packet *packet, bas_xmp_node *node,
                                                  const char *uri, int *index);
bas_xmp_node *bas_xmp_find_node_by_entry(bas_xmp_packet *packet, bas_xmp_node *node,
                                         const char *local, const char *prefix);
bas_xmp_node *zep_bas_xmp_get_uniq_node(bas_xmp_packet *packet, bas_xmp_node *start,
                                        const char *local, const char *uri);
const char *zep_bas_xmp_get_uniq_node_value(bas_xmp_packet *packet, bas_xmp_node *start,
                                            const char *local, const char *uri);
bas_xmp_node *bas_xmp_find_node_by_key(bas_xmp_packet *packet, bas_xmp_node *node,
                                       const char *name, const char *prefix);
const char *zep_bas_xmp_get_entry_value(bas_xmp_packet *packet, const char *key,
                                        const char *prefix);
int zep_bas_xmp_get_offsets(bas_xmp_packet *packet, const char *local, const char *uri,
                            int64_t *text_start, int64_t *end);
// Finds the node as zep_bas_xmp_get_entry_value does; its type becomes
// (type without clear) with set added.
void zep_bas_xmp_update_entry_type(bas_xmp_packet *packet, const char *key, const char *prefix,
                                   uint32_t clear, uint32_t set);
// Appends the locations of every property of that name and namespace (a
// vector of xmp_location); 1 when the vector then holds entries.
int zep_bas_xmp_get_offsets_ex(bas_xmp_packet *packet, const char *local, const char *uri,
                               struct bas_vtr *out);
void bas_xmp_get_child_offset(bas_xmp_packet *packet, bas_xmp_node *node, const char *local,
                              const char *uri, struct bas_vtr *out);
// Extension-schema descriptions.
// 1 when the parsed name's namespace has the prefix of the prefixed name
// ("prefix:local") as its newest prefix and the local parts agree.
int bas_xmp_get_compare_extension(bas_xmp_packet *packet, const char *qname, const char *prefixed);
// Collects the descriptions of a closed pdfaExtension:schemas property.
void bas_xmp_collect_ext_schemas(bas_xmp_packet *packet, bas_xmp_node *schemas);
void bas_xmp_construct_ext_schema_schema(bas_xmp_packet *packet, bas_xmp_node *schemas,
                                         bas_xmp_node *child, xmp_ext_schema *desc);
void bas_xmp_free_ext_schemas(bas_xmp_packet *packet);
// 1 when the last parse failed with expat's "no element found".
int zep_bas_xmp_is_fatal_error_to_skip_XMP(const bas_xmp_packet *packet);

int zep_bas_xmp_remove_node_from_packet(bas_xmp_packet *packet, const char *uri,
                                        const char *local);

#endif
