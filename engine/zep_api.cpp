// The exported functions: entry protocol, call logging and the hand-over to
// the back ends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bas_convfront.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "core/bas_file.h"
#include "core/bas_intr.h"
#include "core/bas_memfile.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "engine/zep_page.h"
#include "engine/zep_text.h"
#include "engine/zep_object.h"
#include "opath/opx_opath.h"
#include "opath/opx_opathctx.h"
#include "zep_version.h"
#include "zepml/xml_struct.h"

namespace {

// The ZEPML writer's open and close, handed to the engine before any handle
// exists.
const zep_xml_face xml_face{zep_open_xml_document, zep_close_xml_document};
// The comma expression calls zep_set_xml_face for its side effect and the bool only gives that
// call a place in static initialisation. xml_face must stay defined above it and keep static
// storage, since its address is handed over and not a temporary's.
[[maybe_unused]] const bool xml_face_set = (zep_set_xml_face(&xml_face), true);

// what a refused call returns: a zero unit in every API text format
const char *const EMPTY = zep_bas_no_units;

// A memfile name from the caller: length 0..32767 (0: NUL-terminated), kept
// as UTF-8 bytes; the caller frees the copy.
char *memfile_name(bas_core *core, const char *filename, int len) {
    return zep_bas_convert_filename_param(core, filename, len, 0x200000);
}

// Shared body of the four entry points that end in ZEP_E_CLONE_UNSUPPORTED. errval is the value
// given to zep_api_call for a call that yields no result. The inner lambda is declared to return R
// but has no return statement, so it relies on zep_bas_raise not coming back.
template <class R, class Logg>
R clone_entry(ZEP *p, const char *name, R errval, Logg &&logg) {
    // A raise can leave by a jump, which runs no destructors, so the logging callable must have
    // none that matter. A lambda capturing by reference passes; one holding a std::string by value
    // fails to compile. The reference is stripped first because a reference type always counts as
    // trivially destructible, which would make the check empty.
    static_assert(std::is_trivially_destructible_v<std::remove_cvref_t<Logg>>);  // see zep_api_call
    return zep_api_call<R>(p, name, zep_entry_full, errval, [&](bas_core *core) -> R {
        // The callback goes first so that the call line is in the log before the error; nothing
        // after the raise would run.
        logg(core);
        zep_bas_raise(core, ZEP_E_CLONE_UNSUPPORTED);
    });
}

// The object path of an opath call, formatted with its arguments by the
// core's engine (numbers never follow the process locale); only when the
// call line is written. It runs inside the call, after the log is set up;
// the caller's va_end is then skipped only when an error jumps to the
// client's frame, and a va_list holds nothing to release on the supported
// platforms.
void logg_path(bas_core *core, const char *path, va_list args) {
    // The level is tested before any formatting, so with API logging off a path call doesn't pay
    // for formatting its path twice.
    if (!path || zep_bas_logg_getlevel(core, bas_lc_api) < 1) return;
    char text[1024];
    va_list ap;
    // The callers go on to evaluate the path with the same argument list after this returns.
    // Reading args directly would use it up, and on platforms where va_list is an array type the
    // caller's own list would move. The copy takes the reading instead.
    va_copy(ap, args);
    zep_bas_vsnprintf(core, text, sizeof text, path, ap);
    va_end(ap);
    zep_bas_logg(core, " \"%s\")\n", text);
}

// The record getters write their exit line also when the handle refuses
// the call.
void logg_refused_record(ZEP *p) {
    // In the normal state both flags are clear and this returns, because the getter's own lambda
    // writes the exit line. A null handle has no core to log to and is left to zep_api_call.
    if (!p || !(p->core->priv->in_error || p->core->priv->client_error)) return;
    zep_bas_logg_cond(p->core, 1, bas_lc_api, "[%p]\n", static_cast<void *>(nullptr));
}

}  // namespace

