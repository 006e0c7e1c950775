// The Document element: the document's properties, Encryption, XFA,
// DocInfo, Metadata and Options, written right after the header; it stays
// open while the pages are written.
#include <climits>
#include <cmath>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_convfront.h"
#include "core/bas_owner.h"
#include "core/bas_strutil.h"
#include "engine/zep_document.h"
#include "opath/opx_opath.h"
#include "pdfsupport/bas_xmlesc.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpdate.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_struct.h"

namespace {

// Writes the start of the Document element and then its child sections in a fixed order. The
// properties are first read into a local structure under a guard, so that a failure there still
// gives a Document element, filled with whatever was read, and an Exception. Most child sections
// then run in a guard of their own that restores the element depth, while the attributes,
// Encryption, XFA and Options share the outer one. DocInfo entries are collected and sorted in a
// vector before the first of them is written.
const char *const standard_keys[] = {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "Trapped",
                                     "GTS_PDFXVersion", "GTS_PDFXConformance", "GTS_PPMLVDXVersion",
                                     "GTS_PPMLVDXConformance", "ISO_PDFEVersion"};
// Each name serves twice: as the last step of a path below encrypt and as the attribute written.
const char *const permission_keys[] = {"noprint",    "nomodify",     "nocopy",       "noannots",     "noassemble",
                                       "noforms",    "noaccessible", "nohiresprint", "plainmetadata"};

// The order counts: kind >= di_custom picks out the two kinds whose key becomes an attribute value
// instead of an element name.
enum docinfo_kind { di_standard = 0, di_date = 1, di_custom = 2, di_binary = 3 };

// One DocInfo entry to write; order breaks ties between equal sort keys,
// so that the first of two equal keys in the file is the one written.
struct docinfo_rec {
    char *sortkey;
    char *key;
    char *value;
    int kind;
    int order;
};

// Frees nothing, since it gets no bas_core to free with; docinfo_free releases the strings of the
// records instead.
void docinfo_reclaim(void *item) { (void)item; }

int docinfo_compare(const void *a, const void *b) {
    const auto *x = static_cast<const docinfo_rec *>(a);
    const auto *y = static_cast<const docinfo_rec *>(b);
    const int c = std::strcmp(x->sortkey, y->sortkey);
    // The difference of two comparisons gives -1, 0 or 1 and cannot overflow: order 2 against 5
    // gives 0 - 1 = -1.
    return c ? c : (x->order > y->order) - (x->order < y->order);
}

const bas_ced docinfo_ced = {sizeof(docinfo_rec), docinfo_reclaim, nullptr, docinfo_compare};

// Bound to the vector through bas_owner in write_docinfo. The strings have to go first, because
// the records pointing to them live in the vector.
void docinfo_free(bas_core *core, bas_vtr *v) {
    for (int i = 0; i < zep_bas_vtr_size(v); ++i) {
        docinfo_rec &r = zep_bas_vtr_at(v, docinfo_rec, i);
        zep_bas_free(core, r.sortkey);
        zep_bas_free(core, r.key);
        zep_bas_free(core, r.value);
    }
    zep_bas_vtr_delete(v);
}

// The match is exact and respects case, so "Title" becomes an element of that name while "title"
// ends up as a Custom entry.
bool is_standard_key(const char *key) {
    for (const char *k : standard_keys)
        if (std::strcmp(key, k) == 0) return true;
    return false;
}

// A document count in an int attribute: saturated, never undefined.
int saturate_int(double v) {
    // NaN is the one value unequal to itself; it becomes 0, as do negative numbers. 2.9 gives 2
    // and 3e9 gives INT_MAX.
    if (!(v == v) || v <= 0) return 0;
    return v >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(v);
}

long long saturate_ll(double v) {
    if (!(v == v) || v <= 0) return 0;
    // LLONG_MAX has no exact double and would round up to 2^63, so the limit lies a little lower,
    // at 9.2e18, which keeps the cast in range.
    return v >= 9.2e18 ? LLONG_MAX : static_cast<long long>(v);
}

// Escapes a held text; the escape frees the old block when it makes a new one.
void escape_owned(bas_core *core, bas_mem<char> &text) {
    char *t = text.get();
    zep_bas_xml_escape_value(core, &t, 0);
    if (t != text.get()) {
        // The escape has already freed the old block, so the holder must let go of it first; reset
        // alone would free it a second time.
        text.release();
        text.reset(t);
    }
}

// The document's properties; the texts are copies, since a getter's text
// lives only until the next query.
struct doc_props {
    explicit doc_props(bas_core *c) : filename{c}, pdfversion{c}, conf{bas_mem<char>{c}, bas_mem<char>{c}, bas_mem<char>{c}, bas_mem<char>{c}, bas_mem<char>{c}, bas_mem<char>{c}} {}
    bas_mem<char> filename;
    int pagecount = 0;
    long long filesize = 0;
    bas_mem<char> pdfversion;
    // Points to a string literal and is therefore not held or freed like the other texts.
    const char *linearized = "false";
    int revisions = 0;
    int usagerights = 0;
    // Indexed like names in xml_fill_document_section, which is not the order in which the
    // attributes are written.
    bas_mem<char> conf[6];  // pdfa pdfe pdfx pdfvt pdfua pdfvcr
    int tagged = 0;
    static const char *text(const bas_mem<char> &m, const char *dflt) { return m.get() ? m.get() : dflt; }
};

// A null text leaves the holder empty, so that doc_props::text later supplies the default; an
// empty text is copied and counts as a value.
void copy_text(bas_core *core, bas_mem<char> &to, const char *text) {
    if (text) to.reset(zep_bas_strdup(core, text, "xml_fill_document_section"));
}

// Works in two passes: the first turns each usable string entry of /Info into a record with its
// own copies of key and value, the second sorts the records and writes them. Keys that are neither
// dates nor standard become Custom, or CustomBinary with hexadecimal content when their bytes are
// no valid PDF text string.
void write_docinfo(ZEP *p, zep_xml_struct *x, imx_opath *ctx) {
    bas_core *core = x->core;
    bas_vtr *refs_v = zep_bas_vtr_new(core, &opath_dictref_ced, nullptr, nullptr);
    bas_scope_exit refs_release{[&] { zep_imx_opath_getref_dict_release(ctx, refs_v); }};
    // A missing or empty dictionary writes nothing at all, whereas one whose entries are all
    // skipped below still gets a DocInfo element without content.
    if (!zep_imx_opath_vgetref_dict(ctx, refs_v, 0, "/Info") || zep_bas_vtr_size(refs_v) == 0) return;
    bas_owner<bas_vtr, docinfo_free> recs{core, zep_bas_vtr_new(core, &docinfo_ced, nullptr, nullptr)};
    const int n = zep_bas_vtr_size(refs_v);
    for (int i = 0; i < n; ++i) {
        const opath_dictref &e = zep_bas_vtr_at(refs_v, opath_dictref, i);
        if (e.type != OPATH_STRING || !e.key) continue;
        int kind;
        bas_mem<char> value{core};
        if (std::strcmp(e.key, "CreationDate") == 0 || std::strcmp(e.key, "ModDate") == 0) {
            kind = di_date;
        } else if (is_standard_key(e.key)) {
            kind = di_standard;
        } else {
            int len = 0;
            // Addressed by position, not by key, to get at the raw bytes for the validity test.
            const char *raw = zep_imx_opath_getstream(ctx, &len, "", "/Info[%d]", i);
            kind = raw && len > 0 && !zep_bas_is_valid_pdftextstring(core, raw, len) ? di_binary : di_custom;
            if (kind == di_binary) value.reset(zep_bas_str2hexstr(core, raw, static_cast<size_t>(len), nullptr, 0));
            if (!raw || len <= 0) continue;
        }
        if (kind != di_binary) {
            // read where it stands, under its path: restricted mode judges the path
            const char *text = zep_imx_opath_get_locked_str(ctx, &e.location, "/Info/%q", e.key);
            // Entries without text are left out instead of being written as empty elements.
            if (!text || !*text) continue;
            if (kind == di_date) {
                char *date = nullptr;
                // a text that needs no conversion (already an XMP date) is dropped
                if (!zep_bas_xmp_convert_date(core, &date, text, 0)) {
                    zep_bas_free(core, date);
                    continue;
                }
                value.reset(date);
            } else {
                value.reset(zep_bas_strdup(core, text, "xml_fill_document_section"));
            }
        }
        // dates and hexadecimal need nothing; escaping them changes nothing
        escape_owned(core, value);
        bas_mem<char> key{core, zep_bas_strdup(core, e.key, "xml_fill_document_section")};
        // Standard and date keys matched fixed names and can serve as element names unchanged;
        // other keys come from the file and go into a quoted attribute.
        if (kind >= di_custom) escape_owned(core, key);
        // strcmp compares unsigned bytes, so the leading 0xFF puts these behind the standard and
        // date keys, and "custom" sorts before the longer "custombinary". The result is, for
        // example, CreationDate, Title, then the custom entries in file order, then the binary
        // ones.
        const char *sort = kind == di_custom ? "\xFF" "custom" : kind == di_binary ? "\xFF" "custombinary" : e.key;
        bas_mem<char> sortkey{core, zep_bas_strdup(core, sort, "xml_fill_document_section")};
        // The slot is made while the three holders still own their strings, so they would free
        // them if the push raised an error. The releases below then pass ownership to the record
        // with no other call in between.
        docinfo_rec &r = *static_cast<docinfo_rec *>(zep_bas_detail::vtr_push(recs.get()));
        r = docinfo_rec{sortkey.release(), key.release(), value.release(), kind, i};
    }
    // started once all is read: a refused entry leaves no DocInfo half written
    zep_xml_start_level(x, XML_DocInfo, 1);
    zep_bas_vtr_sort(recs.get());
    const char *last = nullptr;
    for (int i = 0; i < zep_bas_vtr_size(recs.get()); ++i) {
        const docinfo_rec &r = zep_bas_vtr_at(recs.get(), docinfo_rec, i);
        // With Title at positions 2 and 5, sorting puts 2 first; it is written and 5 is skipped
        // here. The pointer in last stays good because the vector no longer changes.
        if (last && std::strcmp(last, r.key) == 0) continue;
        last = r.key;
        if (r.kind == di_binary)
            zep_xml_printf(x, "%s<CustomBinary key=\"%s\">%s</CustomBinary>\n", x->indent, r.key, r.value);
        else if (r.kind == di_custom)
            zep_xml_printf(x, "%s<Custom key=\"%s\">%s</Custom>\n", x->indent, r.key, r.value);
        else
            zep_xml_printf(x, "%s<%s>%s</%s>\n", x->indent, r.key, r.value, r.key);
    }
    zep_xml_stop_level(p, x);
}

void write_encryption(zep_xml_struct *x, imx_opath *ctx) {
    // Algorithm 0 stands for an unencrypted document and gives no Encryption element.
    if (zep_imx_opath_getnum(ctx, "encrypt/algorithm") == 0) return;
    zep_xml_start_level(x, XML_Encryption, 0);
    // The algorithm is raised by one before saturating and lowered again afterwards, so that -1
    // survives: -1 becomes 0, stays 0 and returns to -1, while 4 goes through 5 back to 4.
    zep_xml_printf(x, " algorithm=\"%d\" masterpassword=\"%d\" userpassword=\"%d\" attachmentpassword=\"%d\"",
                   saturate_int(zep_imx_opath_getnum(ctx, "encrypt/algorithm") + 1) - 1,
                   static_cast<int>(zep_imx_opath_getnum(ctx, "encrypt/master")),
                   static_cast<int>(zep_imx_opath_getnum(ctx, "encrypt/user")),
                   static_cast<int>(zep_imx_opath_getnum(ctx, "encrypt/attachment")));
    zep_xml_write(x, " description=\"");
    zep_xml_write_valid(x, zep_imx_opath_getstr(ctx, "encrypt/description"));
    zep_xml_printf(x, "\" keylength=\"%d\"", saturate_int(zep_imx_opath_getnum(ctx, "encrypt/length")));
    // Just the restrictions that are set get an attribute; one that is absent from the output does
    // not apply.
    for (const char *key : permission_keys)
        if (zep_imx_opath_getnum(ctx, "encrypt/%s", key) == 1 && zep_imx_opath_getstr(ctx, "encrypt/%s", key))
            zep_xml_printf(x, " %s=\"true\"", key);
    zep_xml_stop_empty_level(x);
}

// One part of the Document element. A part that fails (a path that
// restricted mode refuses, a damaged object) closes what it opened and
// leaves its Exception in Document; the parts after it are still written.
template <class Body>
void document_part(ZEP *p, zep_xml_struct *x, Body &&body) {
    // Whatever lies deeper than this after a failure was opened by the body and is still open.
    const int depth = x->depth;
    if (!zep_bas_try(x->core, body)) return;
    while (x->depth > depth) {
        // A start tag still waiting for attributes has to be ended before its end tag can follow.
        if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
        zep_xml_stop_level(p, x);
    }
    // Written after the loop, so that the Exception lands on the level where the part began and
    // not inside a half written element.
    zep_xml_exception(p, x, XML_EXC_INNER);
    // The error is now reported in the output; clearing it lets the next part start without it.
    zep_bas_init_errnum(x->core);
}

void write_options(zep_xml_struct *x, const char *options) {
    const bool qhx = x->core->qhxrun != 0;
    // The marker comments depend on qhxrun alone and appear even when the Options element itself
    // is not selected.
    if (qhx) zep_xml_write(x, "\t<!-- QHX checksum off -->\n");
    if (x->elements & XML_EL_OPTIONS) {
        zep_xml_printf(x, "%s<Options>", x->indent);
        zep_xml_write_valid(x, options);
        zep_xml_write(x, "</Options>\n");
    }
    if (qhx) zep_xml_write(x, "\t<!-- QHX checksum on -->\n");
}

}  // namespace

