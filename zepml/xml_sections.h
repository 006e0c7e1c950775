// The sections of the ZEPML output: text structure, glyphs and placed
// images; resources and graphics; interactive elements and attachments.
// The document and page frame calls each where its elements belong.
#ifndef ZEP_ZEPML_XML_SECTIONS_H
#define ZEP_ZEPML_XML_SECTIONS_H

#include "zepml/xml_struct.h"

// Document.
void xml_hook_document_destinations(ZEP *p, zep_xml_struct *x);
void xml_hook_signature_fields(ZEP *p, zep_xml_struct *x);
void xml_hook_output_intents(ZEP *p, zep_xml_struct *x, const char *path);
void xml_hook_document_actions(ZEP *p, zep_xml_struct *x);
void xml_hook_bookmarks(ZEP *p, zep_xml_struct *x);
// Page.
void xml_hook_page_actions(ZEP *p, zep_xml_struct *x, const char *path);
void xml_hook_annotations(ZEP *p, zep_xml_struct *x, const char *path);
void xml_hook_fields(ZEP *p, zep_xml_struct *x, const char *path);
void xml_hook_glyph(ZEP *p, zep_xml_struct *x, const char *text, int length);
// The word finder's text structure of the page; -1 when it wrote nothing.
int xml_hook_text_structure(ZEP *p, zep_xml_struct *x);
// The destinations on the page as cover objects of its word finder, right
// before the page's analysis at granularity word.
void xml_hook_page_destinations(ZEP *p, zep_xml_struct *x);
void xml_hook_image_refs(ZEP *p, zep_xml_struct *x);
// Trailer.
void xml_hook_resources(ZEP *p, zep_xml_struct *x);
void xml_hook_colors(ZEP *p, zep_xml_struct *x);
void xml_hook_layers(ZEP *p, zep_xml_struct *x);
void xml_hook_iccprofiles(ZEP *p, zep_xml_struct *x);
void xml_hook_destinations(ZEP *p, zep_xml_struct *x);
void xml_hook_javascripts(ZEP *p, zep_xml_struct *x);
void xml_hook_attachments(ZEP *p, zep_xml_struct *x);
// A cover object of the word finder (kind 1 destination, 2 annotation,
// 3 field) over a transformed rectangle: its anchor id, or -1 when the page
// takes none.
int xml_hook_cover_object(ZEP *p, zep_xml_struct *x, int kind, const bas_rect *r);

// The option list of a document or page in an Options element (with the
// elements bit options), nothing for an empty list.
void zep_xml_write_options(zep_xml_struct *x, const char *options);

#endif