extern "C" {

// The pattern of the plain entries: zep_api_call_void supplies the core, and the lambda logs the
// call, runs the implementation and logs the exit, in that order. An error raised in the
// implementation leaves the lambda early, so the exit line here marks normal completion.
void ZEP_set_option(ZEP *p, const char *optlist) {
    zep_api_call_void(p, "ZEP_set_option", zep_entry_full, [&](bas_core *core) {
        // Only the log receives the option list as zep_api_logg_optlist returns it; the
        // implementation below gets the caller's own string.
        zep_api_logg_enter(core, "ZEP_set_option", "(zep_%p, \"%s\")\n", static_cast<void *>(p),
                           zep_api_logg_optlist(core, optlist));
        zep_set_option_impl(p, optlist);
        zep_bas_exit_api_logg_impl(core, 1, nullptr);
    });
}

void ZEP_set_internal_option(ZEP *p, const char *optlist) {
    zep_api_call_void(p, "ZEP_set_internal_option", zep_entry_internal, [&](bas_core *core) {
        // The format for an internal call ends without the newline that the public entries put
        // there, just as in the internal branch of ZEP_convert_to_unicode.
        zep_api_logg_enter_internal(core, "ZEP_set_internal_option", "(zep_%p, \"%s\")",
                                    static_cast<void *>(p), zep_api_logg_optlist(core, optlist));
        zep_set_internal_option_impl(p, optlist);
        zep_bas_exit_api_logg_impl(core, 0, nullptr);
    });
}

int ZEP_open_document(ZEP *p, const char *filename, int len, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_open_document", zep_entry_full, -1, [&](bas_core *core) {
        // The %P conversion takes two arguments, a pointer and its length, which is why len is
        // passed twice: once for %P and once for the %d after it. Dropping one of them would shift
        // every later argument, so that %s would read an integer as a pointer. Where a string is
        // NUL-terminated the length given is 0.
        zep_api_logg_enter(core, "ZEP_open_document", "(zep_%p, \"%P\", %d, \"%s\")\n", static_cast<void *>(p),
                           filename, len, len, zep_api_logg_optlist(core, optlist));
        const int doc = zep_open_document_impl(p, filename, len, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", doc);
        return doc;
    });
}

int ZEP_open_document_callback(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                               zep_seekproc seekproc, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_open_document_callback", zep_entry_full, -1, [&](bas_core *core) {
        // Function pointers don't convert to void * implicitly, hence the casts for %p. They serve
        // the log line alone; the implementation gets the typed pointers.
        zep_api_logg_enter(core, "ZEP_open_document_callback",
                           "(zep_%p, opaque_%p, %lld, readproc_%p, seekproc_%p, \"%s\")\n", static_cast<void *>(p),
                           opaque, filesize, reinterpret_cast<void *>(readproc), reinterpret_cast<void *>(seekproc),
                           zep_api_logg_optlist(core, optlist));
        // Same implementation as ZEP_open_document_interrupt; the null pointer stands in the place
        // of the interrupt procedure, which this call doesn't offer.
        const int doc = zep_open_document_callback_impl(p, opaque, filesize, readproc, seekproc, nullptr, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", doc);
        return doc;
    });
}

int ZEP_open_document_interrupt(ZEP *p, void *opaque, long long filesize, zep_readproc readproc,
                                zep_seekproc seekproc, zep_interruptproc interruptproc, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_open_document_interrupt", zep_entry_full, -1, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_open_document_interrupt",
                           "(zep_%p, opaque_%p, %lld, readproc_%p, seekproc_%p, interruptproc_%p, \"%s\")\n",
                           static_cast<void *>(p), opaque, filesize, reinterpret_cast<void *>(readproc),
                           reinterpret_cast<void *>(seekproc), reinterpret_cast<void *>(interruptproc),
                           zep_api_logg_optlist(core, optlist));
        // The one difference from ZEP_open_document_callback is that the client's interruptproc is
        // passed on here, so a change to the shared implementation affects both entries.
        const int doc =
            zep_open_document_callback_impl(p, opaque, filesize, readproc, seekproc, interruptproc, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", doc);
        return doc;
    });
}

