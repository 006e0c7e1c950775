// Attachments of the ZEPML trailer and the embedded documents written
// inside them.
#ifndef ZEP_ZEPML_XML_ATTACH_H
#define ZEP_ZEPML_XML_ATTACH_H

#include <cstddef>

#include "zepml/xml_struct.h"

// The Attachments element (with the elements bit attachments).
void xml_enum_doc_attachment(ZEP *p, zep_xml_struct *x);
// Writes the embedded file data (a PDF document, else nothing) into the
// open Attachment element through a child handle.
void xml_fill_doc_attachment(ZEP *p, zep_xml_struct *x, const char *data, size_t length);
// Deletes the handle's child, and the child's own child first; never raises.
void zep_clean_child_zep(ZEP *p);

#endif
