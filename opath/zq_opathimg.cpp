// Image resources: records, the image parser with its JPEG 2000 branch,
// listing images on pages, merged images and the image attributes.
#include <climits>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_raise.h"
#include "opath/opx_hlres.h"
#include "opath/opx_img.h"
#include "opath/opx_res.h"
#include "pdfimport/imx_errnum.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_jpx.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"

// Puts a record into its empty state. The old filter and tree pointers are overwritten and not
// freed, so a record that has been in use must go through zep_opath_im_release_hl first.
void zep_opath_im_reclaim_hl(opath_image_hl_s *r) {
    *r = opath_image_hl_s{};
    // Zero is a usable resource id, so "none" has to be -1. The parser relies on this too: a bpc
    // still at -1 after the dictionary walk means the entry was missing, and a missing Width or
    // Height fails the "< 1" checks.
    r->cs_id = r->mask_id = r->bpc = r->height = r->width = r->own_id = r->components = -1;
}

// Frees what a record owns: its copy of the filter name, and the tree, which goes to the
// registered delete callback. Both pointers are cleared, so a second call has nothing left to give
// away.
void zep_opath_im_release_hl(bas_core *core, opath_image_hl_s *r) {
    zep_bas_free(core, r->filter);
    r->filter = nullptr;
    if (r->ctx && r->ctx->img_cb.del && r->tree) r->ctx->img_cb.del(core, r->tree);
    r->tree = nullptr;
}

namespace {

const opath_res_mgr_row &im_row() { return zep_opath_res_mgrs[OPATH_RES_IM]; }

// Valid ids run from 0 to count - 1. An id of -1, used elsewhere for "no image", fails the
// assertion, so it has to be tested before the call.
opath_image_hl_s *im_rec(opath_rctx *rctx, int id) {
    ZEP_BAS_ASSERT(rctx->core, rctx->mgr && id >= 0 && id < im_row().count(rctx->mgr));
    return static_cast<opath_image_hl_s *>(im_row().get_by_id(rctx->mgr, id));
}

// A zero-initialised location has no type bits, which is how a record shows that the dictionary
// had no such entry.
bool valid(const imx_fileloc &l) { return (l.fl_type & IMX_FL_TYPEMASK) != 0; }

// End of file, endobj and an illegal token count as ends as well, so that a loop over elements
// stops in a damaged file that lacks the closing bracket.
bool ends_container(int tk) {
    return tk == IMX_TK_ARRAY_END || tk == IMX_TK_DICT_END || tk == IMX_TK_EOF || tk == IMX_TK_ENDOBJ ||
           tk == IMX_TK_ILLEGAL;
}

imx_fileloc here(imx_object *imx) {
    imx_fileloc l{};
    zep_imx_src_get_loc(imx, &l);
    return l;
}

// From "[" of an array: onto element index; false when the array ends
// first (a short array has no such element).
bool goto_element(imx_object *imx, int index) {
    // The end test comes before the index test, so an index equal to the array length is refused.
    // For index 2 in an array of two elements, passes 0 and 1 skip an element each, pass 2 finds
    // "]" and the result is false.
    zep_imx_src_ntok(imx);
    for (int i = 0;; ++i) {
        if (ends_container(zep_imx_src_ctok(imx))) return false;
        if (i == index) return true;
        zep_imx_src_skip_obj(imx, nullptr);
    }
}

struct abbrev {
    const char *shortname;
    const char *fullname;
};
// Short names are expanded when the filter is stored, because the later checks in im_parser_x
// compare full names only. A name that is not in the table is kept as it stands.
const abbrev filternames[] = {{"Fl", "FlateDecode"},         {"DCT", "DCTDecode"},   {"CCF", "CCITTFaxDecode"},
                              {"RL", "RunLengthDecode"},     {"LZW", "LZWDecode"},   {"A85", "ASCII85Decode"},
                              {"AHx", "ASCIIHexDecode"}};

// The copy takes n + 1 bytes to include the terminator. It belongs to the record that stores it
// and is freed by zep_opath_im_release_hl.
char *copy_text(bas_core *core, const char *s, const char *tag) {
    const size_t n = std::strlen(s);
    auto *p = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, tag));
    std::memcpy(p, s, n + 1);
    return p;
}

// The rejection lines of the checks: the message, the location, ")\n".
template <class... Args>
int reject(opath_rctx *rctx, const opath_image_hl_s *rec, const char *fmt, Args... args) {
    // The text is formatted only when the log is on. The result is 0 in either case, which is the
    // parser's "ignore this image", so a check can return this call directly.
    if (zep_bas_logg_is_enabled(rctx->core, 1, bas_lc_image)) {
        char buf[256];
        zep_bas_snprintf(rctx->core, buf, sizeof buf, fmt, args...);
        zep_imx_logg_loc(rctx->imx, &rec->loc, buf, ")\n");
    }
    return 0;
}

