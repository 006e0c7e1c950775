// The ZEPML writer's frame: the handle's records, the zepml options, the
// output (a file or a growing memory buffer), the header, the element
// stack, text and metadata output, the Exception element, retrieval of the
// in-memory output and the end of the output when a document closes.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "core/bas_contain.h"
#include "core/bas_file.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"
#include "core/bas_time.h"
#include "core/bas_utf.h"
#include "engine/zep_document.h"
#include "engine/zep_unicode.h"
#include "opath/opx_opath.h"
#include "pdfsupport/bas_xmlesc.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpdate.h"
#include "pdfsupport/bas_xmpparse.h"
#include "zep_version.h"
#include "zepml/xml_interactive.h"
#include "zepml/xml_struct.h"

namespace {

// Entry i is the element name of code i. The macro drops the code, so the order of the generated
// list alone ties names to codes.
const char *const level_names[] = {
#define XML_LEVEL(code, name) #name,
#include "generated/zepml/xml_level_names.inc"
#undef XML_LEVEL
};
// An entry added to or lost from the generated list stops the build here; two entries that changed
// places would pass.
static_assert(sizeof level_names / sizeof level_names[0] == 82);

// sizeof counts the closing NUL, so "Para" gives 5 - 1 = 4. It is made from the same list as
// level_names, so one code indexes both.
constexpr size_t level_name_lengths[] = {
#define XML_LEVEL(code, name) sizeof #name - 1,
#include "generated/zepml/xml_level_names.inc"
#undef XML_LEVEL
};

constexpr double MAXSTR = 65535;

const bas_optdef xml_doc_elements_options[] = {
    {"annotations", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},  {"attachments", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"bookmarks", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},    {"destinations", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"docinfo", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},      {"fields", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"javascripts", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},  {"metadata", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"options", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},      {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// The value of "elements" is an option list of its own, which zep_open_xml_document parses in a
// second step against xml_doc_elements_options.
const bas_optdef xml_doc_options[] = {{"elements", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
                                      {"encodingname", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},
                                      {"filename", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
                                      {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

const bas_optdef get_zepml_options[] = {{"dummy_entry", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
                                        {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}};

// Namespace: ours, under a domain reserved never to resolve. The schema's
// location is where the install puts zepml.rng (the build gives it).
#ifndef ZEPML_SCHEMA_LOCATION
#define ZEPML_SCHEMA_LOCATION "http://zepml.invalid/schema/zepml.rng"
#endif
const char *const ZEPML_NS = "http://zepml.invalid/ns/5.2";
const char *const ZEPML_SCHEMA = ZEPML_SCHEMA_LOCATION;
// Besides naming the buffer, this marks it: zep__get_zepml compares the output's name with it. An
// embedded record's buffer has another name, so its bytes cannot be fetched that way.
const char *const MEMBUF_NAME = "xml_struct";

#if defined(__APPLE__)
const char *const PLATFORM = "macOS (x64)";
#else
const char *const PLATFORM = "Alpine-Linux-x64";
#endif

// Elements whose content stands on the line of their tags: no line end follows the start tag in
// zep_xml_finalize_current_level_attr and no indent precedes the end tag, since such white space
// would become part of the value.
bool is_inline(int code) {
    switch (code) {
    case XML_BitsPerSample: case XML_Calculator: case XML_Exponent: case XML_Glyph: case XML_Lookup:
    case XML_Order: case XML_Samples: case XML_Text: case XML_Value:
        return true;
    default:
        return false;
    }
}

// Folds A to Z by hand, so the result does not depend on the locale.
bool ascii_caseeq(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        const int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
        const int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
        if (ca != cb) return false;
    }
    // Equal here means that both strings ended together: "UTF-8" against "UTF-8x" compares NUL
    // with 'x' and fails.
    return *a == *b;
}

// One space per open level. The test keeps a place for the closing NUL; once the buffer is full
// the indent stays as it is.
void indent_push(zep_xml_struct *x) {
    const size_t n = x->indentlen;
    if (n + 1 < sizeof x->indent) {
        x->indent[n] = ' ';
        x->indent[n + 1] = 0;
        x->indentlen = n + 1;
    }
}

// Does nothing on an empty indent. The close functions rely on that, because they pop for every
// element while zep_xml_start_level does not push for every one.
void indent_pop(zep_xml_struct *x) {
    if (x->indentlen) x->indent[--x->indentlen] = 0;
}

// Frees a record in any state of construction, as it is also the cleanup of a failed
// zep_open_xml_document. The output is closed first, under zep_bas_run_quietly, and x->out is
// cleared beforehand so that no later step meets a file already being closed.
void release_record(ZEP *p, zep_xml_struct *x) noexcept {
    bas_core *core = x->core;
    zep_bas_run_quietly(core, [&] {
        if (x->out) {
            bas_file *f = x->out;
            x->out = nullptr;
            zep_bas_fclose(f);
        }
    });
    // An array of arrays: the inner ones go before the one that holds them.
    if (x->temp_arrays) {
        for (int i = 0; i < zep_bas_vtr_size(x->temp_arrays); ++i)
            zep_bas_vtr_delete(*zep_bas_detail::vtr_at_t<bas_vtr *>(x->temp_arrays, i));
        zep_bas_vtr_delete(x->temp_arrays);
    }
    zep_xml_cleanup_interactive(x);
    if (x->textbuf) zep_bas_bs_delete(x->textbuf);
    if (x->utf8buf) zep_bas_bs_delete(x->utf8buf);
    x->utf8buf = nullptr;
    if (x->ppbuf) zep_bas_us_delete(x->ppbuf);
    x->ppbuf = nullptr;
    if (x->collected) zep_bas_us_delete(x->collected);
    zep_bas_free(core, x->encodingname);
    zep_bas_free(core, x->docoptions);
    zep_bas_free(core, x->pageoptions);
    zep_bas_free(core, x->attachname);
    zep_bas_free(core, x->stack);
    zep_bas_free(core, x->docimages);
    zep_bas_free(core, x->pageimages);
    // The slot is emptied and not removed, so the indexes of the other records hold and take_entry
    // can use it again. A record that was not yet entered matches nothing.
    for (int i = 0; i < p->xml_count; ++i)
        if (p->xml_structs[i] == x) p->xml_structs[i] = nullptr;
    zep_bas_free(core, x);
}

// A free entry of the handle's array: the first null one below the count,
// else the one at the count; the array doubles from 64.
int take_entry(ZEP *p) {
    bas_core *core = p->core;
    for (int i = 0; i < p->xml_count; ++i)
        if (!p->xml_structs[i]) return i;
    // Grows while one slot is still free: with a capacity of 64 the array doubles when the count
    // is 63.
    if (!p->xml_structs || p->xml_count + 1 >= p->xml_capacity) {
        const size_t cap = p->xml_structs ? zep_bas_size_mul(core, static_cast<size_t>(p->xml_capacity), 2, "xml_start")
                                          : size_t{XML_STACK_START};
        const size_t bytes = zep_bas_size_mul(core, cap, sizeof(zep_xml_struct *), "xml_start");
        p->xml_structs = static_cast<zep_xml_struct **>(zep_bas_realloc_impl(core, p->xml_structs, bytes, "xml_start"));
        // Memory added by a reallocation is not cleared, and a null slot is what marks an entry as
        // free.
        for (size_t i = static_cast<size_t>(p->xml_count); i < cap; ++i) p->xml_structs[i] = nullptr;
        p->xml_capacity = static_cast<int>(cap);
    }
    return p->xml_count++;
}

// Bytes go out as they are, with no escaping; the caller answers for their being valid at this
// place in the XML.
void write_bytes(zep_xml_struct *x, const char *text, size_t n) {
    if (n) zep_bas_fwrite_bytes(x->out, text, n);
}

// Whether every unit is printable ASCII other than & ' > < ".
bool plain_ascii(const uint16_t *u, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const uint16_t c = u[i];
        // Tab and line feed lie below 0x20, so text with them takes the longer way through
        // conversion and validation.
        if (c < 0x20 || c > 0x7E || c == '&' || c == '\'' || c == '>' || c == '<' || c == '"') return false;
    }
    return true;
}

// UTF-16 to UTF-8; a unit that is half a pair on its own becomes U+FFFD.
void utf16_to_utf8(bas_core *core, bas_bs *out, const uint16_t *text, size_t length) {
    // Gives 0 for a high half followed by a low one, 1 for a half on its own and -1 for any other
    // unit. On 0 the caller has to step over the second unit, which would count as a lone half if
    // it were looked at by itself.
    auto lone = [](const uint16_t *u, size_t n, size_t i) {
        const bool high = u[i] >= 0xD800 && u[i] <= 0xDBFF;
        const bool low = u[i] >= 0xDC00 && u[i] <= 0xDFFF;
        if (high && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) return 0;  // a whole pair
        return high || low ? 1 : -1;
    };
    // text without a unit to replace, the usual case, is converted as it is
    bool clean = true;
    // Stops at the first lone half. For D83D DE00 the result is 0 at the first unit and both are
    // passed; a DE00 alone gives 1 and ends the loop.
    for (size_t i = 0; i < length && clean; ++i) {
        const int k = lone(text, length, i);
        if (k == 0) ++i;
        clean = k != 1;
    }
    bas_owner<bas_us, zep_bas_us_delete> copy{core};
    const uint16_t *u = text;
    if (!clean) {
        // The input belongs to the caller and is const, so the replacements are made in a copy.
        // For D800 D800 DC00 the first unit becomes U+FFFD and the other two stay as a pair.
        copy.reset(zep_bas_us_new(core, text, length));
        uint16_t *w = zep_bas_detail::us_data(copy.get());
        for (size_t i = 0; i < length; ++i) {
            const int k = lone(w, length, i);
            if (k == 0)
                ++i;
            else if (k == 1)
                w[i] = 0xFFFD;
        }
        u = w;
    }
    // Long text is converted in rounds: the converter moves s and t forward, and a full buffer
    // just leads to another round. Of characters that take three bytes, 341 fit (1023 bytes) and
    // the next one opens the following round.
    uint8_t buf[1024];
    const uint16_t *s = u;
    const uint16_t *end = u + length;
    while (s < end) {
        uint8_t *t = buf;
        const int rc = bas_convertUTF16toUTF8(&s, end, &t, buf + sizeof buf);
        // Written before the return code is looked at, so what a round produced is kept even when
        // the loop ends there.
        zep_bas_bs_write(out, buf, static_cast<size_t>(t - buf));
        if (rc != bas_utf_ok && rc != bas_utf_target_exhausted) break;  // cannot happen: the pairs are whole
    }
}

// The record of an embedded document takes its parent's state of the
// output. Its own bytes go to a buffer of its handle, which the parent's
// writer moves into the shared output after every step (so that the
// parent's output is only ever written by the parent's handle).
void open_embedded(zep_xml_struct *x, const zep_xml_struct *parent) {
    // The element stack is not copied: the new record starts at depth 0, so closing all its levels
    // cannot close an element of the parent.
    bas_core *core = x->core;
    // The child's lines continue at the parent's depth of indentation.
    std::memcpy(x->indent, parent->indent, sizeof x->indent);
    x->indent[sizeof x->indent - 1] = 0;
    x->indentlen = std::strlen(x->indent);
    x->attr_pending = parent->attr_pending;
    x->engines = parent->engines;
    x->elements = parent->elements;
    x->granularity = parent->granularity;
    x->glyphdetails = parent->glyphdetails;
    x->para_open = parent->para_open;
    x->close_para = parent->close_para;
    x->para_for_anchor = parent->para_for_anchor;
    x->collecting = parent->collecting;
    zep_bas_free(core, x->encodingname);
    // Cleared before the copy is made, because release_record frees this pointer if zep_bas_strdup
    // raises an error. The strings are duplicated since each record frees its own.
    x->encodingname = nullptr;
    if (parent->encodingname) x->encodingname = zep_bas_strdup(core, parent->encodingname, "xml_start_copy");
    if (parent->pageoptions) x->pageoptions = zep_bas_strdup(core, parent->pageoptions, "xml_start_copy");
    if (parent->attachname) x->attachname = zep_bas_strdup(core, parent->attachname, "xml_start_copy");
    x->embedded = 1;
    x->nesting = parent->nesting + 1;
    // Every level points at the outermost record: a child of the top record gets the top record
    // itself, a grandchild gets the same one through its parent's root.
    x->root = parent->root ? parent->root : const_cast<zep_xml_struct *>(parent);
    x->out = zep_bas_fopen_membuf(core, "xml_start_copy", 4096);
}

}  // namespace

// ---------------------------------------------------------------------------
// Output

void zep_xml_write(zep_xml_struct *x, const char *text) { write_bytes(x, text, std::strlen(text)); }
// Takes the length from the caller, so the text needs no closing NUL.
void zep_xml_write_n(zep_xml_struct *x, const char *text, size_t n) { write_bytes(x, text, n); }

// Formats straight into the output without escaping; a string argument must already be fit for
// XML.
void zep_xml_printf(zep_xml_struct *x, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    zep_bas_vfprintf(x->core, x->out, fmt, ap);
    va_end(ap);
}

// Uses the record's textbuf as its work buffer, the same one zep_xml_save_ustr_text uses, so what
// is in it does not outlast this call.
void zep_xml_write_valid(zep_xml_struct *x, const char *text) {
    if (!text) return;
    zep_xml_write(x, zep_bas_xml_validate_text_buff(x->textbuf, text));
}

// Text takes one of two ways. While a Text element collects, it is just appended; otherwise it is
// postprocessed if it belongs to Text or Glyph, turned into valid UTF-8 and written.
void zep_xml_save_ustr_text(ZEP *p, zep_xml_struct *x, const uint16_t *text, size_t length, int validate) {
    if (!text || length == 0) return;
    // Nothing is written or postprocessed yet: zep_xml_stop_level sends the whole collection
    // through here again, so the postprocessing sees the text of all words of the element at once.
    if (x->collecting) {
        zep_bas_us_write(x->collected, text, length);
        return;
    }
    (void)validate;  // document text is never trusted: the output is always made valid
    const int code = zep_xml_get_current_level_type(x);
    if (code == XML_Text || code == XML_Glyph) {
        // the postprocessing takes a string: one of the record's, refilled
        if (!x->ppbuf) x->ppbuf = zep_bas_us_new(x->core, nullptr, 0);
        // The buffer is emptied before it is filled, so text must not point into ppbuf. It may
        // point into collected, as it does when Text is closed.
        zep_bas_us_shorten(x->ppbuf, 0);
        zep_bas_us_write(x->ppbuf, text, length);
        const bas_us *done =
            code == XML_Text ? zep_postprocess_text(p, x->doc, x->ppbuf) : zep_postprocess_glyph(p, x->doc, x->ppbuf);
        // Postprocessing may leave nothing to write. Otherwise its result replaces the input for
        // all that follows.
        if (!done || zep_bas_us_length(done) == 0) return;
        text = zep_bas_detail::us_data(done);
        length = zep_bas_us_length(done);
    }
    // printable ASCII without a character XML escapes, the usual word, is
    // its own UTF-8 and valid as it is
    if (plain_ascii(text, length)) {
        // Each unit is at most 0x7E, so cutting it to a char loses nothing. A text of 1300 units
        // goes out as 512, 512 and 276 bytes.
        char buf[512];
        for (size_t at = 0; at < length;) {
            const size_t k = std::min(length - at, sizeof buf);
            for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>(text[at + i]);
            write_bytes(x, buf, k);
            at += k;
        }
        return;
    }
    // one buffer for every text of the record: no allocation per glyph
    if (!x->utf8buf) x->utf8buf = zep_bas_bs_new(x->core);
    bas_bs *utf8 = x->utf8buf;
    // Both buffers are reused and so emptied first: utf8 holds the converted text, textbuf the
    // validated form that is written.
    zep_bas_bs_shorten(utf8, 0);
    utf16_to_utf8(x->core, utf8, text, length);
    zep_bas_bs_shorten(x->textbuf, 0);
    zep_bas_xml_validate_text(x->textbuf, zep_bas_detail::bs_data(utf8), static_cast<ptrdiff_t>(zep_bas_bs_length(utf8)), 0);
    write_bytes(x, zep_bas_detail::bs_data(x->textbuf), zep_bas_bs_length(x->textbuf));
}

namespace {

// The part of an XMP text between the first start tag and the end of the
// last end tag of the same name; the whole text when neither is there.
void cut_xmp(const char *text, size_t length, const char **start, size_t *n) {
    // The wrappers come before rdf:RDF because the RDF element stands inside them; tried first, it
    // would cut the wrapper off.
    static const char *const pairs[][2] = {
        {"<x:xmpmeta", "</x:xmpmeta>"}, {"<x:xapmeta", "</x:xapmeta>"}, {"<rdf:RDF", "</rdf:RDF>"}};
    const std::string_view all(text, length);
    for (const auto &pr : pairs) {
        const size_t b = all.find(pr[0]);
        if (b == std::string_view::npos) continue;
        // The search for the end tag runs from the back. In "junk<x:xmpmeta>..</x:xmpmeta>tail"
        // the start is 4 and the end tag begins at 17, so the length is 17 + 12 - 4 = 25. Without
        // an end tag after the start, the part runs to the end of the text.
        const size_t e = all.rfind(pr[1]);
        *start = text + b;
        *n = e == std::string_view::npos || e < b ? length - b : e + std::strlen(pr[1]) - b;
        return;
    }
    *start = text;
    *n = length;
}

// Only a UTF-8 fragment may stand inside Metadata: a byte-order mark and an
// XML declaration are dropped, and a document type declaration, an
// encoding other than UTF-8 (UTF-16 included) or a NUL make it invalid.
bool xmp_fragment(bas_core *core, const char **start, size_t *n) {
    // Works on copies: the caller's start and length change only when the fragment is accepted.
    const char *s = *start;
    size_t len = *n;
    if (len >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) {
        s += 3;
        len -= 3;
    }
    // White space is skipped before the test for a declaration, so one that follows blank lines is
    // dropped too.
    while (len && (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')) {
        ++s;
        --len;
    }
    // The character after "<?xml" is checked so that another instruction, such as
    // "<?xml-stylesheet", is not taken for the declaration.
    if (len >= 5 && std::memcmp(s, "<?xml", 5) == 0 && (len == 5 || s[5] == ' ' || s[5] == '\t' || s[5] == '\r' || s[5] == '\n' || s[5] == '?')) {
        const std::string_view v(s, len);
        const size_t e = v.find("?>");
        // A declaration without its end makes the whole text invalid. The encoding it names is not
        // read; the UTF-8 check below decides on the bytes themselves.
        if (e == std::string_view::npos) return false;
        s += e + 2;
        len -= e + 2;
    }
    const std::string_view v(s, len);
    if (v.find("<!") != std::string_view::npos) {
        // comments and CDATA sections are fine; declarations are not
        for (size_t at = v.find("<!"); at != std::string_view::npos; at = v.find("<!", at + 2)) {
            // A plain search of the text that does not follow nesting: a "<!DOCTYPE" inside a
            // comment is refused as well. substr cuts at the end of the text, so a "<!" in the
            // last bytes is compared without reading past it.
            const std::string_view rest = v.substr(at);
            if (rest.substr(0, 4) != "<!--" && rest.substr(0, 9) != "<![CDATA[") return false;
        }
    }
    if (len == 0 || std::memchr(s, 0, len)) return false;
    // The check takes an int, so a longer fragment is refused before the length is narrowed.
    if (len > static_cast<size_t>(INT32_MAX) || !zep_bas_islegal_utf8string(core, s, static_cast<int>(len), nullptr)) {
        // Drops an error the check may have recorded; zep_xml_save_XMP sets its own message for a
        // refused fragment.
        zep_bas_init_errnum(core);
        return false;
    }
    *start = s;
    *n = len;
    return true;
}

}  // namespace

// Reads the stream at a formatted path with a limit of max bytes. A null result alone does not
// tell why: *oversized is true when the limit was hit, and then the partial data is withheld and
// *len is 0.
const char *zep_xml_read_stream(imx_opath *ctx, size_t max, int *len, bool *oversized, const char *options,
                                const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    // Ends the argument list on every way out, also when the load leaves by an exception.
    struct va_end_guard {
        va_list &a;
        ~va_end_guard() { va_end(a); }
    } guard{ap};
    opath_stream_cut cut{ctx, max};
    // a value that is no stream loads nothing: no flag of an earlier load
    ctx->stream_cut_hit = 0;
    const char *data = zep_imx_opath_vgetstream(ctx, len, 0, options, format, ap);
    *oversized = ctx->stream_cut_hit != 0;
    if (!*oversized) return data;
    *len = 0;
    return nullptr;
}

// The counterpart of zep_xml_save_XMP for a stream above the limit. There are no bytes to show, so
// InvalidMetadata stays empty beside the Exception.
void zep_xml_save_XMP_oversized(ZEP *p, zep_xml_struct *x) {
    (void)p;
    bas_core *core = x->core;
    // The enclosing start tag may still be waiting for attributes; it has to get its ">" before a
    // child element is written.
    if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
    // Set just for the Exception element, which reads the current error, and cleared at the end.
    // Left standing, it would be found as a pending error by zep_close_xml_document.
    zep_bas_set_errmsg(core, BAS_E_XMP_METADATA_TOO, nullptr, nullptr, nullptr, nullptr);
    zep_xml_printf(x, "%s<Metadata>\n", x->indent);
    zep_xml_fill_exception_section(x);
    zep_xml_printf(x, "%s <InvalidMetadata></InvalidMetadata>\n%s</Metadata>\n", x->indent, x->indent);
    zep_bas_init_errnum(core);
}

// Cuts the XMP out of its surroundings, tests it, then writes either the fragment itself or an
// Exception with the bytes in hexadecimal. Invalid metadata is thus reported inside the output and
// does not end the document.
void zep_xml_save_XMP(ZEP *p, zep_xml_struct *x, const char *text, size_t length) {
    (void)p;
    bas_core *core = x->core;
    if (!text) return;
    const char *cut = text;
    size_t n = length;
    cut_xmp(text, length, &cut, &n);
    const char *frag = cut;
    size_t fn = n;
    bool ok = xmp_fragment(core, &frag, &fn);
    if (ok) {
        // A trial parse: the packet is thrown away and just the outcome counts. zep_bas_try gives
        // true on an error, hence the negation; that error stays current and is what the Exception
        // element shows.
        ok = !zep_bas_try(core, [&] {
            bas_quiet_owner<bas_xmp_packet, zep_bas_xmp_delete_packet> packet{
                core, zep_bas_xmp_create_empty_packet(core, 0, 1, 1, 0, 0)};
            zep_bas_xmp_add_xml_to_packet(packet.get(), packet.get()->mode, frag, fn, "zep_xml_save_XMP");
        });
    } else {
        // The fragment test leaves no error of its own, and the Exception element below needs one.
        zep_bas_set_errmsg(core, BAS_E_ERROR_PARSING_XML, "not a UTF-8 XML fragment", "0", "0", nullptr);
    }
    if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
    if (ok) {
        zep_xml_printf(x, "%s<Metadata>\n", x->indent);
        // Written without escaping, since this is markup; that is why it has to pass the parse
        // first.
        write_bytes(x, frag, fn);
        zep_xml_printf(x, "\n%s</Metadata>\n", x->indent);
        return;
    }
    zep_xml_printf(x, "%s<Metadata>\n", x->indent);
    zep_xml_fill_exception_section(x);
    zep_xml_printf(x, "%s <InvalidMetadata>", x->indent);
    if (n) {
        // Hexadecimal can stand in XML whatever the bytes are. It shows the cut text as found,
        // with any byte-order mark or declaration in that part.
        bas_mem<char> hex{core, zep_bas_str2hexstr(core, cut, n, nullptr, 0)};
        zep_xml_write(x, hex.get());
    }
    zep_xml_printf(x, "</InvalidMetadata>\n%s</Metadata>\n", x->indent);
    zep_bas_init_errnum(core);
}

// ---------------------------------------------------------------------------
// Element stack

void zep_xml_start_level(zep_xml_struct *x, int code, int noattr) {
    // With noattr the start tag is completed at once. Without it the tag stays open for
    // attributes, and the caller must go on with zep_xml_finalize_current_level_attr or
    // zep_xml_stop_empty_level before any content.
    bas_core *core = x->core;
    if (x->depth + 1 >= x->stack_capacity) {
        const size_t cap = zep_bas_size_mul(core, static_cast<size_t>(x->stack_capacity), 2, "xml_start");
        const size_t bytes = zep_bas_size_mul(core, cap, sizeof(xml_stack_entry), "xml_start");
        x->stack = static_cast<xml_stack_entry *>(zep_bas_realloc_impl(core, x->stack, bytes, "xml_start"));
        x->stack_capacity = static_cast<int>(cap);
    }
    const char *name = level_names[code];
    const size_t namelen = level_name_lengths[code];
    // These outer elements start in the first column whatever the indent is.
    if (code != XML_Content && code != XML_DocInfo && code != XML_Document && code != XML_Page && code != XML_Pages)
        write_bytes(x, x->indent, x->indentlen);
    // every element passes here: plain writes, no format parsing
    write_bytes(x, "<", 1);
    write_bytes(x, name, namelen);
    if (noattr) {
        if (code == XML_Text)
            write_bytes(x, ">", 1);
        else
            write_bytes(x, ">\n", 2);
    }
    x->attr_pending = noattr ? 0 : 1;
    // The first element on the stack counts as its own parent, so a Document at the bottom does
    // not deepen the indent.
    const int parent = x->depth ? x->stack[x->depth - 1].code : code;
    // Taken after the growth above: a reallocation may move the stack and would leave an earlier
    // reference pointing at freed memory.
    xml_stack_entry &e = x->stack[x->depth++];
    const size_t len = std::min(namelen, sizeof e.name - 1);
    std::memcpy(e.name, name, len);
    e.name[len] = 0;
    // Tells stop_one whether the start tag is complete: 1 calls for an end tag, 0 for "/>".
    e.content = noattr;
    e.code = code;
    if (code == XML_Text) {
        // From here on text is gathered and not written, until the element is closed.
        x->collecting = 1;
        zep_bas_us_shorten(x->collected, 0);
    }
    // Children of Document, Pages and Page add no level, Destinations excepted. Along Document,
    // Pages, Page, Content, Para the indent first grows at Para, so what stands inside Para is one
    // space in.
    if (code == XML_Destinations || (parent != XML_Document && parent != XML_Page && parent != XML_Pages))
        indent_push(x);
}

// Completes the start tag that zep_xml_start_level left open. It must run once per such tag, as it
// writes the ">" without looking at attr_pending.
void zep_xml_finalize_current_level_attr(zep_xml_struct *x) {
    if (!x->depth) return;
    xml_stack_entry &e = x->stack[x->depth - 1];
    zep_xml_write(x, is_inline(e.code) ? ">" : ">\n");
    e.content = 1;
    x->attr_pending = 0;
}

// Writes an end tag, so the start tag must be complete; stop_one makes that choice for callers
// that do not know.
void zep_xml_stop_level(ZEP *p, zep_xml_struct *x) {
    if (!x->depth) return;
    // the code only: the name is the table's
    const int code = x->stack[--x->depth].code;
    if (code == XML_Para) x->para_open = x->para_for_anchor = 0;
    if (code == XML_Text) {
        // Reset before the text is written: with the flag still set, zep_xml_save_ustr_text would
        // append the collection to itself.
        x->collecting = 0;
        const size_t n = zep_bas_us_length(x->collected);
        if (n) {
            // written as the content of Text, straight from the collection
            // (nothing is collected while it is written)
            ++x->depth;
            // The depth was raised again so that the current level is Text and the text gets that
            // postprocessing. The guard undoes this and empties the collection even if the write
            // fails.
            bas_scope_exit back{[&] {
                --x->depth;
                zep_bas_us_shorten(x->collected, 0);
            }};
            zep_xml_save_ustr_text(p, x, zep_bas_detail::us_data(x->collected), n, 1);
        }
    }
    // Popped before the end tag is indented, as the start tag was written before the push; both
    // tags so begin in the same column.
    indent_pop(x);
    if (!is_inline(code)) write_bytes(x, x->indent, x->indentlen);
    write_bytes(x, "</", 2);
    write_bytes(x, level_names[code], level_name_lengths[code]);
    write_bytes(x, ">\n", 2);
}

// Ends an element whose start tag is still open, with no content. For Text any collected text is
// left unwritten.
void zep_xml_stop_empty_level(zep_xml_struct *x) {
    if (!x->depth) return;
    indent_pop(x);
    x->attr_pending = 0;
    const xml_stack_entry &e = x->stack[x->depth - 1];
    zep_xml_write(x, is_inline(e.code) ? "/>" : "/>\n");
    if (e.code == XML_Text) x->collecting = 0;
    --x->depth;
}

namespace {
// The stack must not be empty here; every caller tests the depth first.
void stop_one(ZEP *p, zep_xml_struct *x) {
    if (x->stack[x->depth - 1].content)
        zep_xml_stop_level(p, x);
    else
        zep_xml_stop_empty_level(x);
}
}  // namespace

// Closes all elements down to and including the innermost one of this code. With Para, Word, Text
// open, a call for Para writes the ends of Text, Word and Para in that order.
void zep_xml_stop_level_branch(ZEP *p, zep_xml_struct *x, int code) {
    if (!x->depth) return;
    // Without such an element nothing happens, so callers need not ask first. Without this test
    // the loop would close the whole stack.
    if (x->stack[x->depth - 1].code != code && !zep_xml_level_has_ancestor(x, code)) return;
    while (x->depth && x->stack[x->depth - 1].code != code) stop_one(p, x);
    if (x->depth) stop_one(p, x);
}

// Like zep_xml_stop_level_branch, but the element itself stays open.
void zep_xml_stop_inside(ZEP *p, zep_xml_struct *x, int code) {
    if (!x->depth || (x->stack[x->depth - 1].code != code && !zep_xml_level_has_ancestor(x, code))) return;
    while (x->depth && x->stack[x->depth - 1].code != code) stop_one(p, x);
}

// Does not check that a Page is open: without one the loop empties the stack.
void zep_xml_stop_page(ZEP *p, zep_xml_struct *x) {
    while (x->depth && x->stack[x->depth - 1].code != XML_Page) stop_one(p, x);
}

void zep_xml_stop_all(ZEP *p, zep_xml_struct *x) {
    while (x->depth) stop_one(p, x);
}

// Gives 0 when no element is open.
int zep_xml_get_current_level_type(const zep_xml_struct *x) { return x->depth ? x->stack[x->depth - 1].code : 0; }

// Looks at the top entry too, so an element that is itself current counts. The bottom entry is
// left out, which is why the close functions compare the top one separately.
int zep_xml_level_has_ancestor(const zep_xml_struct *x, int code) {
    for (int i = 1; i < x->depth; ++i)
        if (x->stack[i].code == code) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Exceptions

void zep_xml_fill_exception_section(zep_xml_struct *x) {
    // Reads the core's current error, so it has to run before that error is cleared or replaced.
    bas_core *core = x->core;
    zep_xml_printf(x, "%s<Exception errnum=\"%d\">", x->indent, zep_bas_get_errnum(core));
    zep_xml_write_valid(x, zep_bas_get_errmsg(core));
    zep_xml_write(x, "</Exception>\n");
}

// Records the current error in the output. The type says how much is closed first: nothing for a
// section, the content of the page for a page, everything for the end.
void zep_xml_exception(ZEP *p, zep_xml_struct *x, int type) {
    if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
    // For this type completing the start tag is all there is to do.
    if (type == XML_EXC_FINALIZE) return;
    // The interrupted code can no longer free its arrays. The holder is kept at size 0 for further
    // use.
    if (x->temp_arrays) {
        for (int i = 0; i < zep_bas_vtr_size(x->temp_arrays); ++i)
            zep_bas_vtr_delete(*zep_bas_detail::vtr_at_t<bas_vtr *>(x->temp_arrays, i));
        zep_bas_vtr_resize(x->temp_arrays, 0);
    }
    switch (type) {
    case XML_EXC_SECTION:
    case XML_EXC_INNER:
        zep_xml_fill_exception_section(x);
        break;
    case XML_EXC_PAGE:
        // Page itself stays open, so the Exception becomes its child.
        zep_xml_stop_page(p, x);
        zep_xml_fill_exception_section(x);
        break;
    case XML_EXC_END: {
        // Pages on top means that no Page is open, so the failed page gets an element of its own
        // before all is closed.
        if (zep_xml_get_current_level_type(x) == XML_Pages) {
            // the Exception of the end goes after a failed page of its own
            const int errnum = zep_bas_get_errnum(x->core);
            // The page section may change the current error, so number, message and function name
            // are copied and put back for the Exception below.
            char msg[BAS_ERRBUF_SIZE];
            char api[64];
            zep_bas_snprintf_cut(x->core, msg, sizeof msg, "%s", zep_bas_get_errmsg(x->core));
            zep_bas_snprintf_cut(x->core, api, sizeof api, "%s", zep_bas_get_apiname(x->core));
            zep_xml_onexception_page_section(p, x, "", false);
            zep_bas_clone_errmsg(x->core, api, errnum, msg);
        }
        // Runs before the Exception, which therefore stands after the closed Document and, in a
        // document of its own, just before the root's end tag.
        zep_xml_stop_all(p, x);
        zep_xml_fill_exception_section(x);
        // an embedded document's end leaves its parent's output open
        if (!x->embedded) zep_xml_write(x, "</ZEP>\n");
        break;
    }
    default:
        zep_bas_rethrow(x->core);
    }
}

// ---------------------------------------------------------------------------
// Records

int zep_xml_get_xml_struct_id(ZEP *p, int doc) {
    // Slots of released records are null and are passed over.
    for (int i = 0; i < p->xml_count; ++i)
        if (p->xml_structs[i] && p->xml_structs[i]->doc == doc) return i;
    return -1;
}

// Raises an error for an unknown document, so the result needs no null test.
zep_xml_struct *zep_xml_find_xml_struct(ZEP *p, int doc) {
    const int i = zep_xml_get_xml_struct_id(p, doc);
    if (i < 0) zep_bas_raise(p->core, ZEP_E_DOCUMENT_HANDLE_BEEN, doc);
    return p->xml_structs[i];
}

// Tries the attachment's name for an embedded document, then the document's own file name, then
// the name of the output. The result is an empty string at worst, not null.
const char *zep_get_source_filename(ZEP *p, zep_xml_struct *x) {
    if (x->embedded && x->attachname) return x->attachname;
    const char *name = nullptr;
    // An error in the query is caught and leaves name null, which leads on to the next choice.
    zep_bas_try(x->core, [&] { name = zep_imx_opath_getstr(zep_doc_opath(p, x->doc), "filename"); });
    if (!name) name = zep_bas_file_name(x->out);
    return name ? name : "";
}

// Checks all options before the record exists, then builds the record, writes the header and the
// document section. The filename argument has precedence over the "filename" option, and an
// embedded document uses neither.
int zep_open_xml_document(ZEP *p, int doc, int engines, const char *docoptions, const char *zepmloptions,
                          const char *filename) {
    bas_core *core = p->core;
    bas_owner<bas_resopt, zep_bas_cleanup_optionlist> options{
        core, zep_bas_parse_optionlist(core, zepmloptions ? zepmloptions : "", xml_doc_options, 1)};
    int elements = XML_EL_DEFAULT;
    if (char *text = zep_bas_get_opt_utf8string("elements", options.get(), 0)) {
        bas_owner<bas_resopt, zep_bas_cleanup_optionlist> sub{
            core, zep_bas_parse_optionlist(core, text, xml_doc_elements_options, 1)};
        zep_bas_get_boolean_bit("annotations", sub.get(), &elements, XML_EL_ANNOTATIONS);
        zep_bas_get_boolean_bit("attachments", sub.get(), &elements, XML_EL_ATTACHMENTS);
        zep_bas_get_boolean_bit("bookmarks", sub.get(), &elements, XML_EL_BOOKMARKS);
        zep_bas_get_boolean_bit("destinations", sub.get(), &elements, XML_EL_DESTINATIONS);
        zep_bas_get_boolean_bit("docinfo", sub.get(), &elements, XML_EL_DOCINFO);
        zep_bas_get_boolean_bit("fields", sub.get(), &elements, XML_EL_FIELDS);
        zep_bas_get_boolean_bit("javascripts", sub.get(), &elements, XML_EL_JAVASCRIPTS);
        zep_bas_get_boolean_bit("metadata", sub.get(), &elements, XML_EL_METADATA);
        zep_bas_get_boolean_bit("options", sub.get(), &elements, XML_EL_OPTIONS);
    }
    // every byte written is UTF-8: the declaration names that or nothing
    const char *encoding = zep_bas_get_opt_utf8string("encodingname", options.get(), 0);
    if (!encoding) encoding = "UTF-8";
    // "utf-8" in any case is accepted, while "_none", which leaves the encoding out of the
    // declaration, must match exactly.
    if (!ascii_caseeq(encoding, "UTF-8") && std::strcmp(encoding, "_none") != 0)
        zep_bas_raise(core, BAS_E_OPT_BAD_VALUE, "encodingname", encoding);
    const zep_xml_struct *parent = p->parent_xml;
    bas_mem<char> name{core};
    if (parent)
        ;  // an embedded document writes where its parent writes
    else if (filename)
        name.reset(zep_bas_convert_filename(core, filename, std::strlen(filename), "zepmlfilename", 0));
    else if (zep_bas_get_opt_utf8string("filename", options.get(), 0))
        name.reset(zep_bas_get_opt_filename("filename", options.get(), 0));

    // Zeroed memory: release_record can run from here on, because every pointer not yet set is
    // null.
    auto *x = static_cast<zep_xml_struct *>(zep_bas_calloc_impl(core, sizeof(zep_xml_struct), "xml_start"));
    // Frees the record on each error below, until drop.release() hands it over to the handle.
    bas_scope_exit drop{[&] { release_record(p, x); }};
    x->core = core;
    x->doc = doc;
    // -1 stands for no page and no font yet, as 0 is a possible index.
    x->page = -1;
    x->pagenumber = -1;
    x->lastfont = -1;
    x->vert_font = -1;
    x->granularity = 1;
    x->engines = engines;
    x->elements = static_cast<unsigned>(elements);
    x->boxtrafo = bas_matrix{1, 0, 0, 1, 0, 0};
    x->stack_capacity = XML_STACK_START;
    x->stack = static_cast<xml_stack_entry *>(
        zep_bas_calloc_impl(core, XML_STACK_START * sizeof(xml_stack_entry), "xml_start"));
    x->textbuf = zep_bas_bs_new(core);
    x->collected = zep_bas_us_new(core, nullptr, 0);
    x->encodingname = zep_bas_strdup(core, encoding, "xml_start");
    if (docoptions) x->docoptions = zep_bas_strdup(core, docoptions, "xml_start");
    // No header and no root element: the parent's output already has them.
    if (parent) {
        open_embedded(x, parent);
        // Entered before the document section is written, so that code which looks the record up
        // by document number finds it.
        const int entry = take_entry(p);
        p->xml_structs[entry] = x;
        xml_fill_document_section(p, x, x->docoptions);
        drop.release();
        return 0;
    }
    if (name.get()) {
        x->out = zep_bas_fopen(core, name.get(), "XML ", nullptr, 0, BAS_FILE_WRITE | BAS_FOPEN_BINARY);
        if (!x->out) zep_bas_rethrow(core);
    } else {
        x->out = zep_bas_fopen_membuf(core, MEMBUF_NAME, 4096);
    }

    zep_xml_write(x, "<?xml version=\"1.0\"");
    if (std::strcmp(encoding, "_none") != 0) zep_xml_printf(x, " encoding=\"%s\"", encoding);
    zep_xml_write(x, "?>\n");
    zep_xml_printf(x, "<!-- ZEP %s: the content of a PDF document -->\n", ZEP_VERSION_STRING);
    zep_xml_printf(x, "<ZEP xmlns=\"%s\"\n xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
                      " xsi:schemaLocation=\"%s\n %s\"\n version=\"5.2\">\n",
                   ZEPML_NS, ZEPML_NS, ZEPML_SCHEMA);
    char pdfdate[BAS_PDFDATE_SIZE];
    zep_bas_get_timestr(core, pdfdate, 0);
    char *date = nullptr;
    zep_bas_xmp_convert_date(core, &date, pdfdate, 0);
    bas_mem<char> owned_date{core, date};
    if (core->qhxrun) zep_xml_write(x, "\t<!-- QHX checksum off -->\n");
    // The date makes this line differ between runs; the two optional comments enclose just this
    // element.
    zep_xml_printf(x, "<Creation platform=\"%s\" zepVersion=\"%s\" date=\"%s\" />\n", PLATFORM, ZEP_VERSION_STRING,
                   date ? date : "");
    if (core->qhxrun) zep_xml_write(x, "\t<!-- QHX checksum on -->\n");

    const int entry = take_entry(p);
    p->xml_structs[entry] = x;
    // an error that passes the section's own frame fails the open: the
    // record goes with it
    xml_fill_document_section(p, x, x->docoptions);
    drop.release();
    return 0;
}

// Hands out what was written since the last call and rewinds the buffer. The pointer leads into
// that buffer, so the caller must use or copy the data before anything more is written for this
// document.
const char *zep__get_zepml(ZEP *p, int doc, int *len, const char *optlist) {
    bas_core *core = p->core;
    if (len) *len = 0;
    zep_xml_struct *x = zep_xml_find_xml_struct(p, doc);
    const char *name = zep_bas_file_name(x->out);
    // Output that goes to a file has nothing to fetch and raises an error.
    if (!zep_bas_file_isvirtual(x->out) || !name || std::strcmp(name, MEMBUF_NAME) != 0)
        zep_bas_raise(core, BAS_E_FETCH_BUFFER_CONTENTS);
    bas_owner<bas_resopt, zep_bas_cleanup_optionlist> options{
        core, zep_bas_parse_optionlist(core, optlist ? optlist : "", get_zepml_options, 1)};
    // Writes the literal's own NUL, so the result can be used as a C string. After 100 bytes of
    // output the position is 101 and the reported length 100.
    write_bytes(x, "", 1);
    bas_file *f = x->out;
    const char *data = reinterpret_cast<const char *>(f->data);
    const size_t n = static_cast<size_t>(f->pos - f->data) - 1;
    zep_bas_freset(f, 0);
    // A length beyond the range of int is reported as INT32_MAX.
    if (len) *len = n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(n);
    return data;
}

// Ends the output and frees the record. If the trailer was written this is all; otherwise the
// output is completed with an Exception and the error is passed on.
void zep_close_xml_document(ZEP *p, int doc) {
    bas_core *core = p->core;
    zep_xml_struct *x = zep_xml_find_xml_struct(p, doc);
    // Runs on every way out, also when the error is raised again at the end.
    bas_scope_exit drop{[&] { release_record(p, x); }};
    // Read first, since finishing a failed page may change the current error.
    const int pending = zep_bas_get_errnum(core);
    if (x->failed_page) xml_finalize_document(p, x, 1);
    if (x->trailer_written) return;
    // With no earlier error, the missing trailer itself becomes the error that is written and
    // raised.
    if (pending == 0) zep_bas_set_errmsg(core, ZEP_E_TRAILER_RETRIEVED_BEFORE, nullptr, nullptr, nullptr, nullptr);
    zep_xml_exception(p, x, XML_EXC_END);
    // While the handle is being deleted the error stays in the output alone and is not raised.
    if (!p->deleting) zep_bas_rethrow(core);
}