void zep_xml_write_options(zep_xml_struct *x, const char *options) {
    // Null or empty options write nothing, not even the marker comments.
    if (options && *options) write_options(x, options);
}

void xml_fill_document_section(ZEP *p, zep_xml_struct *x, const char *docoptions) {
    bas_core *core = x->core;
    doc_props d{core};
    imx_opath *ctx = nullptr;
    static const char *const names[] = {"pdfa", "pdfe", "pdfx", "pdfvt", "pdfua", "pdfvcr"};
    // An error ends the reading at that point: fields already read keep their values and the rest
    // keep their initial ones. If the page count fails, for instance, filename and filesize are
    // real while pageCount is 0.
    const bool failed = zep_bas_try(core, [&] {
        ctx = zep_doc_opath(p, x->doc);
        copy_text(core, d.filename, zep_get_source_filename(p, x));
        d.filesize = saturate_ll(zep_imx_opath_getnum(ctx, "filesize"));
        d.pagecount = saturate_int(zep_imx_opath_getnum(ctx, "/Root/Pages/Count"));
        copy_text(core, d.pdfversion, zep_imx_opath_getstr(ctx, "pdfversionstring"));
        d.linearized = zep_imx_opath_getnum(ctx, "linearized") != 0 ? "true" : "false";
        d.revisions = saturate_int(zep_imx_opath_getnum(ctx, "revisions"));
        d.usagerights = zep_imx_opath_getnum(ctx, "usagerights") != 0;
        for (int i = 0; i < 6; ++i) copy_text(core, d.conf[i], zep_imx_opath_getstr(ctx, "%s", names[i]));
        d.tagged = zep_imx_opath_getnum(ctx, "tagged") != 0;
    });
    // Shared by the failed and the normal path. It leaves the start tag open, so the caller can
    // add attributes and must finalize it.
    auto attributes = [&](bool complete) {
        zep_xml_start_level(x, XML_Document, 0);
        zep_xml_write(x, " filename=\"");
        zep_xml_write_valid(x, doc_props::text(d.filename, "unknown"));
        zep_xml_printf(x, "\" pageCount=\"%d\" filesize=\"%lld\" linearized=\"%s\" pdfVersion=\"", d.pagecount,
                       d.filesize, complete ? d.linearized : "false");
        zep_xml_write_valid(x, doc_props::text(d.pdfversion, "3"));
        zep_xml_write(x, "\"");
        if (d.usagerights) zep_xml_write(x, " usagerights=\"true\"");
        if (d.revisions) zep_xml_printf(x, " revisions=\"%d\"", d.revisions);
    };
    // No section is tried here, since they read through ctx, which may still be null.
    if (failed) {
        attributes(false);
        zep_xml_finalize_current_level_attr(x);
        zep_xml_exception(p, x, XML_EXC_SECTION);
        zep_bas_init_errnum(core);
        return;
    }
    if (zep_bas_try(core, [&] {
            attributes(true);
            static const int order[] = {0, 2, 1, 3, 4, 5};  // pdfa pdfx pdfe pdfvt pdfua pdfvcr
            for (int i : order) {
                const char *v = doc_props::text(d.conf[i], "none");
                if (std::strcmp(v, "none") == 0) continue;
                zep_xml_printf(x, " %s=\"", names[i]);
                zep_xml_write_valid(x, v);
                zep_xml_write(x, "\"");
            }
            if (d.tagged) zep_xml_write(x, " tagged=\"true\"");
            // Called while the start tag is still open, and so before any child element is
            // written.
            xml_hook_document_destinations(p, x);
            zep_xml_finalize_current_level_attr(x);
            write_encryption(x, ctx);
            if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/AcroForm/XFA")) == OPATH_ARRAY) {
                const int t = static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/NeedsRendering"));
                // The type is checked before the value: a missing or non-boolean NeedsRendering
                // counts as false and gives the static entry, while true writes no XFA element.
                if (t != OPATH_BOOLEAN || zep_imx_opath_getnum(ctx, "/Root/NeedsRendering") == 0)
                    zep_xml_printf(x, "%s<XFA type=\"static\"/>\n", x->indent);
            }
            if (x->elements & XML_EL_FIELDS) document_part(p, x, [&] { xml_hook_signature_fields(p, x); });
            if (x->elements & XML_EL_DOCINFO) document_part(p, x, [&] { write_docinfo(p, x, ctx); });
            if (x->elements & XML_EL_METADATA)
                document_part(p, x, [&] {
                    // A missing Metadata entry or one of another type is no error; the return
                    // leaves just this part.
                    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:/Root/Metadata")) != OPATH_STREAM) return;
                    int len = 0;
                    bool oversized = false;
                    const char *data =
                        zep_xml_read_stream(ctx, BAS_XMP_MAX_PACKET, &len, &oversized, "", "/Root/Metadata");
                    // Tested ahead of the data, so a packet over BAS_XMP_MAX_PACKET takes this
                    // branch whatever was returned for it.
                    if (oversized)
                        zep_xml_save_XMP_oversized(p, x);
                    else if (data && len > 0)
                        zep_xml_save_XMP(p, x, data, static_cast<size_t>(len));
                });
            // Unlike its neighbours, this part and the document actions are not tied to a flag in
            // x->elements here.
            document_part(p, x, [&] { xml_hook_output_intents(p, x, "/Root"); });
            zep_xml_write_options(x, docoptions);
            document_part(p, x, [&] { xml_hook_document_actions(p, x); });
            if (x->elements & XML_EL_BOOKMARKS) document_part(p, x, [&] { xml_hook_bookmarks(p, x); });
        })) {
        // Document itself may not have been started
        if (zep_xml_get_current_level_type(x) == 0) zep_xml_start_level(x, XML_Document, 1);
        zep_xml_exception(p, x, XML_EXC_SECTION);
        zep_bas_init_errnum(core);
    }
}