bool key_is(const char *key, const char *a, const char *b = nullptr) {
    return std::strcmp(key, a) == 0 || (b && std::strcmp(key, b) == 0);
}

// Walks the image dictionary at the record's location: the keys of the
// record, by full or abbreviated name.
void read_image_dict(opath_rctx *rctx, opath_image_hl_s *rec, pgx_page *page, const imx_filterinfo &info,
                     int *bpc_given, int *image_mask) {
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    zep_imx_src_set_loc(imx, &rec->loc);
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_BEGIN) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4354, nullptr, nullptr);
    zep_imx_src_ntok(imx);
    // Position of the one filter that the record describes, used for both the Filter and the
    // DecodeParms array. With -1 neither key is taken, and their values are skipped like those of
    // unknown keys.
    const int index = info.last_index;
    while (zep_imx_src_ctok(imx) == IMX_TK_NAME) {
        char key[24];
        const char *k = zep_imx_src_sval(imx);
        const size_t n = std::strlen(k);
        // Up to 23 characters fit beside the terminator. A longer key becomes the empty string,
        // matches no branch and has its value skipped at the end of the chain.
        if (n >= sizeof key) {
            key[0] = 0;  // no key of interest is this long
        } else {
            std::memcpy(key, k, n + 1);
        }
        zep_imx_src_ntok(imx);
        imx_fileloc after{};
        if (key_is(key, "BPC", "BitsPerComponent")) {
            rec->bpc = zep_imx_src_eat_int(imx);
            *bpc_given = 1;
        } else if (key_is(key, "CS", "ColorSpace")) {
            // The value may be an indirect reference. The dereference moves the reader to the
            // object itself and notes in "after" where the dictionary goes on; returning there is
            // what lets the loop find the next key, wherever add_cs left the reader. The other
            // branches with "after" work the same way.
            zep_imx_src_deref(imx, &after);
            rec->cs_loc = here(imx);
            rec->cs_id = add_cs(rctx, &rec->cs_loc, nullptr, page, 0);
            zep_imx_src_set_loc(imx, &after);
        } else if (key_is(key, "D", "Decode")) {
            zep_imx_src_deref(imx, &after);
            rec->decode_loc = here(imx);
            zep_imx_src_set_loc(imx, &after);
        } else if (key_is(key, "DP", "DecodeParms") && index != -1) {
            zep_imx_src_deref(imx, &after);
            // This keeps the whole DecodeParms value, array or dictionary, while dp_loc keeps only
            // the dictionary that belongs to the selected filter. It stays unset if that element
            // is null or something else.
            rec->decodeparms_loc = here(imx);
            if (zep_imx_src_ctok(imx) == IMX_TK_ARRAY_BEGIN) {
                zep_imx_src_ntok(imx);
                if (zep_imx_src_ctok(imx) == IMX_TK_ARRAY_END) {
                    if (zep_bas_logg_is_enabled(core, 1, bas_lc_imx))
                        zep_imx_logg_loc(imx, &rec->decodeparms_loc, "\tIgnoring empty DecodeParms array (location ",
                                         ")\n");
                } else {
                    // Looking for an empty array has already moved past the "[", but goto_element
                    // expects to start on it, so the reader goes back first.
                    zep_imx_src_set_loc(imx, &rec->decodeparms_loc);
                    // a short array stops at its "]": no decode parameters
                    if (goto_element(imx, index)) {
                        zep_imx_src_deref(imx, nullptr);
                        if (zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN) rec->dp_loc = here(imx);
                    }
                }
            } else if (zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN) {
                rec->dp_loc = rec->decodeparms_loc;
            }
            zep_imx_src_set_loc(imx, &after);
        } else if (key_is(key, "F", "Filter") && index != -1 && !rec->filter) {
            // Taken only while the record has no filter yet. A repeated Filter key is skipped, so
            // the allocated name is never overwritten and lost.
            zep_imx_src_deref(imx, &after);
            rec->filter_loc = here(imx);
            // The entry is either a single name or an array of names. If the array is too short or
            // the element is not a name, at_name stays false and the record is left without a
            // filter.
            bool at_name = zep_imx_src_ctok(imx) == IMX_TK_NAME;
            if (zep_imx_src_ctok(imx) == IMX_TK_ARRAY_BEGIN && goto_element(imx, index)) {
                zep_imx_src_deref(imx, nullptr);
                at_name = zep_imx_src_ctok(imx) == IMX_TK_NAME;
            }
            if (at_name) {
                const char *name = zep_imx_src_sval(imx);
                // For example "DCT" is stored as "DCTDecode". No full name equals a short name in
                // the table, so letting the loop run on after a match changes nothing.
                for (const abbrev &a : filternames)
                    if (std::strcmp(name, a.shortname) == 0) name = a.fullname;
                rec->filter = copy_text(core, name, "im_parser_x");
            }
            rec->filter_supported = info.supported;
            zep_imx_src_set_loc(imx, &after);
        } else if (key_is(key, "H", "Height")) {
            rec->height = zep_imx_src_eat_int(imx);
        } else if (key_is(key, "I", "Interpolate")) {
            if (zep_imx_src_eat_bool(imx)) rec->flags |= OPATH_IMGF_INTERPOLATE;
        } else if (key_is(key, "IM", "ImageMask")) {
            *image_mask = zep_imx_src_eat_bool(imx);
        } else if (key_is(key, "SMask") || (key_is(key, "Mask") && !valid(rec->mask_loc))) {
            // SMask wins over Mask in either order: a Mask is looked at only while no mask
            // location is set, and an SMask that comes later replaces it.
            zep_imx_src_deref(imx, &after);
            // an array is colour-key masking; only a stream is a mask image
            if (zep_imx_src_ctok(imx) == IMX_TK_DICT_BEGIN) rec->mask_loc = here(imx);
            zep_imx_src_set_loc(imx, &after);
        } else if (key_is(key, "W", "Width")) {
            rec->width = zep_imx_src_eat_int(imx);
        } else {
            zep_imx_src_skip_obj(imx, nullptr);
        }
    }
    if (zep_imx_src_ctok(imx) != IMX_TK_DICT_END) zep_imx_error(imx, IMX_E_TOKEN_EXPECTED_FILE_4356, nullptr, nullptr);
}

