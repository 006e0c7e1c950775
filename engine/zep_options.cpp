// Global options of a handle (ZEP_set_option) and the internal option of
// language wrappers (ZEP_set_internal_option).
#include <cstring>

#include "core/bas_file.h"
#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_mt.h"
#include "core/bas_optparse.h"
#include "core/bas_resource.h"
#include "core/bas_string.h"
#include "core/bas_util.h"
#include "engine/zep_document.h"
#include "engine/zep_page.h"
#include "engine/zep_object.h"

// Applies an option list to a handle: the list is parsed against a static table, single values are
// looked up by name and written to the core or the handle, and list values are added as resources.
// The order counts. Logging comes first because the list is parsed again after it, and the binding
// and language flags come before the test that picks or locks the output text format. Once
// everything has been applied, the list is appended to the handle's record. The wrappers' internal
// option has a table of its own and is not recorded.
extern const bas_keyword zep_outformat_keylist[] = {{"utf8", bas_tf_utf8}, {"utf16", bas_tf_utf16}, {"utf32", bas_tf_utf32}, {nullptr, 0}};

namespace {

constexpr double MAXSTR = 1024;

// A string option that takes up to 128 values, where the other string rows take exactly one.
#define ZEP_STRLIST(name) {name, bas_opt_string, 0, 1, 128, 0, MAXSTR, nullptr}

const bas_optdef zep_options[] = {
    {"apitextformat", bas_opt_keyword, 0, 1, 1, 0, 0, zep_outformat_keylist},
    {"binding", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    ZEP_STRLIST("cmap"),
    ZEP_STRLIST("encoding"),
    ZEP_STRLIST("fontoutline"),
    ZEP_STRLIST("hostfont"),
    ZEP_STRLIST("glyphlist"),
    ZEP_STRLIST("codelist"),
    {"filenamehandling", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"logging", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"userlog", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    {"objorient", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"outputformat", bas_opt_keyword, 0, 1, 1, 0, 0, zep_outformat_keylist},
    {"qhxrun", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"disablepool", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"resourcefile", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    ZEP_STRLIST("searchpath"),
    {"unicaplang", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"unicaplang8", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"shutdownstrategy", bas_opt_integer, 0, 1, 1, 0, 1, nullptr},
    {"mmiolimit", bas_opt_integer, 0, 1, 1, 0, 268435456, nullptr},
    {"timeout", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {"inputcallbackperiod", bas_opt_integer, 0, 1, 1, 1, 2147483, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

#undef ZEP_STRLIST

const bas_optdef zep_internal_options[] = {{"wrappercall", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                           {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// Resource categories set by options of the same name, in this order.
struct resource_option {
    const char *option;
    const char *category;
};
const resource_option resource_options[] = {{"cmap", "CMap"},           {"encoding", "Encoding"},
                                            {"fontoutline", "FontOutline"}, {"hostfont", "HostFont"},
                                            {"glyphlist", "GlyphList"}, {"codelist", "CodeList"}};

// Leaves the field alone when the option is absent, so a flag set by one call survives later lists
// that do not name it. The value goes through a local for the same reason.
void set_flag(bas_resopt *ro, const char *name, int *field) {
    int v;
    if (zep_bas_get_optvalues(name, ro, &v, sizeof v, nullptr)) *field = v;
}

// Every non-empty list given, in call order, 0x04 between two lists.
void record_options(ZEP *p, const char *optlist) {
    // The buffer is made by the first list. The separator is written only when the buffer already
    // holds text, so the record does not start with one.
    if (!p->options) p->options = zep_bas_bs_new(p->core);
    if (zep_bas_bs_length(p->options)) zep_bas_bs_putc(p->options, 0x04);
    zep_bas_bs_puts(p->options, optlist);
}

}  // namespace

void zep_intr_timeout_report(bas_core *core, bas_intr *intr, int reason) {
    // The opaque pointer is the handle that zep_set_option_impl registers together with this
    // function; the tests for null below cover a control without one.
    auto *p = static_cast<ZEP *>(intr->opaque);
    const char *limit = zep_bas_errprintf(core, "%u", static_cast<unsigned>(core->intr_tl.limit.tv_sec));
    const char *code = zep_bas_errprintf(core, "%d", reason);
    // With a page slot in use the report names the page and its document. Raising leaves the
    // function, so the document report below is reached only when no page is in use.
    if (const zep_page_slot *pg = p ? zep_page_in_use(p, intr->page) : nullptr)
        zep_bas_raise(core, BAS_E_INTR_PAGE_TIMEOUT, zep_doc_filename(p, pg->doc), intr->pagenumber,
                      limit, code);
    zep_bas_raise(core, BAS_E_INTR_TIMEOUT, p ? zep_doc_filename(p, intr->doc) : "<unknown>", limit, code);
}

void zep_set_option_impl(ZEP *p, const char *optlist) {
    // A null or empty list ends here and is therefore not recorded either.
    if (!optlist || !*optlist) return;
    bas_core *core = p->core;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, zep_options, 1);

    char **sv;
    if (zep_bas_get_optvalues("logging", ro, nullptr, 0, reinterpret_cast<void **>(&sv))) {
        zep_bas_set_logg_options(core, sv[0]);
        // again, so that the new log shows this list
        zep_bas_cleanup_optionlist(core, ro);
        // The strings found through the first parse went with it; sv is set anew by each lookup
        // below.
        ro = zep_bas_parse_optionlist(core, optlist, zep_options, 1);
    }
    if (zep_bas_get_optvalues("userlog", ro, nullptr, 0, reinterpret_cast<void **>(&sv)))
        zep_bas_logg_cond(core, 1, bas_lc_user, "%s\n", sv[0]);

    if (zep_bas_get_optvalues("binding", ro, nullptr, 0, reinterpret_cast<void **>(&sv))) {
        // The value belongs to the parsed list, which is released at the end, so the core gets a
        // copy. It is made before the old string is freed: if copying raises, core->binding still
        // points to valid memory.
        char *copy = zep_bas_strdup(core, sv[0], "zep_set_option");
        zep_bas_free(core, core->binding);
        core->binding = copy;
    }
    // These flags must be set before the restricted binding test further down, which chooses the
    // text format from them.
    set_flag(ro, "objorient", &core->objorient);
    set_flag(ro, "unicaplang", &core->unicaplang);
    set_flag(ro, "unicaplang8", &core->unicaplang8);
    set_flag(ro, "qhxrun", &core->qhxrun);
    set_flag(ro, "disablepool", &core->disablepool);
    set_flag(ro, "apitextformat", &core->apitextformat);

    if (zep_bas_get_optvalues("filenamehandling", ro, nullptr, 0, reinterpret_cast<void **>(&sv))) {
        char *copy = zep_bas_strdup(core, sv[0], "zep_set_option");
        zep_bas_free(core, p->filenamehandling);
        p->filenamehandling = copy;
        // The core is handed the handle's copy, since the option's own string goes with the parsed
        // list.
        zep_bas_set_filename_handling(core, copy);
    }
    if (zep_bas_get_optvalues("resourcefile", ro, nullptr, 0, reinterpret_cast<void **>(&sv)))
        zep_bas_set_resourcefile(core, sv[0]);
    for (const auto &rc : resource_options) {
        // The lookup returns the number of values, zero for an absent option, so each value
        // becomes one resource entry and the loop may run empty.
        int n = zep_bas_get_optvalues(rc.option, ro, nullptr, 0, reinterpret_cast<void **>(&sv));
        for (int i = 0; i < n; ++i) zep_bas_add_resource(core, rc.category, sv[i], nullptr);
    }

    // Runs for every non-empty list, whatever it names: a restricted Unicode binding gets UTF-16,
    // or UTF-8 when unicaplang8 is set.
    if (zep_bas_is_restricted_unicode_binding(core)) {
        p->textformat = bas_tf_utf16;
        if (core->unicaplang8) p->textformat = bas_tf_utf8;
    }
    int v;
    if (zep_bas_get_optvalues("outputformat", ro, &v, sizeof v, nullptr)) {
        // The format was fixed just above for such a binding, so the client's own choice is
        // refused with an error.
        if (zep_bas_is_restricted_unicode_binding(core))
            zep_bas_raise(core, ZEP_E_UNICAPLANG_OPTION, "outputformat");
        p->textformat = v;
    }

    int n = zep_bas_get_optvalues("searchpath", ro, nullptr, 0, reinterpret_cast<void **>(&sv));
    for (int i = 0; i < n; ++i) zep_bas_add_resource(core, "SearchPath", sv[i], nullptr);
    zep_bas_mt_set_opts(core, ro);
    zep_bas_set_mmio_opts(core, ro);
    // Registers the timeout report with this handle as the opaque pointer it will get back.
    zep_bas_intr_set_opts(core, ro, zep_intr_timeout_report, p);

    zep_bas_cleanup_optionlist(core, ro);
    // Comes last, so a list that raised an error on the way is not recorded.
    record_options(p, optlist);
}

void zep_set_internal_option_impl(ZEP *p, const char *optlist) {
    if (!optlist || !*optlist) return;
    bas_core *core = p->core;
    bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, zep_internal_options, 1);
    set_flag(ro, "wrappercall", &core->wrappercall);
    zep_bas_cleanup_optionlist(core, ro);
}