void ZEP_close_document(ZEP *p, int doc) {
    zep_api_call_void(p, "ZEP_close_document", zep_entry_full, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_close_document", "(zep_%p, %d)\n", static_cast<void *>(p), doc);
        zep_close_document_impl(p, doc);
        zep_bas_exit_api_logg_impl(core, 1, nullptr);
    });
}

// A page handle or -1. The document handle and page number are passed on unchecked, so their
// validation belongs to zep_open_page_impl.
int ZEP_open_page(ZEP *p, int doc, int pagenumber, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_open_page", zep_entry_full, -1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_open_page", "(zep_%p, %d, %d, \"%s\")\n", static_cast<void *>(p),
                           doc, pagenumber, zep_api_logg_optlist(core, optlist));
        const int page = zep_open_page_impl(p, doc, pagenumber, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", page);
        return page;
    });
}

void ZEP_close_page(ZEP *p, int page) {
    zep_api_call_void(p, "ZEP_close_page", zep_entry_full, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_close_page", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        zep_close_page_impl(p, page);
        zep_bas_exit_api_logg_impl(core, 1, nullptr);
    });
}

const char *ZEP_get_text(ZEP *p, int page, int *len) {
    // Cleared before zep_api_call because a refused call never reaches the lambda; the caller then
    // sees a null pointer together with length 0 and not a stale length.
    if (len) *len = 0;
    return zep_api_call<const char *>(p, "ZEP_get_text", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter_fast(core, "ZEP_get_text", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        // A local length lets the log line show the real value even when the caller passed a null
        // len. It is copied out only after zep__get_text has returned, so an error raised there
        // leaves the 0 set at the top.
        int n = 0;
        const char *text = zep__get_text(p, page, &n, 0);
        if (len) *len = n;
        zep_bas_exit_api_logg(core, 1, "[%p/%d]\n", static_cast<const void *>(text), n);
        return text;
    });
}

const zep_char_info *ZEP_get_char_info(ZEP *p, int page) {
    // Has to come before zep_api_call: the flags must be read as the earlier call left them, and a
    // refused call doesn't get as far as the exit line in the lambda.
    logg_refused_record(p);
    return zep_api_call<const zep_char_info *>(p, "ZEP_get_char_info", zep_entry_full, nullptr,
                                               [&](bas_core *core) -> const zep_char_info * {
        zep_api_logg_enter_fast(core, "ZEP_get_char_info", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        const zep_char_info *ci = zep__get_char_info(p, page);
        // The record is spelled out only from level 3 on, and only if there is one; a null result
        // just gives the plain exit line.
        if (ci && zep_bas_logg_is_enabled(core, 3, bas_lc_api)) {
            char line[512];
            zep_char_info_detail(core, ci, line, sizeof line);
            // The finished text goes through "%s" and isn't used as the format itself, since a
            // percent sign in it would otherwise be taken for a conversion.
            zep_bas_logg(core, "%s", line);
        }
        zep_bas_exit_api_logg(core, 1, "[%p]\n", static_cast<const void *>(ci));
        return ci;
    });
}

const zep_color_info *ZEP_get_color_info(ZEP *p, int doc, int colorid, const char *optlist) {
    logg_refused_record(p);
    return zep_api_call<const zep_color_info *>(p, "ZEP_get_color_info", zep_entry_full, nullptr,
                                                [&](bas_core *core) -> const zep_color_info * {
        zep_api_logg_enter(core, "ZEP_get_color_info", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, colorid, zep_api_logg_optlist(core, optlist));
        const zep_color_info *ci = zep__get_color_info(p, doc, colorid, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%p]\n", static_cast<const void *>(ci));
        return ci;
    });
}

const zep_image_info *ZEP_get_image_info(ZEP *p, int page) {
    logg_refused_record(p);
    return zep_api_call<const zep_image_info *>(p, "ZEP_get_image_info", zep_entry_full, nullptr,
                                                [&](bas_core *core) -> const zep_image_info * {
        zep_api_logg_enter(core, "ZEP_get_image_info", "(zep_%p, %d)\n", static_cast<void *>(p), page);
        const zep_image_info *ii = zep__get_image_info(p, page, -1);
        zep_bas_exit_api_logg_impl(core, 1, "[%p]\n", static_cast<const void *>(ii));
        return ii;
    });
}

const char *ZEP_get_image_data(ZEP *p, int doc, int *len, int imageid, const char *optlist) {
    if (len) *len = 0;
    // Done ahead of the entry step so that ZEP_get_unicode_format no longer reports the format of
    // an earlier string, even if this call is refused. Being outside zep_api_call, it needs its
    // own null test.
    if (p) p->core->last_textformat = bas_tf_undefined;
    return zep_api_call<const char *>(p, "ZEP_get_image_data", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_get_image_data", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, imageid, zep_api_logg_optlist(core, optlist));
        const char *data = zep__get_image_data(p, doc, len, imageid, optlist);
        // len went straight to the implementation, so there is no local copy to log. When the
        // caller passed null, the line shows len=0 whatever the size of the data.
        zep_bas_exit_api_logg_impl(core, 1, "[%p, len=%d]\n", static_cast<const void *>(data), len ? *len : 0);
        return data;
    });
}

