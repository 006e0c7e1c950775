// The library handle and the frame every exported function runs in.
#ifndef ZEP_ENGINE_ZEP_OBJECT_H
#define ZEP_ENGINE_ZEP_OBJECT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "core/bas_core.h"
#include "core/bas_flagenum.h"
#include "core/bas_logg.h"
#include "zep.h"
#include "engine/zep_errnum.h"
#include "core/bas_geom.h"
#include "fonts/fnt_pdffont.h"
#include "pdfimport/imx_source.h"
#include "engine/zep_snip.h"
#include "pageparser/pgx_gss.h"
#include "wordfinder/wf_face.h"

extern "C" const bas_errtab zep_errors;  // 8000 to 8900

struct zep_icu_options;
struct zep_icu_shared_sets;
struct zep_tcol_index;
struct fnt_cmapstack;
struct imx_doc_props;
struct zep_doc_input;
struct imx_object;
struct imx_opath;
struct bas_vtr;
struct UBiDi;

struct pgx_doc;
struct pgx_page;
struct pgx_gss;
struct imx_page;
struct zep_text_state;

// Records of parts not in this build yet, held by pointer only: the image
// engine's document and page data, and the ZEPML writer's record of a
// document.
struct zep_ip_doc;
struct zep_ip_page;
struct zep_xml_struct;
struct zep_font_names;

// Engine bits of a document and of its pages' content loop; all set by
// default.
enum zep_doc_engines : int {
    ZEP_ENGINE_TEXT = 1, ZEP_ENGINE_IMAGE = 2, ZEP_ENGINE_VECTOR = 4, ZEP_ENGINE_TEXTCOLOR = 8,
    ZEP_ENGINE_ANNOTATION = 16, ZEP_ENGINE_ALL = 31
};
template <>
struct bas_is_flag_enum<zep_doc_engines> : std::true_type {};

struct zep_document_slot {
    imx_object *imx;  // PDF import object; null = slot free
    imx_opath *opath;
    unsigned char *inmemory;  // copy of the file (option inmemory), owned
    int opening;              // 1 until the open completes
    int restricted;           // pages cannot be opened
    zep_color_info colorinfo;
    zep_ip_doc *ipdoc;        // image document data, null when restricted
    pgx_doc *pgx;             // page parser document context, null when restricted
    int zepml;                // -1 no ZEPML output
    const imx_doc_props *props;
    zep_doc_engines engines;
    fnt_pdffont fontsettings; // the handle's block copied at open, with this document's parts
    int fontsettings_taken;   // the copy above holds this document's parts
    uint16_t separators[5];   // U+FDD0..U+FDD4: 0 remove, 0xFFFF CR LF
    zep_icu_options *icu;     // Unicode post-processing options
    int glyphcolor;
    bas_intr intr;            // the document's interrupt control
    zep_tcol_index *colindex;  // indexes of the colour and text colour tables,
    zep_tcol_index *tcolindex; // null until used
    zep_doc_input *input;     // callback source: the client's procedures, owned
    // What every page open asks of the document, read once: 0 not yet,
    // 1 no, 2 yes.
    int tagged_known;
    int ocgs_known;
    // the viewer preferences' direction: 0 not read, 1 none, 2 another
    // value, 3 "R2L", 4 "L2R"
    int direction_known;
    // the fonts' names the word finder asked for, owned; null until then
    zep_font_names *fontnames;
};

enum zep_page_state { zep_page_free = 0, zep_page_opening = 1, zep_page_nocontent = 2,
                      zep_page_reading = 3, zep_page_done = 4 };

enum zep_granularity { zep_gran_glyph = 0, zep_gran_word = 1, zep_gran_line = 2, zep_gran_zone = 3,
                       zep_gran_page = 4 };

// Rectangles of an area filter.
struct zep_box_list {
    bas_core *core;
    bas_rect *boxes;
    int count;
    int capacity;
};

// What the graphics-state tracker is asked to do on a page; the last three
// exclude each other.
enum zep_gss_flags : int {
    ZEP_GSS_VECTOR = 0x01, ZEP_GSS_KEEPPATH = 0x02, ZEP_GSS_CLIPPING = 0x04, ZEP_GSS_TAGGED = 0x08,
    ZEP_GSS_ANNOTATION = 0x10, ZEP_GSS_ARTIFACTS = 0x100, ZEP_GSS_TEXTCOLOR = 0x1000,
    ZEP_GSS_LAYERS_ALL = 0x100000, ZEP_GSS_LAYERS_INVISIBLE = 0x200000, ZEP_GSS_LAYERS_VISIBLE = 0x400000
};
template <>
struct bas_is_flag_enum<zep_gss_flags> : std::true_type {};

