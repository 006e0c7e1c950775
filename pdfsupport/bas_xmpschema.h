// The standard XMP schemas with their properties and value types, the
// mapping of DocInfo keys to XMP properties, and the name comparison of the
// XMP code.
#ifndef ZEP_PDFSUPPORT_BAS_XMPSCHEMA_H
#define ZEP_PDFSUPPORT_BAS_XMPSCHEMA_H

#include <cstdint>

// Property type flags (the kind of an XMP node).
enum : uint32_t {
    kind_removed = 0x1,
    kind_comment = 0x2,
    kind_procinstr = 0x4,
    kind_text = 0x8,
    kind_seq = 0x10,
    kind_bag = 0x20,
    kind_alt = 0x40,
    kind_li = 0x80,
    kind_date = 0x100,
    kind_uri = 0x200,
    kind_mimetype = 0x400,
    kind_langalt = 0x800,
    kind_array = 0x1000,
    kind_inline_struct = 0x2000,
    kind_resource = 0x8000,
    kind_keep = 0x100000,
    kind_program = 0x200000,
    kind_docinfo = 0x400000,
    kind_struct_array = 0x800000,
    kind_typed = 0x1000000,
    kind_schema = 0x10000000,
    kind_structural = 0x20000000,
    kind_root = 0x40000000,
    kind_container_mask = 0x70
};

// Property role flags (the second word of a node).
enum : uint32_t {
    role_default = 0x1,
    role_pdfa = 0x2,
    role_other_part = 0x10,
    role_suspected = 0x20,
    role_pdfaid = 0x40,
    role_pdfx_group = 0x100,
    role_pdfxid = 0x200,
    role_pdfe_group = 0x400,
    role_pdfeid = 0x800,
    role_mode_10000 = 0x2000,
    role_mode_100000 = 0x8000,
    role_pdfvcr_group = 0x10000,
    role_pdfvcrid = 0x20000,
    role_inactive = 0x40000000
};

// How PDF/A treats a schema for a set of parts (0x1 PDF/A-1, 0x2 PDF/A-2
// and -3); the pair with flags 1 ends a list.
struct xmp_usage {
    uint32_t flags;
    uint32_t parts;
};

// A known property: "prefix:local", type and role flags, part set; a row with
// an empty name ends a list.
struct xmp_property_def {
    const char *name;
    uint32_t type;
    uint32_t role;
    uint32_t parts;
};

struct xmp_schema_def {
    const char *prefix;
    const char *namespace_uri;
    const xmp_usage *usage;
    const xmp_property_def *properties;  // null: none known
};

struct xmp_docinfo_property {
    const char *key;
    const char *prefix;
    const char *namespace_uri;
    const char *property;
    uint32_t type;
    uint32_t role;
};

struct xmp_value_type {
    const char *name;
    uint32_t flags;
};

// The type and role words of a node or row.
struct bas_xmp_types {
    uint32_t type;
    uint32_t role;
};

enum { XMP_STANDARD_SCHEMAS = 33, XMP_DOCINFO_PROPERTIES = 38, XMP_STANDARD_TYPES = 30 };

extern const xmp_schema_def standard_schema[XMP_STANDARD_SCHEMAS];
// 38 rows and an empty end row.
extern const xmp_docinfo_property docinfo_properties[XMP_DOCINFO_PROPERTIES];
// 30 rows and an empty end row.
extern const xmp_value_type xmp_standard_types_list[XMP_STANDARD_TYPES + 1];

// Equal after removing every byte up to 0x20 from both; ASCII letters
// without regard to case unless exact. NULL and texts with nothing left are
// equal to nothing.
int bas_xmp_compare_semantic(const char *a, const char *b, int exact);

// The row of xmp_standard_types_list that recognises a PDF/A value-type
// text, or -1.
int bas_xmp_is_standard_type(const char *text);
// Whether text is one of the row's choice forms, behind the container word
// ("alt", "bag", "seq") and a blank when one is given.
int bas_xmp_is_standard_type_choice(const char *container, const xmp_value_type *row,
                                    const char *text);
// Whether text is one of the row's container forms.
int bas_xmp_is_standard_type_container(const xmp_value_type *row, const char *text);

// First DocInfo row with the key (and the prefix when one is given), or null.
const xmp_docinfo_property *zep_bas_xmp_find_property_by_key(const char *key, const char *prefix);
// First DocInfo row with the property name (and exactly the namespace URI
// when one is given), or null.
const xmp_docinfo_property *zep_bas_xmp_find_property_by_entry_ns(const char *name,
                                                                  const char *uri);

inline void zep_bas_xmp_clear_types(bas_xmp_types *t) { *t = {1, 1}; }
inline void zep_bas_xmp_set_types(bas_xmp_types *t, const bas_xmp_types *src) { *t = *src; }
inline void zep_bas_xmp_add_types(bas_xmp_types *t, const bas_xmp_types *src) {
    t->type |= src->type;
    t->role |= src->role;
}
inline int zep_bas_xmp_is_list_mode(uint32_t type) { return (type & kind_container_mask) != 0; }

#endif