int ZEP_write_image_file(ZEP *p, int doc, int imageid, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_write_image_file", zep_entry_full, -1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_write_image_file", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, imageid, zep_api_logg_optlist(core, optlist));
        const int format = zep__write_image_file(p, doc, imageid, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", format);
        return format;
    });
}

int ZEP_process_page(ZEP *p, int doc, int pagenumber, const char *optlist) {
    return zep_api_call<int>(p, "ZEP_process_page", zep_entry_full, 1, [&](bas_core *core) -> int {
        zep_api_logg_enter(core, "ZEP_process_page", "(zep_%p, %d, %d, \"%s\")\n",
                           static_cast<void *>(p), doc, pagenumber, zep_api_logg_optlist(core, optlist));
        // The handle is checked before zep_intr_set_doc and the page processing make use of it;
        // keep this order.
        zep_check_document(p, doc);
        zep_intr_set_doc(p, doc);
        const int rc = zep__process_page(p, doc, pagenumber, optlist);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", rc);
        // The caller gets 1 whatever rc is, the same value that is given to zep_api_call as
        // errval. rc itself appears in the log line only.
        return 1;
    });
}

const char *ZEP_get_zepml(ZEP *p, int doc, int *len, const char *optlist) {
    if (len) *len = 0;
    return zep_api_call<const char *>(p, "ZEP_get_zepml", zep_entry_full, nullptr,
                                      [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_get_zepml", "(zep_%p, %d, \"%s\")\n", static_cast<void *>(p), doc,
                           zep_api_logg_optlist(core, optlist));
        zep_check_document(p, doc);
        const char *xml = zep__get_zepml(p, doc, len, optlist);
        // Set after the data has been fetched, so an error on the way leaves the previous format
        // in place. A following ZEP_get_unicode_format then returns bas_tf_utf8.
        core->last_textformat = bas_tf_utf8;
        zep_bas_exit_api_logg_impl(core, 1, "[%p, len=%d]\n", static_cast<const void *>(xml), len ? *len : 0);
        return xml;
    });
}