// What the graphics-state tracker is given for a page.
struct zep_gss_options {
    int page_number;
    zep_gss_flags flags;
    int reserved;
    double min_vector_size;
    int max_vector_count;
    const double *emptycheck_box;  // four values, null without emptycheck
    int emptycheck_delivered;
};

// The records the API hands out for a page: ZEP_get_image_info and
// ZEP_get_char_info return pointers to them, valid until the next call.
struct zep_page_api {
    zep_image_info imageinfo;
    zep_char_info charinfo;
};

// What the glyphs of one text-showing instruction share, worked out once
// from the snippet's matrix and the state they are shown in.
struct zep_glyph_run {
    bool vertical;
    bool fsfinite;      // the snippet's font size is finite
    double tcx, tcy;    // character spacing along the baseline, in page units
    double height;      // horizontal writing: every glyph's height
    // horizontal writing, finite sizes, no text log, and no filter but the
    // include boxes that could drop a glyph: get_glyph's short path
    bool plain;
};

// Where the content loop stands on a page. It lives across calls: without a
// word finder a call returns after each glyph run.
struct zep_loop_state {
    int reslevel;              // 0 while resources are registered instruction by instruction
    // the page's resources may be numbered by this loop for the document's
    // walk: every instruction that names one is registered, whatever the
    // engines, and the end of the contents is reported
    bool fold;
    zep_doc_engines engines;   // what the loop extracts (vector geometry goes by the tracker's flags)
    wf_snip_in snippet;        // reused for every glyph; its text lives in snippet.unicode
    const wf_snip *cursnip;    // the glyph run handed out last (the snippet), null none
    pgx_glyph_list glyphs;     // of the last text-showing instruction
    int glyphidx;              // next entry of glyphs
    pgx_gstate glyphgs;        // the state glyphs belong to (copy)
    zep_glyph_run run;         // of glyphgs and the snippet's matrix
    bool textlog;              // the text log at level 3, asked once per text-showing instruction
    const char *actualtext;    // pending ActualText (the tracker's), null none
    // ActualText of the snippet's glyph runs that was not exchanged glyph by
    // glyph, null none: kept beside the record, as the word finder's copies
    // have no use for it
    const char *snipactualtext;
    imx_fileloc annots;        // location of /Annots; type 0 when none
    int annotidx;              // -1 before the walk, -2 after it
    imx_fileloc annotnext;     // next entry of /Annots
    uint64_t annotentries;     // nested-level entries of the streams before
    int mcdepth, hidden, inform, force, placed, propid, imageid;
};

// Whom the word finder's callbacks ask: the handle and the document.
struct zep_wf_link {
    zep_object_s *p;
    int doc;
};

// A page slot: the page handle is its index. The slot holds the page's
// parser objects and what the page was opened with; the API's records, the
// content loop and text retrieval keep their state in records of their own.
struct zep_page_slot {
    imx_object *imx;
    imx_opath *opath;
    zep_page_state state;
    pgx_doc *pgx;
    zep_gss_options gssopts;
    pgx_page *page;
    pgx_gss *gss;
    int doc;  // -1 free
    int pagenumber;
    int handle;
    zep_ip_page *ippage;  // image page data
    wf_context *wf;       // null at granularity glyph or without the text engine
    zep_wf_link wflink;   // the word finder's callbacks' user data
    int unknowncode;
    fnt_pdffont *pdffont;  // the document's font settings
    int topdown_in, topdown_out;
    double height;
    int ignoreinvisibletext;
    double fontsize_min, fontsize_max;
    int clip_unlimited;
    zep_box_list include, exclude;
    zep_granularity granularity;
    int emptycheck;
    double emptybox[4];
    const imx_page *ipage;
    uint64_t ipage_gen;  // the import object's page_tree_gen when ipage was found
    zep_page_api api;
    zep_loop_state loop;
    zep_text_state *text;  // text retrieval, made on first use
};