// Issues an error the internal try caught as a warning.
void downgrade(bas_core *core) {
    zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    // The error state is cleared after the warning, not before, since the warning is given no text
    // of its own. Clearing it lets parsing go on with the next image.
    zep_bas_init_errnum(core);
}

// Lets the JPEG 2000 decoder pull its input from an input stream. The stream is only borrowed;
// whoever opened it closes it.
struct istr_pull {
    imx_istream *s;
    static size_t read(void *ctx, unsigned char *buf, size_t size) {
        // The stream counts in int, so a larger request is cut to INT_MAX and the decoder simply
        // gets fewer bytes than it asked for.
        const int n = zep_imx_istr_read(static_cast<istr_pull *>(ctx)->s, buf,
                                        size > INT_MAX ? INT_MAX : static_cast<int>(size));
        // A negative result means failure and becomes 0 bytes; cast directly to size_t it would
        // look like a huge count.
        return n < 0 ? 0 : static_cast<size_t>(n);
    }
};

// Chooses a device colour space from nothing but the number of colour components. Counts other
// than 1, 3 and 4, such as 2 for gray with a second channel, give -1, and the image stays without
// a colour space.
int device_by_components(opath_rctx *rctx, uint32_t n) {
    switch (n) {
    case 4: return add_cs_cmyk(nullptr, rctx, nullptr, nullptr, 0);
    case 3: return add_cs_rgb(nullptr, rctx, nullptr, nullptr, 0);
    case 1: return add_cs_gray(nullptr, rctx, nullptr, nullptr, 0);
    default: return -1;
    }
}

// Returns the one Lab colour space shared by all JPEG 2000 images of this context. It is created
// at the first request and its id kept in dev_lab, where -1 means not created yet. Without the
// colour space engine there is nowhere to add it, so the result is -1.
int lab_placeholder(opath_rctx *rctx) {
    if (!(rctx->engines & (1 << OPATH_RES_CS))) return -1;
    if (rctx->dev_lab == -1) {
        int id = -1;
        auto *cs = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].add(rctx->mgr, nullptr, &id));
        zep_opath_cs_set_kind(cs, OPATH_CS_LAB);
        zep_opath_cs_set_components(cs, 3);
        rctx->dev_lab = id;
        zep_bas_logg_cond(rctx->core, 3, bas_lc_opath, "\t\tadded JPEG 2000 placeholder Lab color space (id %d)\n", id);
    }
    return rctx->dev_lab;
}