double ZEP_opath_get_number(ZEP *p, int doc, const char *path, ...) {
    va_list ap;
    // The list is started out here because the lambda isn't variadic; it reaches ap by reference.
    // The result is kept in a variable so that va_end runs before the return.
    va_start(ap, path);
    double result = zep_api_call<double>(p, "ZEP_opath_get_number", zep_entry_full, 0.0,
                                         [&](bas_core *core) -> double {
        zep_api_logg_enter(core, "ZEP_opath_get_number", "(zep_%p, %d, /*\"%s\"*/",
                           static_cast<void *>(p), doc, path);
        logg_path(core, path, ap);
        double value = 0;
        // Paths that the version lookup answers never touch the document: doc is resolved only
        // after a miss, so such a path works without a valid handle. After a miss the same ap goes
        // on to zep_imx_opath_vgetnum, so the lookup must leave the arguments unread.
        if (!zep_imx_opath_get_cfp_number(ZEP_VERSION_MAJOR, ZEP_VERSION_MINOR, 0, &value, path, ap)) {
            imx_opath *ctx = zep_doc_opath(p, doc);
            zep_intr_set_doc(p, doc);
            value = zep_imx_opath_vgetnum(ctx, path, ap);
        }
        zep_bas_exit_api_logg_impl(core, 1, "[%f]\n", value);
        return value;
    });
    va_end(ap);
    return result;
}

const char *ZEP_opath_get_string(ZEP *p, int doc, const char *path, ...) {
    va_list ap;
    va_start(ap, path);
    const char *result = zep_api_call<const char *>(p, "ZEP_opath_get_string", zep_entry_full, EMPTY,
                                                    [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_opath_get_string", "(zep_%p, %d, /*\"%s\"*/",
                           static_cast<void *>(p), doc, path);
        logg_path(core, path, ap);
        const char *text = nullptr;
        // As in ZEP_opath_get_number, the version lookup comes first and doc is resolved only when
        // it finds nothing.
        if (!zep_imx_opath_get_cfp_string(ZEP_VERSION_STRING, &text, path, ap)) {
            imx_opath *ctx = zep_doc_opath(p, doc);
            zep_intr_set_doc(p, doc);
            text = zep_imx_opath_vgetstr(ctx, 1, path, ap);
        }
        // Turns a null from either source into the empty string before it is converted and logged,
        // so this path never hands null to the client.
        if (!text) text = EMPTY;
        // The client gets s, the form that zep_bas_exit_string_api returns, while the log line
        // prints text as it was before that step.
        const char *s = zep_bas_exit_string_api(core, text);
        zep_bas_exit_api_logg_impl(core, 1, "[\"%P\"]\n", text, 0);
        return s;
    });
    va_end(ap);
    return result;
}

const char *ZEP_opath_get_stream(ZEP *p, int doc, int *len, const char *optlist, const char *path, ...) {
    if (len) *len = 0;
    va_list ap;
    va_start(ap, path);
    const char *result = zep_api_call<const char *>(p, "ZEP_opath_get_stream", zep_entry_full, EMPTY,
                                                    [&](bas_core *core) -> const char * {
        zep_api_logg_enter(core, "ZEP_opath_get_stream", "(zep_%p, %d, \"%s\", /*\"%s\"*/",
                           static_cast<void *>(p), doc, zep_api_logg_optlist(core, optlist), path);
        logg_path(core, path, ap);
        // There is no version lookup for streams, so unlike the number and string getters this one
        // needs a document for every path.
        imx_opath *ctx = zep_doc_opath(p, doc);
        zep_intr_set_doc(p, doc);
        int n = 0;
        const char *data = zep_imx_opath_vgetstream(ctx, &n, 1, optlist, path, ap);
        if (len) *len = n;
        zep_bas_exit_api_logg_impl(core, 1, "[%p]\n", static_cast<const void *>(data));
        // The log line above shows the raw pointer, so a missing stream can still be told apart
        // there, while the caller gets the empty string in place of null.
        return data ? data : EMPTY;
    });
    va_end(ap);
    return result;
}

