// The trailer's resources: the string writer shared by several sections,
// Fonts and Patterns inside Resources.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/bas_errnum.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_raise.h"
#include "core/bas_util.h"
#include "engine/zep_document.h"
#include "engine/zep_image.h"
#include "opath/opx_opath.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpdate.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_resources.h"
#include "zepml/xml_struct.h"

namespace zep_xml_detail {

namespace {

// Nested arrays deeper than this are not followed: an array may hold itself.
constexpr int max_string_depth = 8;

// The "type:" prefix makes the query return the kind of object at the path as a number, which
// callers compare with the OPATH_ constants.
int type_of(imx_opath *ctx, const char *path) {
    return static_cast<int>(zep_imx_opath_getnum(ctx, "type:%s", path));
}

// Works by object type: an array calls this function again for each element with the path extended
// by "[i]", while a name, string or stream is gathered into one text and written under name. Other
// types leave the text empty and give 0. The result is 1 when a value was written; for an array it
// is the result of the last element. Errors raised by the queries pass through to the caller.
int write_string_at(ZEP *p, zep_xml_struct *x, imx_opath *ctx, const char *path, const char *name, unsigned flags,
                    int depth) {
    bas_core *core = x->core;
    const int type = type_of(ctx, path);
    if (type == OPATH_ARRAY) {
        // The outermost call has depth 0, so arrays at depths 0 to 7 are expanded and an array met
        // at depth 8 writes nothing.
        if (depth >= max_string_depth) return 0;
        const double len = zep_imx_opath_getnum(ctx, "length:%s", path);
        // Tells the next level that it sits inside an array. With XML_STR_SKIP_FIRST, [[a b] [c
        // d]] is walked from index 0 outside and from index 1 in each pair, so b and d are
        // written.
        const unsigned inner = flags | XML_STR_NESTED;
        // only nested arrays (the pairs of an option list) lose their first element
        const int first = (flags & XML_STR_SKIP_FIRST) && (flags & XML_STR_NESTED) ? 1 : 0;
        int rc = 0;
        char sub[1024];
        for (int i = first; i < len; ++i) {
            // When the element path cannot be built the loop ends, and what earlier elements wrote
            // stays in the output.
            if (zep_bas_snprintf(core, sub, sizeof sub, "%s[%d]", path, i) < 0) break;
            rc = write_string_at(p, x, ctx, sub, name, inner, depth + 1);
        }
        return rc;
    }
    bas_mem<char> text{core};
    int len = 0;
    if (type == OPATH_NAME || type == OPATH_STRING) {
        // Raw bytes are fetched together with their length, so a zero byte does not end the value.
        // Hex digits need no XML escaping, hence the plain printf. This branch returns before the
        // date and element handling below.
        if (flags & XML_STR_HEX) {
            const char *raw = zep_imx_opath_getstream(ctx, &len, "", "%s", path);
            if (!raw || len <= 0) return 0;
            text.reset(zep_bas_str2hexstr(core, raw, static_cast<size_t>(len), nullptr, 0));
            zep_xml_printf(x, " %s=\"%s\"", name, text.get());
            return 1;
        }
        const char *t = zep_imx_opath_getstr(ctx, "%s", path);
        if (t) text.reset(zep_bas_strdup(core, t, "zep_xml_write_string"));
    } else if (type == OPATH_STREAM) {
        bool oversized = false;
        const char *t = zep_xml_read_stream(ctx, XML_SCRIPT_MAX, &len, &oversized, "convert=unicode", "%s", path);
        // The raise leaves the function, so an oversized stream writes no part of its text.
        if (oversized)
            zep_bas_raise(core, BAS_E_TEXT,
                          zep_bas_errprintf(core, "Text stream '%s' is larger than %lu bytes; left out", path,
                                            static_cast<unsigned long>(XML_SCRIPT_MAX)));
        if (t && len > 0) {
            // The extra byte holds the terminator, because the code below treats the text as a C
            // string. The addition is done in size_t, so it cannot overflow int.
            text.reset(static_cast<char *>(zep_bas_malloc_impl(core, static_cast<size_t>(len) + 1, "zep_xml_write_string")));
            std::memcpy(text.get(), t, static_cast<size_t>(len));
            text.get()[len] = 0;
        }
    }
    // An empty text counts as absent, so no empty attribute or element is written. Types without a
    // branch above end here too.
    if (!text.get() || !*text.get()) return 0;
    if (flags & XML_STR_DATE) {
        // The converted date replaces the original text, and text takes over the buffer. If
        // conversion fails, the value is dropped instead of being written in its unconverted form.
        char *date = nullptr;
        if (!zep_bas_xmp_convert_date(core, &date, text.get(), 0)) {
            zep_bas_free(core, date);
            return 0;
        }
        text.reset(date);
    }
    // The element form stands on its own indented line. The attribute form begins with a space and
    // needs the start tag of the current level to be still open.
    if (flags & XML_STR_ELEMENT) {
        zep_xml_printf(x, "%s<%s>", x->indent, name);
        zep_xml_write_valid(x, text.get());
        zep_xml_printf(x, "</%s>\n", name);
    } else {
        zep_xml_printf(x, " %s=\"", name);
        zep_xml_write_valid(x, text.get());
        zep_xml_write(x, "\"");
    }
    return 1;
}

// A font or colour-space text that must be there: 8606 when it is not, or
// the error the query recorded.
const char *required_text(bas_core *core, const char *text) {
    // An error number already recorded takes precedence over the generic one, so the caller must
    // clear old errors before its query or a stale one is rethrown here. Neither call returns,
    // which is why no value follows them.
    if (text) return text;
    if (zep_bas_get_errnum(core) != 0) zep_bas_rethrow(core);
    zep_bas_raise(core, ZEP_E_RESOURCE_PDF_DOCUMENT);
}

}  // namespace

}  // namespace zep_xml_detail

