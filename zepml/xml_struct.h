// The ZEPML writer: one output record per document opened with zepml, the
// element stack every section writes through, and the entry points the API
// and the engine call.
#ifndef ZEP_ZEPML_XML_STRUCT_H
#define ZEP_ZEPML_XML_STRUCT_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_geom.h"
#include "engine/zep_object.h"

struct bas_file;
struct bas_bs;
struct bas_us;
struct bas_vtr;
struct zep_xml_interactive;
struct imx_opath;

// Element codes: the row index of the element table.
enum xml_level : int {
#define XML_LEVEL(code, name) XML_##name = code,
#include "generated/zepml/xml_level_names.inc"
#undef XML_LEVEL
    XML_LEVEL_COUNT
};

// Bits of the zepml elements option; 0x80 is the page-level line element.
enum xml_elements : unsigned {
    XML_EL_ANNOTATIONS = 1, XML_EL_ATTACHMENTS = 2, XML_EL_BOOKMARKS = 4, XML_EL_DESTINATIONS = 8,
    XML_EL_DOCINFO = 16, XML_EL_FIELDS = 32, XML_EL_JAVASCRIPTS = 64, XML_EL_LINE = 128,
    XML_EL_METADATA = 256, XML_EL_OPTIONS = 512, XML_EL_DEFAULT = 895
};

// Glyph details of Content (zepml page option glyphdetails).
enum xml_glyphdetails : unsigned {
    XML_GD_GEOMETRY = 1, XML_GD_FONT = 2, XML_GD_TEXTCOLOR = 4, XML_GD_SUP = 16, XML_GD_SUB = 32,
    XML_GD_DROPCAP = 64, XML_GD_SHADOW = 128, XML_GD_DEHYPHENATION = 256, XML_GD_ALL = 503
};

// Kinds of zep_xml_exception.
enum xml_exception_type : int {
    XML_EXC_FINALIZE = 0, XML_EXC_SECTION = 1, XML_EXC_INNER = 2, XML_EXC_PAGE = 3, XML_EXC_END = 4,
    XML_EXC_RETHROW = 5
};

enum { XML_STACK_START = 64, XML_INDENT_SIZE = 1024, XML_NAME_SIZE = 64 };

// Streams that the writer must hold whole are read under bounds of their
// own; what goes past one is left out with an Exception element. XMP
// packets and ICC profiles have theirs in pdfsupport.
inline constexpr size_t XML_SCRIPT_MAX = size_t{16} << 20;      // one JavaScript, one text from a stream
inline constexpr size_t XML_SCRIPTS_BUDGET = size_t{64} << 20;  // the scripts kept until the trailer
inline constexpr size_t XML_EMBEDDED_MAX = size_t{256} << 20;   // the embedded documents of one chain

struct xml_stack_entry {
    char name[XML_NAME_SIZE];
    int content;  // the start tag is complete
    int code;
};

struct zep_xml_struct {
    int doc;
    int page;         // page slot being written, -1 none
    int pagenumber;   // also while the page fails
    int words;        // words written on the current page
    int next_anchor;
    int failed_page;  // the page written last ended with an exception
    bas_core *core;
    bas_file *out;
    bas_bs *textbuf;    // texts made valid for XML
    bas_bs *utf8buf;    // a text's UTF-8 before it is made valid, null until used
    bas_us *collected;  // content of the open Text element
    bas_us *ppbuf;      // a text's copy for postprocessing, null until used
    unsigned elements;
    int trailer_written;
    int topdown;
    bas_matrix boxtrafo;
    double pageheight;
    int granularity;
    int engines;
    unsigned glyphdetails;
    char *encodingname;
    char *docoptions;   // the open option list, secrets masked
    char *pageoptions;
    char *attachname;   // attachment being written; an embedded document's source name
    int embedded;       // the record of an embedded document (its parent's output goes on)
    int nesting;        // embedded documents above this one
    zep_xml_struct *root;  // the top document's record of an embedded one, else null
    int embedded_count;    // embedded files counted against the budget (top record only)
    size_t embedded_held;  // bytes of the embedded documents being written (top record only)
    int collecting;     // inside Text
    // paragraph state of the text structure
    int para_open;
    int close_para;     // close the Para before the next word
    int para_for_anchor;
    // font tracking of Glyph elements
    int lastfont;
    double lastsize;
    int lastvertical;
    int vert_font;      // font whose vertical flag is cached, -1 none
    int vert_value;
    // the size attribute of the last Glyph, for the size and formats it was
    // made for; length 0 none
    char sizeattr[40];
    int sizeattr_len;
    int sizeattr_formats;
    uint64_t sizeattr_key;
    // image ids already written: of the document, of the page (sorted)
    int *docimages, *pageimages;
    size_t ndocimages, npageimages, capdocimages, cappageimages;
    char indent[XML_INDENT_SIZE];
    size_t indentlen;  // of indent, kept by the element stack
    int stack_capacity;
    int depth;
    xml_stack_entry *stack;
    int attr_pending;
    bas_vtr *temp_arrays;  // object-path array vectors a section has not released yet
    zep_xml_interactive *interactive;  // destinations, scripts, actions written (xml_interactive.h)
};

