// Cover objects of a page: the rectangles of its destinations, annotations
// and form fields that the word finder anchors at the words they cover, so
// that the text structure marks them with A elements.
#ifndef ZEP_ZEPML_XML_COVER_H
#define ZEP_ZEPML_XML_COVER_H

#include "zepml/xml_struct.h"

// Hands a rectangle (llx, lly, urx, ury after the page box transformation)
// of kind (wf_cover_kind) to the word finder of the page being written and
// returns its anchor id, the record's next one; -1 when nothing is handed
// over: no page open, no word finder or one not at granularity word, the
// page already analysed, a rectangle that is not finite, or an annotation
// or field rectangle without width and height.
int zep_xml_register_cover_object(ZEP *p, zep_xml_struct *x, int kind, const double rect[4]);

#endif