const char *ZEP_convert_to_unicode(ZEP *p, const char *inputformat, const char *input, int inputlen,
                                   int *outputlen, const char *optlist) {
    if (outputlen) *outputlen = 0;
    // a language wrapper announced this call as its own (option wrappercall)
    bool internal = p && p->core->wrappercall;
    // The announcement holds for one call only. Clearing it before the entry step means it is used
    // up even when this call is refused, and the client's next conversion counts as public again.
    if (internal) p->core->wrappercall = 0;
    const char *name = "ZEP_convert_to_unicode";
    return zep_api_call<const char *>(p, name, internal ? zep_entry_internal : zep_entry_full, EMPTY,
                                      [&](bas_core *core) -> const char * {
        const char *opts = zep_api_logg_optlist(core, optlist);
        // Both branches log the same arguments and differ in the logging function and the final
        // newline; a change to one format needs the same change in the other. The 0 after opts is
        // the length that its %P takes.
        if (internal)
            zep_api_logg_enter_internal(core, name, "(zep_%p, \"%s\", \"%P\", %d, &outputlen_%p, \"%P\")",
                                        static_cast<void *>(p), inputformat, input, inputlen, inputlen,
                                        static_cast<void *>(outputlen), opts, 0);
        else
            zep_api_logg_enter(core, name, "(zep_%p, \"%s\", \"%P\", %d, &outputlen_%p, \"%P\")\n",
                               static_cast<void *>(p), inputformat, input, inputlen, inputlen,
                               static_cast<void *>(outputlen), opts, 0);
        int unitsize = 0;
        const char *result = zep_bas_convert_to_unicode(core, inputformat, input, inputlen, outputlen,
                                                        optlist, nullptr, 1, &unitsize);
        zep_bas_exit_api_logg_impl(core, 1, "[%p]\n", static_cast<const void *>(result));
        return result;
    });
}

const char *ZEP_deflate_unicode(ZEP *p, const void *text, int len, int unitsize, int *badcp) {
    // Cleared up front so that it holds a defined value even if the lambda doesn't run. A failed
    // call gives null here, where the other string functions around it mostly give the empty
    // string.
    if (badcp) *badcp = 0;
    // a utility: no entry step, so a retired handle still answers and a
    // recorded error stays for the getters
    return zep_api_call<const char *>(p, "ZEP_deflate_unicode", zep_entry_none, nullptr, [&](bas_core *core) {
        return zep_bas_deflate_unicode(core, text, len, unitsize, badcp);
    });
}

// Reads the field directly with no entry step, so it writes no log line and leaves the error state
// alone. In this file ZEP_get_image_data and ZEP_get_zepml set the field.
int ZEP_get_unicode_format(ZEP *p) { return p ? p->core->last_textformat : 0; }

void ZEP_create_memfile(ZEP *p, const char *filename, int len, const void *data, size_t size,
                        const char *optlist) {
    zep_api_call_void(p, "ZEP_create_memfile", zep_entry_full, [&](bas_core *core) {
        // The size is narrowed to int for the log only, so a block of 4294967297 bytes is shown as
        // 1 with a 32-bit int; the creating call below receives the full size_t.
        zep_api_logg_enter(core, "ZEP_create_memfile", "(zep_%p, \"%P\", /*c*/%d, data_%p, /*c*/%d, \"%P\")\n",
                           static_cast<void *>(p), filename, len, len, data, static_cast<int>(size),
                           zep_api_logg_optlist(core, optlist), 0);
        bas_mem<char> name{core, memfile_name(core, filename, len)};
        zep_bas__create_memfile(core, name.get(), data, size, optlist);
        // The converted name is needed only by the call above and is released explicitly, so the
        // exit line stays the last step.
        name.reset();
        zep_bas_exit_api_logg_impl(core, 0, nullptr);
    });
}

int ZEP_delete_memfile(ZEP *p, const char *filename, int len) {
    return zep_api_call<int>(p, "ZEP_delete_memfile", zep_entry_full, -1, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_delete_memfile", "(zep_%p, \"%P\", /*c*/%d)\n", static_cast<void *>(p),
                           filename, len, len);
        // A plain pointer, freed by hand two lines down. The result is an int and doesn't refer to
        // the name, so it stays valid after the free.
        char *name = memfile_name(core, filename, len);
        int result = zep_bas__delete_memfile(core, name);
        zep_bas_free(core, name);
        zep_bas_exit_api_logg_impl(core, 1, "[%d]\n", result);
        return result;
    });
}

