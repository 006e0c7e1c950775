// Pages and the trailer: one Page element per processed page (a page that
// fails becomes an Exception inside it), and the trailer that closes Pages
// and the document.
#include <cstdlib>
#include <cstring>

#include "core/bas_errnum.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "opath/opx_opath.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_struct.h"

namespace {

constexpr double MAXSTR = 65535;

// Indexed by the granularity number, so the order is fixed: 0 is the glyph mode and 1 the word
// mode that the code below tests for by number.
const char *const granularity_names[] = {"glyph", "word", "line", "zone", "page"};

const bas_optdef xml_page_elements_options[] = {{"line", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                                {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const bas_optdef xml_glyphdetails_options[] = {
    {"all", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},           {"geometry", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"font", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},          {"textcolor", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"sup", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},           {"sub", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"dropcap", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},       {"shadow", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"dehyphenation", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}, {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// The values of elements and glyphdetails are option lists themselves. They are taken as strings
// here and parsed in a second step with xml_page_elements_options and xml_glyphdetails_options.
const bas_optdef xml_page_options[] = {{"elements", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
                                       {"glyphdetails", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
                                       {"trailer", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                       {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

using optlist_owner = bas_owner<bas_resopt, zep_bas_cleanup_optionlist>;

// The default is placed in v beforehand and stays there when the option is absent. Callers use
// this to let an earlier setting stand.
int get_int(bas_resopt *ro, const char *name, int dflt) {
    int v = dflt;
    zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr);
    return v;
}

// A number outside 0 to 4 is shown as word, which also keeps the index inside the table.
const char *granularity_name(int g) { return g >= 0 && g <= 4 ? granularity_names[g] : "word"; }

// Builds the detail bits from start, which the caller chooses by granularity. The key all is
// applied before the single ones, so these act on its result.
unsigned parse_glyphdetails(bas_core *core, const char *text, unsigned start) {
    optlist_owner ro{core, zep_bas_parse_optionlist(core, text, xml_glyphdetails_options, 1)};
    int bits = static_cast<int>(start);
    zep_bas_get_boolean_bit("all", ro.get(), &bits, XML_GD_ALL);
    zep_bas_get_boolean_bit("geometry", ro.get(), &bits, XML_GD_GEOMETRY);
    zep_bas_get_boolean_bit("font", ro.get(), &bits, XML_GD_FONT);
    zep_bas_get_boolean_bit("textcolor", ro.get(), &bits, XML_GD_TEXTCOLOR);
    zep_bas_get_boolean_bit("sup", ro.get(), &bits, XML_GD_SUP);
    zep_bas_get_boolean_bit("sub", ro.get(), &bits, XML_GD_SUB);
    zep_bas_get_boolean_bit("dropcap", ro.get(), &bits, XML_GD_DROPCAP);
    zep_bas_get_boolean_bit("shadow", ro.get(), &bits, XML_GD_SHADOW);
    zep_bas_get_boolean_bit("dehyphenation", ro.get(), &bits, XML_GD_DEHYPHENATION);
    return static_cast<unsigned>(bits);
}

// Reads granularity and glyphdetails from x as they stand, so both must be settled before the
// Content element is started. The substitute for a failed page uses it too.
void write_content_attributes(zep_xml_struct *x) {
    const unsigned g = x->glyphdetails;
    auto b = [&](unsigned bit) { return (g & bit) ? "true" : "false"; };
    zep_xml_printf(x,
                   " granularity=\"%s\" dehyphenation=\"%s\" dropcap=\"%s\" font=\"%s\" geometry=\"%s\" shadow=\"%s\""
                   " sub=\"%s\" sup=\"%s\"",
                   granularity_name(x->granularity), b(XML_GD_DEHYPHENATION), b(XML_GD_DROPCAP), b(XML_GD_FONT),
                   b(XML_GD_GEOMETRY), b(XML_GD_SHADOW), b(XML_GD_SUB), b(XML_GD_SUP));
}

// The page's option list in the output: any secret masked.
void write_page_options(zep_xml_struct *x, const char *optlist) {
    if (!optlist || !*optlist) return;
    zep_xml_write_options(x, zep_bas_mask_optlist(x->core, optlist));
}

// Failures of the output itself. Callers rethrow them, because an Exception element would have to
// go to the same output.
bool is_write_error(int errnum) { return errnum == BAS_E_WRITE_DATA_ERRNO || errnum == BAS_E_WRITE_DATA_ERRNO_MSG; }

// A label that only repeats the page number is not written.
bool label_is_number(const char *label, int number) {
    // An empty label or a lone sign is no number, so write_page does write it.
    if (!*label) return false;
    const char *s = label;
    // Leading zeros and a plus sign do not matter: on page 7 the labels 7, 007 and +7 all count as
    // the number, while -7 does not.
    if (*s == '-' || *s == '+') ++s;
    if (!*s) return false;
    long long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        // Keeps v from overflowing: it is at most 10^12 when multiplied, so the result stays near
        // 10^13. A longer number could not equal an int page number anyway.
        if (v > 1000000000000LL) return false;
        v = v * 10 + (*s - '0');
    }
    if (*label == '-') v = -v;
    return v == number;
}

// Writes one Page element from opening the page to closing it. It runs inside the zep_bas_try of
// zep__process_page and does not clean up after an error; the handler there judges by x->page and
// the open levels how far it came.
void write_page(ZEP *p, zep_xml_struct *x, int doc, int pagenumber, const char *optlist) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, doc);
    // Reset before the open, so that a page that cannot be opened leaves -1 and the handler writes
    // a substitute Page instead of looking for an open one.
    x->page = -1;
    const int page = zep_open_page_impl(p, doc, pagenumber, optlist);
    if (page < 0) zep_bas_rethrow(core);
    x->page = page;
    x->npageimages = 0;
    zep_intr_set_page(p, page);
    char path[32];
    // Object paths count pages from 0, so page 1 is pages[0].
    zep_bas_snprintf(core, path, sizeof path, "pages[%d]", pagenumber - 1);
    zep_xml_start_level(x, XML_Page, 0);
    wf_context *wf = zep_get_wf(p, page);
    // An open page with a word finder supplies its own granularity, otherwise 1 is assumed. A
    // granularity in the option list overrides either.
    int granularity = wf ? p->pages[page]->granularity : 1;
    const double width = zep_imx_opath_getnum(ctx, "%s/width", path);
    const double height = zep_imx_opath_getnum(ctx, "%s/height", path);
    {
        optlist_owner ro{core, zep_bas_parse_optionlist(core, optlist ? optlist : "", zep__get_open_page_options(), 1)};
        granularity = get_int(ro.get(), "granularity", granularity);
        int in = 0, out = 0;
        zep_parse_topdown(core, ro.get(), &in, &out);
        x->topdown = out;
    }
    x->granularity = granularity;
    x->pageheight = height;
    zep_page_get_box_trafo(p, doc, pagenumber, nullptr, &x->boxtrafo);
    // In a qhxrun the sizes have one decimal instead of two: a width of 595.276 is written as
    // 595.3, not 595.28.
    if (core->qhxrun)
        zep_xml_printf(x, " number=\"%d\" width=\"%.1f\" height=\"%.1f\"", pagenumber, width, height);
    else
        zep_xml_printf(x, " number=\"%d\" width=\"%.2f\" height=\"%.2f\"", pagenumber, width, height);
    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/label", path)) == OPATH_STRING) {
        const char *label = zep_imx_opath_getstr(ctx, "%s/label", path);
        if (label && !label_is_number(label, pagenumber)) {
            zep_xml_write(x, " label=\"");
            zep_xml_write_valid(x, label);
            zep_xml_write(x, "\"");
        }
    }
    if (x->topdown) zep_xml_write(x, " topdown=\"true\"");
    static const char *const defaults[][2] = {
        {"DefaultGray", "hasdefaultgray"}, {"DefaultRGB", "hasdefaultrgb"}, {"DefaultCMYK", "hasdefaultcmyk"}};
    // Only an array counts as a default colour space here; a name or a missing entry leaves the
    // attribute out.
    for (const auto &d : defaults)
        if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s/Resources/ColorSpace/%s", path, d[0])) == OPATH_ARRAY)
            zep_xml_printf(x, " %s=\"true\"", d[1]);
    // Ends the attributes of Page. What follows writes child elements, so a new Page attribute has
    // to be written above this line.
    zep_xml_finalize_current_level_attr(x);
    write_page_options(x, optlist);
    xml_hook_output_intents(p, x, path);
    xml_hook_page_actions(p, x, path);
    if (x->elements & XML_EL_ANNOTATIONS) xml_hook_annotations(p, x, path);
    if (x->elements & XML_EL_FIELDS) xml_hook_fields(p, x, path);
    zep_xml_start_level(x, XML_Content, 0);
    write_content_attributes(x);
    zep_xml_finalize_current_level_attr(x);
    if (granularity == 0) {
        if (x->engines & ZEP_ENGINE_TEXT) {
            int len = 0;
            // Glyph mode fetches the text piece by piece until there is none or its length is not
            // positive; the word finder is not consulted.
            while (const char *text = zep__get_text(p, page, &len, 0)) {
                if (len <= 0) break;
                xml_hook_glyph(p, x, text, len);
            }
        }
    } else if (wf && (x->engines & ZEP_ENGINE_TEXT)) {
        // the word finder's page analysis and its node hierarchy write the
        // text structure here
        const int rc = xml_hook_text_structure(p, x);
        zep_xml_stop_level_branch(p, x, XML_Para);
        // A negative result with an error set is raised again as a page error that names the page.
        // Message and API name are copied first, because zep_bas_raise sets a new error in the
        // same core.
        if (rc < 0 && zep_bas_get_errnum(core)) {
            char number[16], errnum[16];
            zep_bas_snprintf(core, number, sizeof number, "%d", pagenumber);
            zep_bas_snprintf(core, errnum, sizeof errnum, "%d", zep_bas_get_errnum(core));
            char msg[BAS_ERRBUF_SIZE];
            char api[64];
            zep_bas_snprintf_cut(core, msg, sizeof msg, "%s", zep_bas_get_errmsg(core));
            zep_bas_snprintf_cut(core, api, sizeof api, "%s", zep_bas_get_apiname(core));
            zep_bas_raise(core, ZEP_E_PAGE_ERRNUM, number, msg, api, errnum);
        }
    }
    // a list that goes on over the page end leaves List > Item > Body open:
    // the page's own elements close whatever is open inside them
    zep_xml_stop_inside(p, x, XML_Content);
    if (x->engines & ZEP_ENGINE_IMAGE) xml_hook_image_refs(p, x);
    zep_xml_stop_level_branch(p, x, XML_Page);
    x->page = -1;
    zep_close_page_impl(p, page);
    zep_intr_set_doc(p, doc);
}

}  // namespace

namespace {

// The visible size of a page that could not be opened, as the object paths
// give it: a page refused in restricted mode has its size, which is no
// withheld content. 0 by 0 for a page not in the tree or whose size cannot
// be read. The error being reported stays.
void failed_page_size(ZEP *p, zep_xml_struct *x, double *width, double *height) {
    // Reading the size can fail and replace the current error, so number, message and API name are
    // saved here and put back at the end. The caller reports that error only afterwards.
    bas_core *core = x->core;
    *width = *height = 0;
    const int errnum = zep_bas_get_errnum(core);
    char msg[BAS_ERRBUF_SIZE];
    char api[64];
    zep_bas_snprintf_cut(core, msg, sizeof msg, "%s", zep_bas_get_errmsg(core));
    zep_bas_snprintf_cut(core, api, sizeof api, "%s", zep_bas_get_apiname(core));
    const int n = x->pagenumber;
    double w = 0, h = 0;
    // zep_bas_try returns true on failure, and the size then falls back to 0. The early return for
    // a page beyond the page count leaves both values at 0 as well.
    if (n >= 1 && zep_bas_try(core, [&] {
            imx_opath *ctx = zep_doc_opath(p, x->doc);
            if (n > zep_imx_opath_getnum(ctx, "length:pages")) return;
            w = zep_imx_opath_getnum(ctx, "pages[%d]/width", n - 1);
            h = zep_imx_opath_getnum(ctx, "pages[%d]/height", n - 1);
        }))
        w = h = 0;
    // Both sides must be positive, so a page with only one usable side is reported as 0 by 0.
    if (w > 0 && h > 0) {
        *width = w;
        *height = h;
    }
    zep_bas_clone_errmsg(core, api, errnum, msg);
}

}  // namespace

// Writes a complete substitute for a page that has no element of its own: Page with number and
// size, the options, an empty Content and the Exception. Content is closed before the Exception,
// which therefore stands beside it. Without sized the size is 0 by 0.
void zep_xml_onexception_page_section(ZEP *p, zep_xml_struct *x, const char *optlist, bool sized) {
    x->page = -1;
    double width = 0, height = 0;
    if (sized) failed_page_size(p, x, &width, &height);
    zep_xml_start_level(x, XML_Page, 0);
    if (width == 0 || x->core->qhxrun)
        zep_xml_printf(x, " number=\"%d\" width=\"%.1f\" height=\"%.1f\"", x->pagenumber, width, height);
    else
        zep_xml_printf(x, " number=\"%d\" width=\"%.2f\" height=\"%.2f\"", x->pagenumber, width, height);
    if (x->topdown) zep_xml_write(x, " topdown=\"true\"");
    zep_xml_finalize_current_level_attr(x);
    write_page_options(x, optlist);
    zep_xml_start_level(x, XML_Content, 0);
    write_content_attributes(x);
    zep_xml_stop_empty_level(x);
    zep_xml_exception(p, x, XML_EXC_PAGE);
    zep_xml_stop_level(p, x);
}

// Processes one page, the trailer, or both. A pagenumber below 1 skips the page part, so such a
// call with the trailer option only closes the document. Granularity, glyph details and elements
// are kept in x and carry over to later calls that do not set them.
int zep__process_page(ZEP *p, int doc, int pagenumber, const char *optlist) {
    bas_core *core = p->core;
    zep_check_document(p, doc);
    zep_xml_struct *x = zep_xml_find_xml_struct(p, doc);
    x->pagenumber = pagenumber;
    x->words = 0;
    x->failed_page = 0;
    // The first call finds Document as the current level and opens Pages; later calls find Pages
    // already open.
    if (zep_xml_get_current_level_type(x) == XML_Document) zep_xml_start_level(x, XML_Pages, 1);
    // The trailer closes Pages and the document, so no page can be added once it is written.
    if (x->trailer_written)
        zep_bas_raise(core, ZEP_E_TRAILER_ALREADY_RETRIEVED, zep_get_source_filename(p, x));
    int trailer = 0;
    {
        optlist_owner ro{core, zep_bas_parse_optionlist(core, optlist ? optlist : "", zep__get_open_page_options(), 1)};
        x->granularity = get_int(ro.get(), "granularity", x->granularity);
        if (char *text = zep_bas_get_opt_utf8string("zepml", ro.get(), 0)) {
            optlist_owner zo{core, zep_bas_parse_optionlist(core, text, xml_page_options, 1)};
            trailer = get_int(zo.get(), "trailer", 0);
            if (x->granularity == 0 || x->granularity == 1) {
                // Details are read only for glyph and word granularity. Glyph mode starts from all
                // bits and word mode from none, so the same list can give different results in the
                // two.
                if (char *gd = zep_bas_get_opt_utf8string("glyphdetails", zo.get(), 0))
                    x->glyphdetails = parse_glyphdetails(core, gd, x->granularity == 0 ? unsigned{XML_GD_ALL} : 0u);
            }
            // Cleared whenever a zepml option is given, so line output has to be asked for again
            // in it, and only word granularity can turn it on.
            x->elements &= ~static_cast<unsigned>(XML_EL_LINE);
            if (x->granularity == 1)
                if (char *el = zep_bas_get_opt_utf8string("elements", zo.get(), 0)) {
                    optlist_owner eo{core, zep_bas_parse_optionlist(core, el, xml_page_elements_options, 1)};
                    if (get_int(eo.get(), "line", 0)) x->elements |= XML_EL_LINE;
                }
        }
    }
    int result = 1;
    if (pagenumber >= 1) {
        // Keeps the first non-empty page option list, masked because it may hold secrets. Later
        // pages do not replace it.
        if (!x->pageoptions && optlist && *optlist && !p->parent_xml)
            x->pageoptions = zep_bas_strdup(core, zep_bas_mask_optlist(core, optlist), "zep__process_page");
        if (zep_bas_try(core, [&] { write_page(p, x, doc, pagenumber, optlist); })) {
            if (is_write_error(zep_bas_get_errnum(core))) zep_bas_rethrow(core);
            const int page = x->page;
            x->page = -1;
            // Without an open page or an open Page element there is nothing to put the Exception
            // into, so a substitute Page is written and result becomes -1. Otherwise the Exception
            // goes into the Page already begun, and result stays 1.
            if (page < 0 || !zep_xml_level_has_ancestor(x, XML_Page)) {
                result = -1;
                zep_xml_onexception_page_section(p, x, optlist);
            } else {
                zep_xml_exception(p, x, XML_EXC_PAGE);
                zep_xml_stop_level(p, x);  // Page
                // a failed page is not kept open until the document closes
                zep_bas_run_quietly(core, [&] { zep_close_page_impl(p, page); });
            }
            x->failed_page = 1;
            zep_intr_set_doc(p, doc);
        }
    }
    if (trailer) {
        zep_intr_set_doc(p, doc);
        result = xml_finalize_document(p, x, 0);
    }
    // Errors handled above are already in the output as Exception elements; clearing the number
    // keeps them from being taken for a failure of this call.
    zep_bas_init_errnum(core);
    return result;
}

// Writes the trailer: first Resources and Graphics inside Pages, then, with Pages closed,
// destinations, JavaScripts and attachments as far as x->elements asks for them. With tolerant
// set, a failure in either guarded block does not change the result.
int xml_finalize_document(ZEP *p, zep_xml_struct *x, int tolerant) {
    bas_core *core = x->core;
    int result = 1;
    // Set before anything is written, so that zep__process_page refuses further pages even if the
    // trailer fails halfway.
    x->trailer_written = 1;
    x->failed_page = 0;
    if (zep_bas_try(core, [&] {
            imx_opath *ctx = zep_doc_opath(p, x->doc);
            zep_xml_start_level(x, XML_Resources, 1);
            xml_hook_resources(p, x);
            zep_xml_stop_level(p, x);
            // a restricted document has no colour stack: none counts as empty
            bas_vtr *colors = zep_get_color_stack(p, x->doc);
            const bool has_colors = colors && zep_bas_vtr_size(colors) > 0;
            bool has_layers = false;
            // The length is asked for only when the entry exists, and an empty order array counts
            // as no layers.
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/OCProperties/D/Order")) != OPATH_NULL)
                has_layers = zep_imx_opath_getnum(ctx, "length:/Root/OCProperties/D/Order") >= 1;
            const bool has_icc = zep_imx_opath_getnum(ctx, "length:iccprofiles") != 0;
            // Graphics is written only if at least one part has content, so an empty element does
            // not appear.
            if (has_colors || has_layers || has_icc) {
                zep_xml_start_level(x, XML_Graphics, 1);
                if (has_colors) xml_hook_colors(p, x);
                if (has_layers) xml_hook_layers(p, x);
                if (has_icc) xml_hook_iccprofiles(p, x);
                zep_xml_stop_level(p, x);
            }
        })) {
        // A failed write ends the trailer here. After other errors the rest is still written, and
        // the next step closes the levels left open inside Pages.
        if (is_write_error(zep_bas_get_errnum(core))) zep_bas_rethrow(core);
        if (!tolerant) result = -1;
    }
    zep_xml_stop_level_branch(p, x, XML_Pages);
    if (x->elements & XML_EL_DESTINATIONS) xml_hook_destinations(p, x);
    if (x->elements & XML_EL_JAVASCRIPTS) xml_hook_javascripts(p, x);
    if (zep_bas_try(core, [&] {
            if (x->elements & XML_EL_ATTACHMENTS) xml_hook_attachments(p, x);
        })) {
        if (is_write_error(zep_bas_get_errnum(core))) zep_bas_rethrow(core);
        if (!tolerant) result = -1;
    }
    zep_xml_stop_all(p, x);
    // an embedded document ends with its Document element
    if (!x->embedded) {
        zep_xml_write(x, "</ZEP>\n");
        // The closing tag ends the output's outermost element, so the indentation goes back to
        // none.
        x->indent[0] = 0;
        x->indentlen = 0;
    }
    return result;
}