// The colour space of a JP2 file without /ColorSpace, from its colr box.
int jp2_colorspace(opath_rctx *rctx, uint32_t nc, uint32_t meth, uint32_t enumcs) {
    bas_core *core = rctx->core;
    // The ICC profile itself is not read; only the component count decides, so a profile with
    // three components ends up as DeviceRGB.
    if (meth == 2 || meth == 3) {
        zep_bas_logg_cond(core, 1, bas_lc_opath,
                          "\tSetting colorspace for JPEG 2000 image with ICC profile based on numberof components\n");
        const int id = device_by_components(rctx, nc);
        if (id != -1)
            zep_bas_logg_cond(core, 1, bas_lc_opath,
                              "\tDetermined colorspace id %d for JPEG 2000 image based on number of color components %u\n",
                              id, nc);
        else
            zep_bas_logg_cond(core, 1, bas_lc_opath,
                              "\tUnable to determine colorspace based on number of JPEG 2000 color components %u\n", nc);
        return id;
    }
    if (meth != 1) {
        zep_bas_logg_cond(core, 1, bas_lc_opath,
                          "\tUnable to determine colorspace for JPEG 2000 image because of METH value %u\n", meth);
        return -1;
    }
    // METH 1 names the space by number. RGB-like and YCC spaces are all replaced by DeviceRGB, and
    // a number that is not listed gives -1 without a log line. A result of -1 does not make the
    // parser drop the image.
    switch (enumcs) {
    case 12:
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\tSetting DeviceCMYK colorspace for JPEG 2000 image\n");
        return add_cs_cmyk(nullptr, rctx, nullptr, nullptr, 0);
    case 14: {
        const int id = lab_placeholder(rctx);
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\tSetting Lab colorspace for JPEG 2000 image\n");
        return id;
    }
    case 16:
    case 18:
    case 20:
    case 21:
    case 24: {
        const char *name = enumcs == 16 ? "sRGB" : enumcs == 18 ? "sYCC" : enumcs == 20 ? "e-sRGB" : enumcs == 21 ? "ROMM-RGB" : "e-sYCC";
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\tSubstituting %s colorspace with DeviceRGB for JPEG 2000 image\n",
                          name);
        return add_cs_rgb(nullptr, rctx, nullptr, nullptr, 0);
    }
    case 17:
        zep_bas_logg_cond(core, 1, bas_lc_opath,
                          "\tSubstituting sRGB-gray colorspace with DeviceGray for JPEG 2000 image\n");
        return add_cs_gray(nullptr, rctx, nullptr, nullptr, 0);
    default:
        return -1;
    }
}

}  // namespace

int im_parser_hl(opath_rctx *rctx, void *record) {
    return im_parser_x(rctx, static_cast<opath_image_hl_s *>(record), nullptr, 0);
}

// Fills the record from the image at rec->loc and returns 1 to keep the image or 0 to ignore it.
// The record must be in its reclaimed state with loc set, as the checks depend on the -1 defaults.
// The dictionary is read first, a JPEG 2000 stream then supplies missing or overriding values, and
// only after that is the result checked.
int im_parser_x(opath_rctx *rctx, opath_image_hl_s *rec, pgx_page *page, int is_inline) {
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    // Set before anything can fail, because release needs the context to find the delete callback
    // and filtered_small needs it for the size callback.
    rec->ctx = rctx;
    if (is_inline) rec->flags |= OPATH_IMGF_INLINE;
    int bpc_given = 0, image_mask = 0, result = 1;
    if (zep_bas_try(core, [&] {
            imx_filterinfo info{};
            // The filter info is taken before read_image_dict moves the reader, and its last_index
            // steers the walk through Filter and DecodeParms.
            zep_imx_istr_filterinfo(imx, &info);
            read_image_dict(rctx, rec, page, info, &bpc_given, &image_mask);
            // This has to wait for the whole dictionary: the keys come in any order, and the JPEG
            // 2000 branch needs to know whether a ColorSpace was given.
            if (rec->filter && std::strcmp(rec->filter, "JPXDecode") == 0) result = im_parser_x_jpx(rctx, rec);
        })) {
        // An error in one image costs only that image: it becomes a warning and the caller sees an
        // ignored image.
        downgrade(core);
        return 0;
    }
    if (!result) return 0;
    const bool jpx = rec->filter && std::strcmp(rec->filter, "JPXDecode") == 0;
    // An image mask has one bit per pixel by definition. A missing BitsPerComponent is therefore
    // filled in as 1, any other given value is refused, and gray replaces whatever colour space
    // was found.
    if (image_mask) {
        if (bpc_given && rec->bpc != 1)
            return reject(rctx, rec, "\tIgnoring image with bad BitsPerComponent value %d for image mask (location ",
                          rec->bpc);
        rec->bpc = 1;
        rec->flags |= OPATH_IMGF_STENCIL;
        rec->cs_id = add_cs_gray(nullptr, rctx, nullptr, nullptr, 0);
    }
    if (rec->width < 1) return reject(rctx, rec, "\tIgnoring image with bad Width value %d (location ", rec->width);
    if (rec->height < 1) return reject(rctx, rec, "\tIgnoring image with bad Height value %d (location ", rec->height);
    // The callback is asked only with a non-null user pointer, and only after both sizes are known
    // to be at least 1.
    if (rctx->img_user && rctx->img_cb.small && rctx->img_cb.small(rctx->img_user, rec->width, rec->height))
        return reject(rctx, rec, "\tIgnoring small image with size %dx%d (location ", rec->width, rec->height);
    const int bpc = rec->bpc;
    // Image masks and JPEG 2000 images have had their depth filled in by now, so -1 here means
    // that an ordinary image lacks the entry.
    if (bpc == -1) return reject(rctx, rec, "\tIgnoring image with missing BitsPerComponent value (location ");
    if (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16) {
        // JPEG 2000 allows odd depths: 12 passes for it and is refused for any other filter, while
        // 17 is refused for both.
        if (!jpx) return reject(rctx, rec, "\tIgnoring image with bad BitsPerComponent value %d (location ", bpc);
        if (bpc < 1 || bpc > 16)
            return reject(rctx, rec,
                          "\tIgnoring JPEG 2000 image with unsupported BitsPerComponent value %d (location ", bpc);
    }
    if (rec->filter) {
        const char *f = rec->filter;
        // Some filters fix the depth, with 0 meaning no demand. A DCTDecode image with 4 bits
        // passed the general check above but is ignored here, because 8 is needed.
        const int need = std::strcmp(f, "DCTDecode") == 0 ? 8
                         : std::strcmp(f, "CCITTFaxDecode") == 0 || std::strcmp(f, "JBIG2Decode") == 0 ? 1
                                                                                                        : 0;
        if (need && bpc != need)
            return reject(rctx, rec, "\tIgnoring image with bad BitsPerComponent value %d for filter '%s' (location ",
                          bpc, f);
    }
    return 1;
}