using namespace zep_xml_detail;

// Joins path and key and starts the recursion at depth 0. Path "a[0]" with key "b" queries
// "a[0]/b"; a null or empty key queries path itself. Returns 0 if the joined path cannot be built.
int zep_xml_write_string(ZEP *p, zep_xml_struct *x, const char *path, const char *key, const char *name,
                         unsigned flags) {
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    char full[1024];
    if (zep_bas_snprintf(x->core, full, sizeof full, key && *key ? "%s/%s" : "%s", path, key) < 0) return 0;
    // The nested flag is internal to the recursion. Clearing it keeps a caller's flags from making
    // the outermost array lose its first element.
    return write_string_at(p, x, ctx, full, name, flags & ~XML_STR_NESTED, 0);
}

namespace zep_xml_detail {

// Returns the number of entries, or 0 when the caller has nothing to write. If the query fails,
// the whole section, holding just the exception, is written here, so a caller that gets 0 must
// return without opening the section again.
int section_count(ZEP *p, zep_xml_struct *x, const char *collection, int code) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    double n = 0;
    if (zep_bas_try(core, [&] { n = zep_imx_opath_getnum(ctx, "length:%s", collection); })) {
        zep_xml_start_level(x, code, 1);
        zep_xml_exception(p, x, XML_EXC_SECTION);
        zep_bas_init_errnum(core);
        zep_xml_stop_level(p, x);
        return 0;
    }
    // Written as a negation so that NaN is also treated as an empty collection.
    if (!(n >= 1)) return 0;
    // The limit is applied before the cast, since converting a double outside the range of int is
    // undefined.
    return n > 1e9 ? 1000000000 : static_cast<int>(n);
}

}  // namespace zep_xml_detail

