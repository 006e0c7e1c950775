// The sections that later work writes: empty until then.
#include "zepml/xml_hooks.h"

void xml_hook_document_destinations(ZEP *, zep_xml_struct *) {}
void xml_hook_signature_fields(ZEP *, zep_xml_struct *) {}
void xml_hook_document_actions(ZEP *, zep_xml_struct *) {}
void xml_hook_bookmarks(ZEP *, zep_xml_struct *) {}
void xml_hook_page_actions(ZEP *, zep_xml_struct *, const char *) {}
void xml_hook_annotations(ZEP *, zep_xml_struct *, const char *) {}
void xml_hook_fields(ZEP *, zep_xml_struct *, const char *) {}
void xml_hook_page_destinations(ZEP *, zep_xml_struct *) {}
void xml_hook_destinations(ZEP *, zep_xml_struct *) {}
void xml_hook_javascripts(ZEP *, zep_xml_struct *) {}
void xml_hook_attachments(ZEP *, zep_xml_struct *) {}
