// The text structure, glyphs and placed images of a page's Content element.
#ifndef ZEP_ZEPML_XML_TEXT_H
#define ZEP_ZEPML_XML_TEXT_H

#include <cstddef>

#include "wordfinder/wf_geom.h"
#include "zepml/xml_struct.h"

struct wf_context;
struct wf_struct_node;

// Box attributes: four values for a box parallel to the axes, else the
// eight corners in the polygon's order.
void xml_fill_polybox(zep_xml_struct *x, const wf_box &polygon, double angle);
// One Glyph element for the page's current glyph record; nothing when it
// has no character to show.
void xml_fill_glyph_structure(ZEP *p, zep_xml_struct *x);
void xml_write_placed_image_element(zep_xml_struct *x, const zep_image_info &im);
// The page's images not yet written, at the end of Content.
void xml_fill_image_ref_section(ZEP *p, zep_xml_struct *x);
// The word finder's image entry at index as PlacedImage, once per page:
// inline in the text (from_image_pass 0: the open Para is closed first) or
// in the image pass at the end of Content (1).
void xml_fill_placed_image_from_node(ZEP *p, zep_xml_struct *x, wf_context *wf, int index, int from_image_pass);
// Whether xml_fill_placed_image_from_node would write the image at index
// inline now (and so close the open paragraph).
bool xml_image_would_place(ZEP *p, const zep_xml_struct *x, wf_context *wf, int index);
// An empty A element: anchor id and type (0 start, 1 stop, 2 rect).
void xml_write_anchor(zep_xml_struct *x, int id, int type);
// Writes the structure below node; -1 when there is none.
int xml_fill_text_structure_from_node(ZEP *p, zep_xml_struct *x, wf_context *wf, wf_struct_node *node);

namespace zep_xml_detail {
// A font size as Glyph writes it (two decimals, or down to its first
// significant digit when small; "0" when none is left).
void format_size(bas_core *core, char *buf, size_t size, double v, int qhx);
// ' name="v"' with v as "%.2f" writes it (a number that is not finite as 0).
void put_number2(zep_xml_struct *x, const char *name, double v);
// put_number2 of n numbers (the names' and values' first n) in one write.
void put_numbers2(zep_xml_struct *x, const char *const *names, const double *values, size_t n);
// An angle in degrees, "%.3g", with -180 written as 180.
void format_angle(bas_core *core, char *buf, size_t size, double degrees);
}  // namespace zep_xml_detail

#endif