// Each font runs in its own try, so a failing font is replaced by a placeholder and the loop goes
// on. Name, type, flags and metadata are collected before the Font level is opened; the metrics
// are queried while it is open, so a failure there leaves a level to unwind.
void xml_fill_font_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const int count = section_count(p, x, "fonts", XML_Fonts);
    if (count == 0) return;
    const bool qhx = core->qhxrun != 0;
    zep_xml_start_level(x, XML_Fonts, 1);
    for (int i = 0; i < count; ++i) {
        bas_mem<char> name{core}, type{core}, full{core};
        int embedded = 0, vertical = 0;
        bas_mem<char> meta{core};
        int metalen = 0;
        bool meta_oversized = false;
        // Remembered so that the handler knows how many levels the failed font left open.
        const int depth = x->depth;
        if (zep_bas_try(core, [&] {
                // required_text looks at the recorded error number, so one left from earlier work
                // must not be taken for a failure of this font.
                zep_bas_init_errnum(core);
                // The copies keep these texts independent of the queries that follow before they
                // are written.
                name.reset(zep_bas_strdup(core, required_text(core, zep_imx_opath_getstr(ctx, "fonts[%d]/name", i)),
                                          "xml_fill_font_section"));
                type.reset(zep_bas_strdup(core, required_text(core, zep_imx_opath_getstr(ctx, "fonts[%d]/type", i)),
                                          "xml_fill_font_section"));
                if (const char *f = zep_imx_opath_getstr(ctx, "fonts[%d]/fullname", i))
                    full.reset(zep_bas_strdup(core, f, "xml_fill_font_section"));
                embedded = zep_imx_opath_getnum(ctx, "fonts[%d]/embedded", i) != 0;
                vertical = zep_imx_opath_getnum(ctx, "fonts[%d]/vertical", i) != 0;
                // The type is checked first, so a font whose Metadata is missing or is not a
                // stream goes without it and raises no error.
                if ((x->elements & XML_EL_METADATA) &&
                    static_cast<int>(zep_imx_opath_getnum(ctx, "type:fonts[%d]/Metadata", i)) == OPATH_STREAM) {
                    const char *m = zep_xml_read_stream(ctx, BAS_XMP_MAX_PACKET, &metalen, &meta_oversized, "",
                                                        "fonts[%d]/Metadata", i);
                    if (m && metalen > 0) {
                        // No terminator is added, because the packet is passed on with its length.
                        meta.reset(static_cast<char *>(zep_bas_malloc_impl(core, static_cast<size_t>(metalen),
                                                                      "xml_fill_font_section")));
                        std::memcpy(meta.get(), m, static_cast<size_t>(metalen));
                    }
                }
                zep_xml_start_level(x, XML_Font, 0);
                zep_xml_printf(x, " id=\"F%d\" name=\"", i);
                zep_xml_write_valid(x, name.get());
                zep_xml_write(x, "\"");
                // The full name is written just when it differs from the name, to avoid repeating
                // the same text.
                if (full.get() && std::strcmp(full.get(), name.get()) != 0) {
                    zep_xml_write(x, " fullname=\"");
                    zep_xml_write_valid(x, full.get());
                    zep_xml_write(x, "\"");
                }
                zep_xml_write(x, " type=\"");
                zep_xml_write_valid(x, type.get());
                zep_xml_printf(x, "\" embedded=\"%s\"", embedded ? "true" : "false");
                static const char *const metrics[] = {"ascender", "capheight", "italicangle",
                                                      "descender", "weight",    "xheight"};
                for (const char *m : metrics) {
                    const double v = zep_xml_number(x, zep_imx_opath_getnum(ctx, "fonts[%d]/%s", i, m));
                    // The qhxrun setting picks one decimal instead of two: 0.127 comes out as 0.1
                    // or as 0.13.
                    zep_xml_printf(x, qhx ? " %s=\"%.1f\"" : " %s=\"%.2f\"", m, v);
                }
                if (vertical) zep_xml_write(x, " vertical=\"true\"");
                if (meta.get() || meta_oversized) {
                    // The start tag has to be completed before child content can follow. A font
                    // with metadata therefore ends with zep_xml_stop_level, and one without ends
                    // as an empty element.
                    zep_xml_finalize_current_level_attr(x);
                    if (meta_oversized)
                        zep_xml_save_XMP_oversized(p, x);
                    else
                        zep_xml_save_XMP(p, x, meta.get(), static_cast<size_t>(metalen));
                    zep_xml_stop_level(p, x);
                } else {
                    zep_xml_stop_empty_level(x);
                }
            })) {
            // a Font begun before the failure is closed first
            while (x->depth > depth) {
                // A level whose start tag is still open must have it completed before the level
                // can be closed.
                if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
                zep_xml_stop_level(p, x);
            }
            zep_xml_start_level(x, XML_Font, 0);
            zep_xml_printf(x, " id=\"F%d\" name=\"(unknown)\" type=\"(unknown)\" embedded=\"false\"", i);
            // The exception is written while the error is still recorded; clearing it afterwards
            // lets the next font start clean.
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}

// Unlike a font, the Pattern level is opened outside the try, so the handler finds it open, writes
// the exception into it and closes it.
void xml_fill_pattern_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const int count = section_count(p, x, "patterns", XML_Patterns);
    if (count == 0) return;
    // Index 0 is a filler: the PDF values start at 1 and index these tables directly.
    static const char *const patterntype[] = {"", "tiling", "shading"};
    static const char *const painttype[] = {"", "colored", "uncolored"};
    static const char *const tilingtype[] = {"", "constantspacing", "nodistortion", "fastertiling"};
    zep_xml_start_level(x, XML_Patterns, 1);
    for (int i = 0; i < count; ++i) {
        zep_xml_start_level(x, XML_Pattern, 0);
        if (zep_bas_try(core, [&] {
                zep_xml_printf(x, " id=\"P%d\"", i);
                // Writes an attribute if the key holds a number equal to one of 1 to max.
                // PaintType 2 gives painttype="uncolored", while 7 or 1.5 writes nothing. max must
                // not exceed the last index of words.
                auto word = [&](const char *key, const char *attr, const char *const *words, int max) {
                    // A key that is absent or not a number is left out, as TilingType is for a
                    // shading pattern.
                    if (static_cast<int>(zep_imx_opath_getnum(ctx, "type:patterns[%d]/%s", i, key)) != OPATH_NUMBER)
                        return;
                    const double v = zep_imx_opath_getnum(ctx, "patterns[%d]/%s", i, key);
                    for (int k = 1; k <= max; ++k)
                        if (v == k) zep_xml_printf(x, " %s=\"%s\"", attr, words[k]);
                };
                word("PatternType", "patterntype", patterntype, 2);
                word("PaintType", "painttype", painttype, 2);
                word("TilingType", "tilingtype", tilingtype, 3);
                zep_xml_stop_empty_level(x);
            })) {
            zep_xml_exception(p, x, XML_EXC_INNER);
            zep_bas_init_errnum(core);
            zep_xml_stop_level(p, x);
        }
    }
    zep_xml_stop_level(p, x);
}


