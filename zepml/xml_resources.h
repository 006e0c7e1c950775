// The trailer's resource sections and the string writer they share with
// the document and interactive sections.
#ifndef ZEP_ZEPML_XML_RESOURCES_H
#define ZEP_ZEPML_XML_RESOURCES_H

#include "zepml/xml_struct.h"

// Flags of zep_xml_write_string.
enum xml_string_flags : unsigned {
    XML_STR_VALID = 0x01,       // make valid for XML (always done)
    XML_STR_DATE = 0x02,        // a PDF date as XMP date; nothing when it needs no conversion
    XML_STR_KEEP_EMPTY = 0x04,  // write a text that processing left empty
    XML_STR_ELEMENT = 0x08,     // an element instead of an attribute
    XML_STR_SKIP_FIRST = 0x10,  // skip the first element of an array
    XML_STR_NESTED = 0x20,      // inside an array
    XML_STR_HEX = 0x40          // the raw bytes as upper-case hexadecimal pairs
};

// The text at path/key (key may be empty) as attribute or element called
// name; 1 when something was written.
int zep_xml_write_string(ZEP *p, zep_xml_struct *x, const char *path, const char *key, const char *name,
                         unsigned flags);

void xml_fill_font_section(ZEP *p, zep_xml_struct *x);
void xml_fill_pattern_section(ZEP *p, zep_xml_struct *x);
void xml_fill_image_section(ZEP *p, zep_xml_struct *x);

namespace zep_xml_detail {
size_t source_stem_length(const char *name);
// The count of a document collection ("fonts", ...), 0 when there is none;
// a failure to count writes the section's element with its Exception.
int section_count(ZEP *p, zep_xml_struct *x, const char *collection, int code);
}
void zep_xml_fill_colorspace_section(ZEP *p, zep_xml_struct *x);

#endif