struct zep_object_s {
    bas_core *core;
    void *opaque;  // the client's, handed back by ZEP_get_opaque
    zep_errorhandler errorhandler;  // the client's, or null
    // slot records allocated one by one: an index array growing never moves them
    zep_document_slot **docs;
    int docs_capacity;
    zep_page_slot **pages;
    int pages_capacity;
    zep_xml_struct **xml_structs;
    int xml_capacity;
    int xml_count;
    int textformat;
    char *filenamehandling;
    int lowest_page;
    int highest_page;
    int last_wf_page;
    int deleting;
    zep_object_s *child;
    bas_bs *options;
    zep_xml_struct *parent_xml;
    UBiDi *bidi;         // opened with the handle, used by Unicode post-processing
    zep_doc_lists *doclists;  // the word finder's document-wide list records, null when none
    wf_spare *wfspare;        // word-finder storage kept from page to page, null until a page uses it
    zep_text_state *textspare;  // a closed page's text state for the next page, null when none
    char *deflate_buf;  // result of ZEP_deflate_unicode, owned
    fnt_pdffont fontsettings;  // CMap stack and folding callbacks; documents copy it
    zep_icu_shared_sets *icu_sets;  // frozen ICU sets of the built-in Unicode options, made once
};

// Invalid handle: the line on standard error.
void zep_report_invalid_handle(const char *name, const void *p);

void zep_api_logg_enter(bas_core *core, const char *name, const char *fmt, ...);
// As zep_api_logg_enter, for calls made once per glyph: nothing goes
// through a variable argument list while the API log is off.
template <class... Args>
inline void zep_api_logg_enter_fast(bas_core *core, const char *name, const char *fmt, Args... args) {
    if (!zep_bas_enter_api_quiet(core)) zep_api_logg_enter(core, name, fmt, args...);
}
void zep_api_logg_enter_internal(bas_core *core, const char *name, const char *fmt, ...);

// none: a utility call with no entry step; it neither clears a recorded
// error nor is refused by a retired handle, and a null handle is not
// reported.
enum zep_entry_kind { zep_entry_full, zep_entry_simple, zep_entry_internal, zep_entry_none };

// Runs body(core) as an exported call. A refused call returns errval; an
// error whose innermost frame is the client's ends in a longjmp there, made
// only after every C++ object of the call is gone.
template <class R, class Body>
R zep_api_call(ZEP *p, const char *name, zep_entry_kind kind, R errval, Body &&body) {
    static_assert(std::is_trivially_copyable_v<R> && std::is_trivially_destructible_v<R>);
    // the body object outlives the longjmp to the client's frame: nothing it
    // captures may need a destructor
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Body>>,
                  "an API body must capture only trivially destructible objects");
    if (!p) {
        if (kind != zep_entry_none) zep_report_invalid_handle(name, p);
        return errval;
    }
    bas_core *core = p->core;
    if (kind == zep_entry_full) {
        if (!zep_bas_enter_api(core, name)) return errval;
    } else if (kind != zep_entry_none) {
        zep_bas_init_excpt_stack_check(core);
    }
    R result = errval;
    bool failed = false;
    try {
        result = body(core);
    } catch (const zep_bas_exception &) {
        failed = true;
    }
    if (failed) zep_bas_jump_extern(core);
    return result;
}

template <class Body>
void zep_api_call_void(ZEP *p, const char *name, zep_entry_kind kind, Body &&body) {
    zep_api_call<int>(p, name, kind, 0, [&](bas_core *core) {
        body(core);
        return 0;
    });
}

// An option list as the call lines show it: password values masked.
const char *zep_api_logg_optlist(bas_core *core, const char *optlist);

// The built-in glyph and code lists as memfiles of a new handle.
void zep_register_builtin_glyphlists(bas_core *core);

// What ZEP_new2 and ZEP_delete do, for handles the library makes itself
// (the ZEPML writer's child handles): no API frame, no call line.
ZEP *zep_new_impl(zep_errorhandler errorhandler, void *opaque);
void zep_delete_impl(ZEP *p);

// Global options.
void zep_set_option_impl(ZEP *p, const char *optlist);
void zep_set_internal_option_impl(ZEP *p, const char *optlist);
// The time limit's report: BAS_E_INTR_PAGE_TIMEOUT or BAS_E_INTR_TIMEOUT.
void zep_intr_timeout_report(bas_core *core, bas_intr *intr, int reason);

// Handle checks: ZEP_E_DOC_HANDLE or ZEP_E_PAGE_HANDLE.
void zep_check_document(ZEP *p, int doc);
void zep_check_page(ZEP *p, int page);

#endif