// Reads what the PDF dictionary may leave out from the JPEG 2000 data itself: the bit depth, the
// kind of file and, if none was given, the colour space. Returns 0 if the data cannot be used,
// after logging or warning.
int im_parser_x_jpx(opath_rctx *rctx, opath_image_hl_s *rec) {
    imx_object *imx = rctx->imx;
    bas_core *core = rctx->core;
    // The dictionary walk left the reader at the end of the dictionary, so it has to return to the
    // image before the stream can be opened.
    zep_imx_src_set_loc(imx, &rec->loc);
    imx_istream *s = zep_imx_istr_open(imx, IMX_ISTR_KEEP_LAST);
    if (!s) {
        zep_bas_logg_cond(core, 1, bas_lc_opath, "\tUnable to open JPX stream\n");
        return 0;
    }
    // Both are declared outside the try so that the release below can see them even when the
    // decoder fails halfway.
    imx_jpx_stream *r = nullptr;
    opj_image_t *image = nullptr;
    // the decoder's records and the stream go on every way out
    bas_scope_exit release{[&] {
        zep_imx_jpx_opj_stream_delete(imx, r);
        zep_imx_jpx_image_destroy(image);
        // Closing may raise an error of its own, which must not escape from the cleanup.
        zep_bas_run_quietly(core, [&] { zep_imx_istr_close(s); });
    }};
    const bool failed = zep_bas_try(core, [&] {
        istr_pull pull{s};
        int indexed = 0;
        // The decoder is told beforehand whether the samples are palette indexes. That can only be
        // known from a ColorSpace in the dictionary, so without one it is told no.
        if (rec->cs_id >= 0) {
            auto *cs = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(rctx->mgr, rec->cs_id));
            indexed = zep_opath_cs_kind(cs) == OPATH_CS_INDEXED;
        }
        r = zep_imx_jpx_opj_stream_create(imx, imx_pull{istr_pull::read, &pull}, zep_imx_istr_estimate_length(s),
                                          indexed, &image);
        // Null means that creation failed with an error pending. Raising it again takes it to the
        // try around this block, which turns it into a warning.
        if (!r) zep_bas_rethrow(core);
        if (!image) zep_bas_assert_failed(core, "zq_opathimg", __LINE__);
        const bool log = zep_bas_logg_is_enabled(core, 1, bas_lc_opath);
        const int format = zep_imx_jpx_opj_codec_format(r);
        if (format == 2) {
            uint32_t nc = 0, bpc = 0, meth = 0, enumcs = 0;
            int ftyp = 0;
            zep_imx_jpx_opj_jp2_info(imx, r, &nc, &bpc, &meth, &enumcs, &ftyp);
            if (log)
                zep_bas_logg(core, "\tJPEG 2000: color components %u bpc %u METH %u EnumCS %u ftyp %d\n", nc, bpc,
                             meth, enumcs, ftyp);
            if (ftyp != 0 && ftyp != 1) zep_bas_assert_failed(core, "zq_opathimg", __LINE__);
            // ftyp 0 and 1 become kinds 1 and 2, and a raw code stream below becomes 3. That
            // leaves 0 for images that are not JPEG 2000.
            rec->jpx_kind = ftyp + 1;
            // A colour space from the PDF dictionary takes precedence; the one in the file is
            // consulted only when there is none.
            if (rec->cs_id == -1) rec->cs_id = jp2_colorspace(rctx, nc, meth, enumcs);
        } else if (format == 0) {
            rec->jpx_kind = 3;
            if (rec->cs_id == -1 && (rctx->engines & (1 << OPATH_RES_CS))) {
                uint32_t nc = 0;
                zep_imx_jpx_opj_j2k_info(imx, r, &nc);
                if (log) zep_bas_logg(core, "\tJPEG 2000 raw code stream: color components %u\n", nc);
                rec->cs_id = device_by_components(rctx, nc);
            }
        } else {
            zep_bas_assert_failed(core, "zq_opathimg", __LINE__);
        }
        if (!image->numcomps || !image->comps) zep_bas_assert_failed(core, "zq_opathimg", __LINE__);
        // The precision of the first component stands for the whole image and replaces any
        // BitsPerComponent from the dictionary. The test above makes sure that this component
        // exists.
        rec->bpc = static_cast<int>(image->comps[0].prec);
    });
    if (failed) {
        downgrade(core);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Pages

namespace {

void list_image(opath_rctx *rctx, opath_res_slot *slot, int id, bool follow_mask) {
    // Stops an image that is drawn several times from being listed twice. The test comes before
    // the page's manager is created, so the lookup gets a null manager for a page that has none
    // yet.
    if (zep_opath_pg_rsrc_find(slot->pgmgr, OPATH_RES_IM, id)) return;
    if (!slot->pgmgr) slot->pgmgr = zep_opath_pg_resmgr_new(rctx->core);
    zep_opath_pg_rsrc_add(slot->pgmgr, OPATH_RES_IM, id);
    opath_image_hl_s *rec = im_rec(rctx, id);
    if (rec->cs_id != -1) add_cs_pg(rctx, slot, rec->cs_id);
    // one level: a mask's own mask would make a chain without bound
    if (!follow_mask || !valid(rec->mask_loc)) return;
    zep_imx_src_set_loc(rctx->imx, &rec->mask_loc);
    // Adds the image at the reader's position, hence the move to mask_loc just before. If the mask
    // is refused the result is -1, which is stored as mask_id and reads as "no mask".
    const int mask = add_hlres(rctx, nullptr, OPATH_RES_IM, -1);
    im_rec(rctx, id)->mask_id = mask;
    if (mask == -1) return;
    list_image(rctx, slot, mask, false);
    // A plain assignment: it replaces the whole type, unlike zep_opath_add_imgtype, which adds
    // bits to it.
    im_rec(rctx, mask)->type = OPATH_IMG_MASK;
}

}  // namespace

void add_im_pg(opath_rctx *rctx, opath_res_slot *slot, int id) { list_image(rctx, slot, id, true); }

// ---------------------------------------------------------------------------
// Merged images

void zep_opath_register_img_callbacks(opath_rctx *rctx, const opath_img_callbacks *callbacks, void *user) {
    // The callbacks are copied, so the caller's struct may go away afterwards; user is kept as a
    // pointer and must outlive its use. Passing null removes all callbacks.
    rctx->img_cb = callbacks ? *callbacks : opath_img_callbacks{};
    rctx->img_user = user;
}

// Order of the set of merged images: height, then width, then tree. Two records that compare equal
// are the same merged image. These fields and ctx must be set before a record is inserted and must
// not change while it is in the set.
int img_compare(const void *a, const void *b) {
    const auto *x = static_cast<const opath_image_hl_s *>(a);
    const auto *y = static_cast<const opath_image_hl_s *>(b);
    if (x->height != y->height) return x->height < y->height ? -1 : 1;
    if (x->width != y->width) return x->width < y->width ? -1 : 1;
    // The callback can find two separate trees equal in content. Without it, only the very same
    // tree pointer counts as a duplicate.
    if (x->ctx && x->ctx->img_cb.compare) return x->ctx->img_cb.compare(x->tree, y->tree);
    return x->tree < y->tree ? -1 : x->tree > y->tree ? 1 : 0;
}

// Adds a merged image, or finds an equal one registered earlier, and returns its id. The record
// takes over pl->tree in both cases, so with a duplicate the tree is given to the delete callback
// and the caller should go on with the returned id.
int zep_opath_register_img(opath_rctx *rctx, const opath_ip_img *pl) {
    bas_core *core = rctx->core;
    // a merged image is numbered after every image of the document
    if (opath_walk_needed(rctx)) opath_walk_finish(rctx);
    const opath_image_hl_s *src = im_rec(rctx, pl->source_id);
    int id = -1;
    auto *rec = static_cast<opath_image_hl_s *>(im_row().add(rctx->mgr, nullptr, &id));
    rec->ctx = rctx;
    rec->own_id = id;
    rec->type = OPATH_IMG_MERGED;
    rec->mask_id = -1;
    rec->height = pl->height;
    rec->width = pl->width;
    rec->tree = pl->tree;
    if (!rctx->merged) rctx->merged = zep_bas_uset_new(core, img_compare, nullptr);
    // The insertion returns the record now in the set: the new one, or an earlier one that
    // compares equal. Only the fields used by img_compare matter at this point, so the rest is
    // filled in later.
    auto *found = static_cast<opath_image_hl_s *>(zep_bas_uset_insert(rctx->merged, rec));
    if (found != rec) {
        const int earlier = found->own_id;
        zep_bas_logg_cond(core, 5, bas_lc_image, "\tFound merged image duplicate with id %d\n", earlier);
        // This removes the last record, which is the new one only because nothing has been added
        // since. The set never took it in, so no pointer to it stays behind.
        im_row().pop(rctx->mgr);  // its release hands the tree to the delete callback
        return earlier;
    }
    // What the merged image does not define itself comes from its source image. Depth and colour
    // space are copied here too, but the values from pl replace them further down.
    rec->loc = src->loc;
    rec->cs_id = src->cs_id;
    rec->bpc = src->bpc;
    rec->dp_loc = src->dp_loc;
    rec->filter_supported = src->filter_supported;
    rec->cs_loc = src->cs_loc;
    rec->filter_loc = src->filter_loc;
    // The inline flag is left out on purpose of the mask: only the stencil and interpolate
    // properties carry over to the merged image.
    rec->flags = static_cast<unsigned char>(src->flags & (OPATH_IMGF_STENCIL | OPATH_IMGF_INTERPOLATE));
    // Each record frees its own filter name, so sharing the source's pointer would free it twice.
    if (src->filter) rec->filter = copy_text(core, src->filter, "zep_opath_register_img");
    rec->bpc = pl->bpc;
    rec->cs_id = pl->cs_id;
    // The location has to match the new colour space id. With a negative id there is nothing to
    // look up, and the source's location stays.
    if (pl->cs_id >= 0)
        rec->cs_loc = static_cast<opath_colorspace_hl_s *>(zep_opath_res_mgrs[OPATH_RES_CS].get_by_id(rctx->mgr, pl->cs_id))->loc;
    rec->components = pl->components;
    return id;
}

void zep_opath_add_imgtype(opath_rctx *rctx, int id, int bits) { im_rec(rctx, id)->type |= bits; }
int zep_opath_get_imgtype(opath_rctx *rctx, int id) { return im_rec(rctx, id)->type; }

void zep_opath_get_ip_img(opath_rctx *rctx, int id, opath_ip_img *out) {
    const opath_image_hl_s *r = im_rec(rctx, id);
    out->height = r->height;
    out->width = r->width;
    // The tree is handed out as a plain pointer and still belongs to the record, whose release
    // passes it to the delete callback.
    out->tree = r->tree;
    out->cs_id = r->cs_id;
    out->bpc = r->bpc;
    out->components = r->components;
    out->jpx_kind = r->jpx_kind;
}

namespace {
opath_rctx *rctx_of(imx_opath *octx) {
    auto *rctx = static_cast<opath_rctx *>(octx->rctx);
    ZEP_BAS_ASSERT(octx->core, rctx != nullptr);
    return rctx;
}
}  // namespace

void zep_imx_opath_register_img_callbacks(imx_opath *octx, const opath_img_callbacks *callbacks, void *user) {
    zep_opath_register_img_callbacks(rctx_of(octx), callbacks, user);
}
int zep_imx_opath_register_img(imx_opath *octx, const opath_ip_img *placement) {
    return zep_opath_register_img(rctx_of(octx), placement);
}
void zep_imx_opath_add_imgtype(imx_opath *octx, int id, int bits) { zep_opath_add_imgtype(rctx_of(octx), id, bits); }
int zep_imx_opath_get_imgtype(imx_opath *octx, int id) { return zep_opath_get_imgtype(rctx_of(octx), id); }
void zep_imx_opath_get_ip_img(imx_opath *octx, int id, opath_ip_img *out) {
    zep_opath_get_ip_img(rctx_of(octx), id, out);
}

// ---------------------------------------------------------------------------
// Attributes

namespace {

// Compares the first n characters of s with a whole word. With n = 1, "b" matches the start of
// "bpc", but word[1] is "p" and not the terminator, so the result is false.
bool is(const char *s, size_t n, const char *word) { return std::strncmp(s, word, n) == 0 && word[n] == 0; }

// What the page size filter decides: removed or kept where a page filtered
// the image; otherwise what it removes at the default ranges, an image
// whose mask it keeps staying.
bool filtered_small(const opath_image_hl_s *r) {
    if (r->type & OPATH_IMG_SMALL) return true;
    if (r->type & OPATH_IMG_KEPT) return false;
    opath_rctx *c = r->ctx;
    if (!c || !c->img_user || !c->img_cb.page_small || !c->img_cb.page_small(c->img_user, r->width, r->height))
        return false;
    // The range is checked here because im_rec would fail its assertion on a bad id; an image with
    // such an id is judged by its own size alone.
    if (r->mask_id >= 0 && c->mgr && r->mask_id < im_row().count(c->mgr)) {
        const opath_image_hl_s *m = im_rec(c, r->mask_id);
        if (!c->img_cb.page_small(c->img_user, m->width, m->height)) return false;
    }
    return true;
}

void number(opath_pso_out *out, double v) {
    out->type = OPATH_NUMBER;
    out->number = v;
}
void boolean(opath_pso_out *out, bool v) {
    out->type = OPATH_BOOLEAN;
    out->number = v ? 1 : 0;
}

// The rest of a path behind an attribute that positions at loc: nothing
// (the object there), an index path, or a key path after "/"; a lower-case
// letter after "/" or anything else is handled without a value.
int resolve_at(imx_object *imx, const imx_fileloc &loc, const char *rest, opath_pso_out *out) {
    // The result is 1 even without a value: the attribute is known, and an untouched out shows
    // that the image has no such entry.
    if (!valid(loc)) return 1;
    zep_imx_src_set_loc(imx, &loc);
    if (*rest == 0) {
        out->token = zep_imx_src_ctok(imx);
    } else if (*rest == '[') {
        if (zep_imx_src_goto_path(imx, rest)) out->token = zep_imx_src_ctok(imx);
    } else if (*rest == '/' && !(rest[1] >= 'a' && rest[1] <= 'z')) {
        if (zep_imx_src_goto_path(imx, rest + 1)) out->token = zep_imx_src_ctok(imx);
    }
    return 1;
}

}  // namespace

// Answers one attribute of an image. It returns 1 for every name it knows, even if there is no
// value to give, and 0 for an unknown name. The leading name has length n, and rest points to
// whatever follows it, such as an index or a key path.
int zep_opath_im_attribute(opath_image_hl_s *r, imx_object *imx, const char *attribute, opath_pso_out *out) {
    size_t n = 0;
    const char *rest = zep_imx_skip_native_name(attribute, &n);
    const char *a = attribute;
    if (is(a, n, "bpc")) return number(out, r->bpc), 1;
    if (is(a, n, "colorspaceid")) return number(out, r->cs_id), 1;
    if (is(a, n, "maskid")) return number(out, r->mask_id), 1;
    if (is(a, n, "stencilmask")) return boolean(out, r->flags & OPATH_IMGF_STENCIL), 1;
    if (is(a, n, "mergetype")) {
        const int t = r->type;
        // The mask bit outranks the others, and merged outranks consumed: merged with consumed
        // gives 1, consumed alone 2, and merged with mask 0, the same as no bit at all.
        const int m = (t & OPATH_IMG_MASK) || !(t & (OPATH_IMG_MERGED | OPATH_IMG_CONSUMED | OPATH_IMG_MASK)) ? 0
                      : (t & OPATH_IMG_MERGED)                                                          ? 1
                                                                                                        : 2;
        return number(out, m), 1;
    }
    if (is(a, n, "small")) return boolean(out, filtered_small(r)), 1;
    if (is(a, n, "inline")) return boolean(out, r->flags & OPATH_IMGF_INLINE), 1;
    if (is(a, n, "filterinfo")) {
        if (!r->filter) return 1;
        // In "filterinfo/decodeparms/K", rest is "/decodeparms/K". Past the slash, m becomes 11
        // for "decodeparms" and after is left as "/K", which resolve_at follows inside the
        // dictionary of the selected filter.
        const char *p = *rest == '/' ? rest + 1 : rest;
        size_t m = 0;
        const char *after = zep_imx_skip_native_name(p, &m);
        if (*p == 0) {
            out->type = OPATH_DICT;
            out->number = 0;
        } else if (is(p, m, "name")) {
            out->type = OPATH_NAME;
            out->text = r->filter;
        } else if (is(p, m, "supported")) {
            boolean(out, r->filter_supported != 0);
        } else if (is(p, m, "decodeparms")) {
            return resolve_at(imx, r->dp_loc, after, out);
        }
        return 1;
    }
    if (is(a, n, "BitsPerComponent") || is(a, n, "BPC")) {
        // An unknown depth gives no value here, whereas the lower-case "bpc" above reports it as
        // -1.
        if (r->bpc != -1) number(out, r->bpc);
        return 1;
    }
    if (is(a, n, "D") || is(a, n, "Decode")) return resolve_at(imx, r->decode_loc, rest, out);
    if (is(a, n, "F") || is(a, n, "Filter")) return resolve_at(imx, r->filter_loc, rest, out);
    if (is(a, n, "CS") || is(a, n, "Colorspace")) return resolve_at(imx, r->cs_loc, rest, out);
    // This starts from the whole DecodeParms entry, so an array can be indexed;
    // "filterinfo/decodeparms" starts from the selected dictionary.
    if (is(a, n, "DP") || is(a, n, "DecodeParms")) return resolve_at(imx, r->decodeparms_loc, rest, out);
    if (is(a, n, "H") || is(a, n, "Height")) return number(out, r->height), 1;
    if (is(a, n, "W") || is(a, n, "Width")) return number(out, r->width), 1;
    if (is(a, n, "I") || is(a, n, "Interpolate")) return boolean(out, r->flags & OPATH_IMGF_INTERPOLATE), 1;
    return 0;
}

// The resource getter of the object-path engine.
int im_getter_hl(void *record, opath_eval_state *state, const char *attribute) {
    return zep_opath_im_attribute(static_cast<opath_image_hl_s *>(record), state->imx, attribute, &state->out);
}