// Entry points (the engine reaches the first two through its ZEPML face).
int zep_open_xml_document(ZEP *p, int doc, int engines, const char *docoptions, const char *zepmloptions,
                          const char *filename);
void zep_close_xml_document(ZEP *p, int doc);
int zep__process_page(ZEP *p, int doc, int pagenumber, const char *optlist);
const char *zep__get_zepml(ZEP *p, int doc, int *len, const char *optlist);
// The record of a document, or -1 (no error) when it has none.
int zep_xml_get_xml_struct_id(ZEP *p, int doc);
zep_xml_struct *zep_xml_find_xml_struct(ZEP *p, int doc);

// Element stack.
void zep_xml_start_level(zep_xml_struct *x, int code, int noattr);
void zep_xml_finalize_current_level_attr(zep_xml_struct *x);
void zep_xml_stop_level(ZEP *p, zep_xml_struct *x);
void zep_xml_stop_empty_level(zep_xml_struct *x);
void zep_xml_stop_level_branch(ZEP *p, zep_xml_struct *x, int code);
// Stops every element inside the innermost open element code (none open: nothing).
void zep_xml_stop_inside(ZEP *p, zep_xml_struct *x, int code);
void zep_xml_stop_page(ZEP *p, zep_xml_struct *x);
void zep_xml_stop_all(ZEP *p, zep_xml_struct *x);
int zep_xml_get_current_level_type(const zep_xml_struct *x);
int zep_xml_level_has_ancestor(const zep_xml_struct *x, int code);

// Output.
void zep_xml_write(zep_xml_struct *x, const char *text);
// The n bytes at text, which may hold no NUL.
void zep_xml_write_n(zep_xml_struct *x, const char *text, size_t n);
void zep_xml_printf(zep_xml_struct *x, const char *fmt, ...);
// Document text (UTF-8 bytes of any kind) made valid for XML and written.
void zep_xml_write_valid(zep_xml_struct *x, const char *text);
void zep_xml_save_ustr_text(ZEP *p, zep_xml_struct *x, const uint16_t *text, size_t length, int validate);
void zep_xml_save_XMP(ZEP *p, zep_xml_struct *x, const char *text, size_t length);
// The Metadata element of a packet too large to read.
void zep_xml_save_XMP_oversized(ZEP *p, zep_xml_struct *x);
// The decoded data of the stream at a path, read no further than max
// bytes: null with *len 0 and *oversized set when it goes on past them.
const char *zep_xml_read_stream(imx_opath *ctx, size_t max, int *len, bool *oversized, const char *options,
                                const char *format, ...);
void zep_xml_exception(ZEP *p, zep_xml_struct *x, int type);
void zep_xml_fill_exception_section(zep_xml_struct *x);
const char *zep_get_source_filename(ZEP *p, zep_xml_struct *x);

// A number from file geometry as it is written: infinite or NaN becomes 0,
// with a warning in the log.
double zep_xml_number(zep_xml_struct *x, double v);

// Sections.
void xml_fill_document_section(ZEP *p, zep_xml_struct *x, const char *docoptions);
int xml_finalize_document(ZEP *p, zep_xml_struct *x, int tolerant);
// sized: the page's size is written when the object paths give it (a page
// that failed); else 0 by 0 (the section of an error at the end)
void zep_xml_onexception_page_section(ZEP *p, zep_xml_struct *x, const char *optlist, bool sized = true);

#endif