double ZEP_info_memfile(ZEP *p, const char *filename, int len, const char *keyword) {
    return zep_api_call<double>(p, "ZEP_info_memfile", zep_entry_full, -1.0, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_info_memfile", "(zep_%p, \"%P\", /*c*/%d, \"%s\")\n", static_cast<void *>(p),
                           filename, len, len, keyword);
        bas_mem<char> name{core, memfile_name(core, filename, len)};
        const double result = zep_bas__info_memfile(core, name.get(), keyword);
        // The name can go before the result is logged, as the result is a plain double.
        name.reset();
        zep_bas_exit_api_logg_impl(core, 1, "[%f]\n", result);
        return result;
    });
}

int ZEP_get_errnum(ZEP *p) {
    // The error getters enter with zep_entry_simple, unlike the working calls with zep_entry_full,
    // because what they read is the error that an earlier call has recorded.
    return zep_api_call<int>(p, "ZEP_get_errnum", zep_entry_simple, 0, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_errnum", "(zep_%p)\n", static_cast<void *>(p));
        int n = zep_bas_get_errnum(core);
        zep_bas_exit_api_logg_impl(core, 0, "[%d]\n", n);
        return n;
    });
}

const char *ZEP_get_errmsg(ZEP *p) {
    return zep_api_call<const char *>(p, "ZEP_get_errmsg", zep_entry_simple, EMPTY, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_errmsg", "(zep_%p)\n", static_cast<void *>(p));
        const char *text = zep_bas_get_errmsg(core);
        // Converted for the client first, yet text is still read by the log line after it, so the
        // conversion must leave the original string intact.
        const char *s = zep_bas_exit_string_api(core, text);
        zep_bas_exit_api_logg_impl(core, 0, "[\"%P\"]\n", text, 0);  // the log shows UTF-8
        return s;
    });
}

const char *ZEP_get_apiname(ZEP *p) {
    return zep_api_call<const char *>(p, "ZEP_get_apiname", zep_entry_simple, EMPTY, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_get_apiname", "(zep_%p)\n", static_cast<void *>(p));
        const char *text = zep_bas_get_apiname(core);
        const char *s = zep_bas_exit_string_api(core, text);
        zep_bas_exit_api_logg_impl(core, 0, "[\"%P\"]\n", text, 0);  // the log shows UTF-8
        return s;
    });
}

int ZEP_open_clone_document(ZEP *p, int doc, const char *filename, int len, const char *optlist) {
    return clone_entry<int>(p, "ZEP_open_clone_document", -1, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_open_clone_document", "(zep_%p, %d, \"%P\", %d, \"%s\")\n",
                           static_cast<void *>(p), doc, filename, len, len, zep_api_logg_optlist(core, optlist));
    });
}

// The parameters are unnamed and the callback is empty: no call line is logged, and the call goes
// straight to the raise.
int ZEP_draw_clone_page(ZEP *p, int, int, const char *) {
    return clone_entry<int>(p, "ZEP_draw_clone_page", -1, [](bas_core *) {});
}

// Uses 0 as its error value where the other clone calls use -1, so the return value alone doesn't
// show that the call failed.
int ZEP_close_clone_document(ZEP *p, int) {
    return clone_entry<int>(p, "ZEP_close_clone_document", 0, [](bas_core *) {});
}

int ZEP_create_fontreport_document(ZEP *p, int doc, const char *filename, int len, const char *optlist) {
    return clone_entry<int>(p, "ZEP_create_fontreport_document", -1, [&](bas_core *core) {
        zep_api_logg_enter(core, "ZEP_create_fontreport_document", "(zep_%p, %d, \"%P\", %d, \"%s\")\n",
                           static_cast<void *>(p), doc, filename, len, len, zep_api_logg_optlist(core, optlist));
    });
}

