// What a viewer acts on: destinations, actions with their trigger events,
// JavaScripts, device colours of interactive elements, bookmarks,
// annotations, form fields and signature fields.
#ifndef ZEP_ZEPML_XML_INTERACTIVE_H
#define ZEP_ZEPML_XML_INTERACTIVE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_owner.h"
#include "zepml/xml_struct.h"

// Destination types by their keyword; 0 is a type the list does not have.
enum zep_desttype : int {
    ZEP_DEST_NONE = 0, ZEP_DEST_XYZ = 1, ZEP_DEST_FIT = 2, ZEP_DEST_FITH = 3, ZEP_DEST_FITV = 4,
    ZEP_DEST_FITR = 5, ZEP_DEST_FITB = 6, ZEP_DEST_FITBH = 7, ZEP_DEST_FITBV = 8
};

// Which trigger table an action's key is looked up in.
enum xml_event_kind : int { XML_EV_ACTION = 1, XML_EV_DOCUMENT = 2, XML_EV_PAGE = 3, XML_EV_ANNOT = 4 };

// Kinds of cover objects handed to the word finder.
enum xml_cover_kind : int { XML_COVER_DESTINATION = 1, XML_COVER_ANNOTATION = 2, XML_COVER_FIELD = 3 };

// Actions of one /Next chain written at most; the rest is logged.
enum { XML_ACTION_CHAIN_LIMIT = 1000 };

void zep_xml_init_interactive(zep_xml_struct *x);
void zep_xml_cleanup_interactive(zep_xml_struct *x) noexcept;

// Destinations.
int zep_xml_admin_destination(ZEP *p, zep_xml_struct *x, int pagenumber, const char *name, const char *path);
int zep_xml_get_destination(ZEP *p, zep_xml_struct *x, const char *path, const char *key);
void zep_xml_collect_destinations(ZEP *p, zep_xml_struct *x);
// The destination of the object at path (its /Dest, else key/D), with the
// page taken from the destination array's page reference.
int zep_xml_object_destination(ZEP *p, zep_xml_struct *x, const char *path, const char *key);
void zep_xml_write_destination(zep_xml_struct *x, int index);
void zep_xml_fill_destination_section(ZEP *p, zep_xml_struct *x);
// Cover objects for the destinations of the page being written.
void zep_xml_acquire_page_destinations(ZEP *p, zep_xml_struct *x);
int zep_xml_destination_count(const zep_xml_struct *x);
// Destination of bookmark i, of annotation j of a page, of field i from the
// map made when Document opened; -2 when the map has no say.
int zep_xml_mapped_bookmark_destination(const zep_xml_struct *x, int i);
int zep_xml_mapped_annot_destination(const zep_xml_struct *x, int pageindex, int j);
int zep_xml_mapped_field_destination(const zep_xml_struct *x, int i);

// JavaScripts: id -1 for a direct object, which is matched by text only.
int zep_xml_insert_jscript(ZEP *p, zep_xml_struct *x, int64_t id, const char *name, const char *text);
void zep_xml_insert_named_jscripts(ZEP *p, zep_xml_struct *x);
void zep_xml_fill_javascript_section(ZEP *p, zep_xml_struct *x);

// Actions at path (the first of a chain) with trigger key and event kind.
void zep_xml_write_actions(ZEP *p, zep_xml_struct *x, const char *path, const char *key, int kind);
void zep_xml_write_addactions(ZEP *p, zep_xml_struct *x, const char *path, int kind);

// A device colour array at path as attribute name="C%d"; nothing in a
// document without colour stack or for another component count.
void zep_xml_admin_devicecolor(ZEP *p, zep_xml_struct *x, const char *path, const char *name);
// The extra colour-space id given to 1, 3 or 4 device components; -1 none.
int zep_xml_device_colorspace_id(const zep_xml_struct *x, int components);

// The annotations of a page addressed by their objects: their references are
// read in one pass, so that reaching annotation j does not walk the array.
class zep_xml_annot_paths {
  public:
    zep_xml_annot_paths(ZEP *p, zep_xml_struct *x, int pageindex);
    zep_xml_annot_paths(const zep_xml_annot_paths &) = delete;
    zep_xml_annot_paths &operator=(const zep_xml_annot_paths &) = delete;
    // valid until the next call
    const char *path(int j);

  private:
    bas_core *core_;
    int page_;
    bas_owner<bas_vtr, zep_bas_vtr_delete> refs_;
    char buf_[64];
};

// Geometry and flags shared by annotations and fields.
int zep_xml_get_rectangle(ZEP *p, zep_xml_struct *x, const char *path, bas_rect *r);
int zep_xml_write_annotflags(ZEP *p, zep_xml_struct *x, const char *path);
void zep_xml_write_box(zep_xml_struct *x, const bas_rect &r);

void zep_xml_fill_bookmarks_section(ZEP *p, zep_xml_struct *x);
void zep_xml_fill_annots_section(ZEP *p, zep_xml_struct *x, int pageindex);
void zep_xml_fill_fields_section(ZEP *p, zep_xml_struct *x, int pageindex);
void zep_xml_fill_signatures_section(ZEP *p, zep_xml_struct *x);

#endif