namespace zep_xml_detail {

// Length of the source name without its last four bytes (".pdf"), backed
// off to the start of a UTF-8 character; a name shorter than four bytes is
// kept whole.
size_t source_stem_length(const char *name) {
    const size_t len = std::strlen(name);
    if (len < 4) return len;
    // "report.pdf" has 10 bytes and is cut at 6, giving "report". The ending itself is not
    // compared. If the cut lands on a continuation byte (10xxxxxx), it moves back to the lead
    // byte, so the whole character is dropped and the stem stays valid UTF-8.
    size_t cut = len - 4;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

namespace {

// Maps the format code from zep__write_image_file to an extension with its dot. Code -1 gives
// null, which the caller must handle; an unlisted code is an assertion failure, so a new format
// needs a case here.
const char *format_extension(bas_core *core, int format) {
    switch (format) {
    case 10: return ".tif";
    case 20: return ".jpg";
    case 31: return ".jp2";
    case 32: return ".jpf";
    case 33: return ".j2k";
    case 50: return ".jbig2";
    case -1: return nullptr;
    default: zep_bas_assert_failed(core, "zep_xml", 1260);
    }
}

// Stands in for an image whose data could not be read, with 1 by 1 dimensions in place of the real
// ones. Levels left open by a failed image must be closed before the call.
void image_placeholder(ZEP *p, zep_xml_struct *x, int id) {
    zep_xml_start_level(x, XML_Image, 0);
    zep_xml_printf(x, " id=\"I%d\" width=\"1\" height=\"1\" bitsPerComponent=\"1\"", id);
    zep_xml_exception(p, x, XML_EXC_INNER);
    zep_bas_init_errnum(x->core);
    zep_xml_stop_level(p, x);
}

// Limits the value before the cast, so 3e9 becomes 2000000000 instead of an undefined conversion.
int int_of(double v) { return v > 2e9 ? 2000000000 : v < -2e9 ? -2000000000 : static_cast<int>(v); }

}  // namespace

}  // namespace zep_xml_detail

// Works in two passes: the first extends the list of document images with their masks, the second
// writes one Image per distinct id. Each image has its own try, so one failure costs that image
// alone.
void xml_fill_image_section(ZEP *p, zep_xml_struct *x) {
    bas_core *core = x->core;
    if (x->ndocimages == 0) return;
    imx_opath *ctx = zep_doc_opath(p, x->doc);
    const size_t n0 = x->ndocimages;
    // the ids and their masks; the list is sorted and holds each id once
    bas_mem<int> ids{core, static_cast<int *>(zep_bas_malloc_impl(
                               core, zep_bas_size_mul(core, n0 * 2, sizeof(int), "xml_fill_image_section"),
                               "xml_fill_image_section"))};
    // The append and the sort work on a copy, leaving x->docimages as it was. Each image adds at
    // most one mask, so twice the original count is enough room.
    std::memcpy(ids.get(), x->docimages, n0 * sizeof(int));
    size_t n = n0;
    int failed_id = -1;
    if (zep_bas_try(core, [&] {
            // The bound is n0, not the growing n, so the masks of appended masks are not looked
            // up.
            for (size_t i = 0; i < n0; ++i) {
                // Kept outside the lambda so that the handler can name the image whose query
                // failed.
                failed_id = ids.get()[i];
                const double m = zep_imx_opath_getnum(ctx, "images[%d]/maskid", ids.get()[i]);
                // A negative value means there is no mask, and the upper limit keeps the cast
                // within int.
                if (m >= 0 && m < 2e9) ids.get()[n++] = static_cast<int>(m);
            }
        }))
        image_placeholder(p, x, failed_id);
    // Sorting puts equal ids next to each other for the duplicate check below. Images 3 and 5
    // sharing mask 7 give 3, 5, 7, 7, and the second 7 is skipped.
    std::sort(ids.get(), ids.get() + n);
    // the source name without directories
    bas_mem<char> stem{core};
    {
        const char *src = zep_get_source_filename(p, x);
        if (!src) src = "unknown";
        const char *base = std::strrchr(src, '/');
        base = base ? base + 1 : src;
        const size_t len = source_stem_length(base);
        stem.reset(static_cast<char *>(zep_bas_malloc_impl(core, len + 1, "xml_fill_image_section")));
        std::memcpy(stem.get(), base, len);
        stem.get()[len] = 0;
    }
    zep_xml_start_level(x, XML_Images, 1);
    for (size_t k = 0; k < n; ++k) {
        const int id = ids.get()[k];
        if (k > 0 && id == ids.get()[k - 1]) continue;
        const int depth = x->depth;
        if (zep_bas_try(core, [&] {
                const double mergetype = zep_imx_opath_getnum(ctx, "images[%d]/mergetype", id);
                const int format = zep__write_image_file(p, x->doc, id, "typeonly");
                // Drops an error number left by the format query, so that an image without a known
                // format is still written, as "unknown".
                zep_bas_init_errnum(core);
                const char *ext = format_extension(core, format);
                const int height = int_of(zep_imx_opath_getnum(ctx, "images[%d]/Height", id));
                const int width = int_of(zep_imx_opath_getnum(ctx, "images[%d]/Width", id));
                const int csid = int_of(zep_imx_opath_getnum(ctx, "images[%d]/colorspaceid", id));
                const int bpc = int_of(zep_imx_opath_getnum(ctx, "images[%d]/bpc", id));
                int metalen = 0;
                bool oversized = false;
                const char *meta = (x->elements & XML_EL_METADATA)
                                       ? zep_get_image_metadata(p, x->doc, id, &metalen, BAS_XMP_MAX_PACKET, &oversized)
                                       : nullptr;
                // The metadata is copied because more queries run before it is written.
                bas_mem<char> metacopy{core};
                if (meta && metalen > 0) {
                    metacopy.reset(static_cast<char *>(
                        zep_bas_malloc_impl(core, static_cast<size_t>(metalen), "xml_fill_image_section")));
                    std::memcpy(metacopy.get(), meta, static_cast<size_t>(metalen));
                }
                zep_xml_start_level(x, XML_Image, 0);
                zep_xml_printf(x, " id=\"I%d\" filename=\"", id);
                zep_xml_write_valid(x, stem.get());
                // Stem "report", id 3 and format 20 give filename="report_I3.jpg" and
                // extractedAs=".jpg". Without an extension they are "report_I3" and "unknown".
                zep_xml_printf(x, "_I%d%s\" extractedAs=\"%s\"", id, ext ? ext : "", ext ? ext : "unknown");
                zep_xml_printf(x, " width=\"%d\" height=\"%d\"", width, height);
                // A negative id means there is no colour space to refer to, so the attribute is
                // left out.
                if (csid >= 0) zep_xml_printf(x, " colorspace=\"CS%d\"", csid);
                zep_xml_printf(x, " bitsPerComponent=\"%d\"", bpc);
                const double mask = zep_imx_opath_getnum(ctx, "images[%d]/maskid", id);
                // The first pass puts mask ids into the list as well, so that this reference can
                // lead to an Image of its own.
                if (mask != -1) zep_xml_printf(x, " maskid=\"I%d\"", int_of(mask));
                // The type query comes first, so the value is read just when the entry exists.
                if (zep_imx_opath_getnum(ctx, "type:images[%d]/stencilmask", id) != 0 &&
                    zep_imx_opath_getnum(ctx, "images[%d]/stencilmask", id) != 0)
                    zep_xml_write(x, " stencilmask=\"true\"");
                if (mergetype == 1) zep_xml_write(x, " mergetype=\"artificial\"");
                if (metacopy.get() || oversized) {
                    zep_xml_finalize_current_level_attr(x);
                    if (oversized)
                        zep_xml_save_XMP_oversized(p, x);
                    else
                        zep_xml_save_XMP(p, x, metacopy.get(), static_cast<size_t>(metalen));
                    zep_xml_stop_level(p, x);
                } else {
                    zep_xml_stop_empty_level(x);
                }
            })) {
            // The mask queries run with the Image already open, so a failure can leave levels
            // behind. They are closed back to the recorded depth, which puts the placeholder
            // beside the failed image and not inside it.
            while (x->depth > depth) {
                if (x->attr_pending) zep_xml_finalize_current_level_attr(x);
                zep_xml_stop_level(p, x);
            }
            image_placeholder(p, x, id);
        }
    }
    zep_xml_stop_level(p, x);
}

// Each section opens and closes its own level, so the order of these calls is the order of the
// sections in the output. Fonts, images and patterns write nothing when they have no entries.
void xml_hook_resources(ZEP *p, zep_xml_struct *x) {
    xml_fill_font_section(p, x);
    xml_fill_image_section(p, x);
    zep_xml_fill_colorspace_section(p, x);
    xml_fill_pattern_section(p, x);
}