// ---------------------------------------------------------------------------
// Client exception interface

zep_jmpbuf *zep_jbuf(ZEP *p) {
    // Hands out the jump buffer and doesn't call setjmp itself, since setjmp must run in the
    // client's own frame, which has to be still active when an error jumps back to it.
    return zep_api_call<zep_jmpbuf *>(p, "zep_jbuf", zep_entry_simple, nullptr,
                                      [&](bas_core *core) { return zep_bas_jbuf(core, 1); });
}

// Goes directly to the core with no entry step, so the null test that zep_api_call would otherwise
// cover has to be made here before p->core is read.
void zep_exit_try(ZEP *p) {
    if (!p) {
        zep_report_invalid_handle("zep_exit_try", p);
        return;
    }
    zep_bas_exit_try(p->core);
}

int zep_catch(ZEP *p) {
    if (!p) {
        zep_report_invalid_handle("zep_catch", p);
        // With no handle there is no error to catch, and 0 keeps a client that tests the result
        // out of its catch block.
        return 0;
    }
    return zep_bas_catch_extern(p->core);
}

void zep_rethrow(ZEP *p) {
    zep_api_call_void(p, "zep_rethrow", zep_entry_simple, [&](bas_core *core) {
        // nothing pending: nothing to pass on
        if (!zep_bas_in_error(core) || zep_bas_get_errnum(core) == 0) return;
        // Reached only when the error state is set and the number is nonzero; if either is missing
        // the function returns normally, so client code after zep_rethrow can still run.
        zep_bas_rethrow(core);
    });
}

void zep_throw(ZEP *p, const char *binding, const char *apiname, const char *message) {
    zep_api_call_void(p, "zep_throw", zep_entry_simple, [&](bas_core *core) {
        // Must precede the raise, which doesn't return. The name recorded is this function's own;
        // the apiname parameter is the binding's function and travels as an argument of the
        // message.
        zep_bas_set_apiname(core, "zep_throw");
        zep_bas_raise(core, ZEP_E_WRAPPER, binding, apiname, message);
    });
}

// ---------------------------------------------------------------------------

static const ZEP_function_pointers function_table = {
    sizeof(ZEP_function_pointers), ZEP_VERSION_MAJOR, ZEP_VERSION_MINOR, nullptr,
    ZEP_close_clone_document, ZEP_close_document, ZEP_close_page, ZEP_convert_to_unicode,
    ZEP_create_fontreport_document, ZEP_create_memfile, ZEP_deflate_unicode, ZEP_delete,
    ZEP_delete_memfile, ZEP_draw_clone_page, ZEP_get_api, ZEP_get_apiname, ZEP_get_char_info,
    ZEP_get_color_info, ZEP_get_errmsg, ZEP_get_errnum, ZEP_get_image_data, ZEP_get_image_info,
    ZEP_get_opaque, ZEP_get_text, ZEP_get_unicode_format, ZEP_get_zepml, ZEP_info_memfile, ZEP_new,
    ZEP_new2, ZEP_open_clone_document, ZEP_open_document, ZEP_open_document_callback,
    ZEP_open_document_interrupt, ZEP_open_page, ZEP_opath_get_number, ZEP_opath_get_stream,
    ZEP_opath_get_string, ZEP_process_page, ZEP_set_internal_option, ZEP_set_option,
    ZEP_write_image_file, zep_jbuf, zep_exit_try, zep_catch, zep_rethrow, zep_throw,
};

// The table is static, so each call returns the same pointer and the client must not free it. Its
// size and version come first, which lets a client compare them with its own header before using a
// pointer. The initialiser is positional and must follow the member order of
// ZEP_function_pointers: ZEP_close_document and ZEP_close_page have the same signature, so the
// compiler wouldn't notice if they were swapped.
const ZEP_function_pointers *ZEP_get_api(void) { return &function_table; }

}  // extern "C"
