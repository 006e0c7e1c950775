// JPEG output. The copy step walks the stored data marker by marker and
// never trusts a length beyond the data; the transcoder runs every libjpeg
// call in a small frame that holds no C++ object, so that error_exit can
// longjmp back to it, and raises kept errors only after libjpeg returned.
#include "images/ip_jpegout.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_jpeg.h"
#include "images/ip_palette.h"
#include "opath/opx_opath.h"
#include "pdfsupport/bas_icc.h"

namespace zep_ip_detail {

const ip_jpeg_api &jpeg() { return *zep_jp_api(); }

// Adobe APP14 with transform 2 (YCCK) and 0 (no transform).
const unsigned char marker1[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x02};
const unsigned char marker2[] = {0xFF, 0xEE, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};
const char icc_overhead[] = "ICC_PROFILE";  // with its NUL: 12 bytes
const char xml_namespace[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes

constexpr size_t ICC_PER_SEGMENT = 65519;
constexpr size_t ICC_MAX = 255 * ICC_PER_SEGMENT;  // the segment count is one byte
constexpr int XMP_MAX = 65502;
constexpr size_t JP_BLOCK = 4096;

bool same_name(const char *a, const char *b) { return a && std::strcmp(a, b) == 0; }

// Markers before which the inserted segments go: SOFn (not DHT, JPG, DAC),
// DQT and SOS.
bool is_frame_marker(unsigned m) {
    if (m >= 0xC0 && m <= 0xCF) return m != 0xC4 && m != 0xC8 && m != 0xCC;
    return m == 0xDB || m == 0xDA;
}

void put(bas_file *out, const void *p, size_t n) {
    if (n && zep_bas_fwrite(p, 1, n, out) != n) zep_bas_raise(zep_bas_file_getbas(out), ZEP_E_INVALID_JPEG_DATA, "DCTDecode");
}

void put_be16(bas_file *out, size_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    put(out, b, 2);
}

struct copy_plan {
    bool cmyk = false;          // DeviceCMYK or 4-component ICCBased
    bool icc4 = false;          // 4-component ICCBased
    bool decode_inverts = false;
    const unsigned char *icc = nullptr;  // profile to write, null for none
    size_t icclen = 0;
    const char *xmp = nullptr;
    int xmplen = 0;
};

void write_icc(bas_file *out, const unsigned char *icc, size_t len) {
    const size_t count = (len + ICC_PER_SEGMENT - 1) / ICC_PER_SEGMENT;
    for (size_t i = 0; i < count; ++i) {
        const size_t part = i + 1 < count ? ICC_PER_SEGMENT : len - i * ICC_PER_SEGMENT;
        const unsigned char head[2] = {0xFF, 0xE2};
        put(out, head, 2);
        put_be16(out, part + 16);
        put(out, icc_overhead, sizeof icc_overhead);
        const unsigned char seq[2] = {static_cast<unsigned char>(i + 1), static_cast<unsigned char>(count)};
        put(out, seq, 2);
        put(out, icc + i * ICC_PER_SEGMENT, part);
    }
}

// The copy step: 0, or -1 when the data is not JPEG as far as it goes.
int copy_markers(bas_core *core, const copy_plan &plan, const unsigned char *d, size_t n, bas_file *out) {
    size_t p = 0;
    bool first = true, app13 = false, adobe_due = false, inserted = false;
    while (p < n) {
        // a marker: 0xFF, fill bytes 0xFF skipped, then a byte other than 0
        if (d[p] != 0xFF) {
            if (first) return -1;
            // stray bytes between segments are skipped, as libjpeg does
            const void *next = std::memchr(d + p, 0xFF, n - p);
            if (!next) break;
            p = static_cast<size_t>(static_cast<const unsigned char *>(next) - d);
        }
        while (p + 1 < n && d[p + 1] == 0xFF) ++p;
        if (p + 1 >= n) break;
        const unsigned m = d[p + 1];
        if (first && m != 0xD8) return -1;
        first = false;
        size_t end;
        const bool rst = m >= 0xD0 && m <= 0xD7;
        if (m == 0xD8 || m == 0xD9 || m == 0x01 || rst) {
            end = p + 2;
        } else {
            if (p + 4 > n) return -1;  // the length field lies beyond the data
            const size_t len = (size_t{d[p + 2]} << 8) | d[p + 3];
            if (len < 2) return -1;
            end = p + 2 + len;
            if (end > n) end = n;  // cut short: copied as far as it goes
        }
        if (m == 0xDA || rst) {
            // entropy-coded data follows up to the next marker
            while (end + 1 < n && !(d[end] == 0xFF && d[end + 1] != 0x00)) ++end;
            if (end + 1 >= n) end = n;
        }
        bool copy = true;
        if (m == 0xE0 || m == 0xE2 || m == 0xFE) {
            copy = false;
        } else if (m == 0xED) {
            copy = false;
            app13 = true;
        } else if (m == 0xEE && end - p >= 9 && std::memcmp(d + p + 4, "Adobe", 5) == 0) {
            if (p + 15 >= end) return -1;  // the transform byte must lie in the segment
            const unsigned transform = d[p + 15];
            if (!(transform == 0 || transform == 2 || (plan.cmyk && !plan.decode_inverts))) {
                copy = false;
                adobe_due = true;
            }
        } else if (is_frame_marker(m) && !inserted) {
            inserted = true;
            if (adobe_due && plan.cmyk) {
                const bool ycck = app13 || plan.icc4;
                put(out, ycck ? marker1 : marker2, sizeof marker1);
            }
            if (plan.icc) {
                zep_bas_logg_cond(core, 1, bas_lc_image, "\tSaving ICC profile with length=%d in image\n",
                                  static_cast<int>(plan.icclen));
                write_icc(out, plan.icc, plan.icclen);
            }
            if (plan.xmp) {
                const unsigned char head[2] = {0xFF, 0xE1};
                put(out, head, 2);
                put_be16(out, static_cast<size_t>(plan.xmplen) + 31);
                put(out, xml_namespace, sizeof xml_namespace);
                put(out, plan.xmp, static_cast<size_t>(plan.xmplen));
            }
        }
        if (copy) put(out, d + p, end - p);
        p = end;
    }
    return first ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Transcoding

struct jp_state {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    jpeg_error_mgr jsrc, jdst;
    jpeg_source_mgr smgr;
    jpeg_destination_mgr dmgr;
    jmp_buf jb;
    bas_core *core;
    int imageid;
    bas_file *out;
    int flags;
    bas_cb_error cberr;  // a write or log callback failed: raised after libjpeg returned
    bool made;
    bool in_exit;
    bool exit_dst;  // the error exit came from the compressor
    char msg[JMSG_LENGTH_MAX];
    JOCTET buf[JP_BLOCK];
};

jp_state *state_of(j_common_ptr c) { return static_cast<jp_state *>(c->client_data); }

void log_message(jp_state *st, const char *fmt, const char *text) {
    zep_bas_callback_guard(st->core, st->cberr,
                           [&] { zep_bas_logg_cond(st->core, 5, bas_lc_image, fmt, text); });
}

void output_message(j_common_ptr c, const char *fmt) {
    jp_state *st = state_of(c);
    if (!zep_bas_logg_is_enabled(st->core, 5, bas_lc_image)) return;
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    log_message(st, fmt, text);
}

void log_exit(jp_state *st, bool dst) {
    zep_bas_callback_guard(st->core, st->cberr, [&] {
        zep_bas_logg_cond(st->core, 5, bas_lc_image,
                          dst ? "\tlibjpeg (dst) called error_exit routine\n" : "\tlibjpeg (src) called error_exit routine\n");
    });
}

[[noreturn]] void error_exit(j_common_ptr c, bool dst) {
    jp_state *st = state_of(c);
    (*c->err->format_message)(c, st->msg);
    if (!st->in_exit) {
        st->in_exit = true;
        st->exit_dst = dst;
        log_exit(st, dst);
    }
    std::longjmp(st->jb, 1);
}

}  // namespace zep_ip_detail

using namespace zep_ip_detail;

extern "C" {
static void zep_JPEG_mem_output_message_src(j_common_ptr c) { output_message(c, "\tlibjpeg src: %s\n"); }
static void zep_JPEG_mem_output_message_dst(j_common_ptr c) { output_message(c, "\tlibjpeg dst: %s\n"); }
[[noreturn]] static void zep_JPEG_mem_error_exit_src(j_common_ptr c) { error_exit(c, false); }
[[noreturn]] static void zep_JPEG_mem_error_exit_dst(j_common_ptr c) { error_exit(c, true); }

static void zep_JPEG_mem_init_src(j_decompress_ptr) {}
static void zep_JPEG_mem_term_src(j_decompress_ptr) {}
// the whole block is there from the start: no more data
static boolean zep_JPEG_mem_fill_input_buffer(j_decompress_ptr c) {
    // an inserted EOI ends a truncated image, as libjpeg's own memory source does
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    WARNMS(c, JWRN_JPEG_EOF);
    c->src->next_input_byte = eoi;
    c->src->bytes_in_buffer = 2;
    return TRUE;
}
static void zep_JPEG_mem_skip_input_data(j_decompress_ptr c, long n) {
    if (n <= 0) return;
    jpeg_source_mgr *s = c->src;
    const size_t k = static_cast<size_t>(n) < s->bytes_in_buffer ? static_cast<size_t>(n) : s->bytes_in_buffer;
    s->next_input_byte += k;
    s->bytes_in_buffer -= k;
}

static void zep_JPEG_mem_init_dst(j_compress_ptr c) {
    jp_state *st = state_of(reinterpret_cast<j_common_ptr>(c));
    c->dest->next_output_byte = st->buf;
    c->dest->free_in_buffer = JP_BLOCK;
}
static bool jp_write(jp_state *st, size_t n) {
    size_t written = 0;
    const bool ok = zep_bas_callback_guard(st->core, st->cberr, [&] { written = zep_bas_fwrite(st->buf, 1, n, st->out); });
    return ok && written == n;
}
static boolean zep_JPEG_mem_empty_output_buffer(j_compress_ptr c) {
    jp_state *st = state_of(reinterpret_cast<j_common_ptr>(c));
    if (!jp_write(st, JP_BLOCK)) ERREXIT(c, JERR_FILE_WRITE);
    c->dest->next_output_byte = st->buf;
    c->dest->free_in_buffer = JP_BLOCK;
    return TRUE;
}
static void zep_JPEG_mem_term_dst(j_compress_ptr c) {
    jp_state *st = state_of(reinterpret_cast<j_common_ptr>(c));
    if (!jp_write(st, JP_BLOCK - c->dest->free_in_buffer)) ERREXIT(c, JERR_FILE_WRITE);
}

// The setjmp frames: plain data only. Each returns 0 when libjpeg took the
// error exit.
static int jp_j_create(jp_state *st) {
    if (setjmp(st->jb)) return 0;
    st->src.err = jpeg().jpeg_std_error(&st->jsrc);
    st->jsrc.output_message = zep_JPEG_mem_output_message_src;
    st->jsrc.error_exit = zep_JPEG_mem_error_exit_src;
    st->dst.err = jpeg().jpeg_std_error(&st->jdst);
    st->jdst.output_message = zep_JPEG_mem_output_message_dst;
    st->jdst.error_exit = zep_JPEG_mem_error_exit_dst;
    st->src.client_data = st;
    st->dst.client_data = st;
    jpeg().jpeg_CreateDecompress(&st->src, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    st->made = true;
    jpeg().jpeg_CreateCompress(&st->dst, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    st->src.mem->max_memory_to_use = static_cast<long>(IMX_IMG_BUDGET);
    st->dst.mem->max_memory_to_use = static_cast<long>(IMX_IMG_BUDGET);
    st->src.src = &st->smgr;
    st->smgr.init_source = zep_JPEG_mem_init_src;
    st->smgr.fill_input_buffer = zep_JPEG_mem_fill_input_buffer;
    st->smgr.skip_input_data = zep_JPEG_mem_skip_input_data;
    st->smgr.resync_to_restart = jpeg().jpeg_resync_to_restart;
    st->smgr.term_source = zep_JPEG_mem_term_src;
    st->dst.dest = &st->dmgr;
    st->dmgr.init_destination = zep_JPEG_mem_init_dst;
    st->dmgr.empty_output_buffer = zep_JPEG_mem_empty_output_buffer;
    st->dmgr.term_destination = zep_JPEG_mem_term_dst;
    if (st->flags & ZEP_JP_COPY_APP1) jpeg().jpeg_save_markers(&st->src, JPEG_APP0 + 1, 0xFFFF);
    jpeg().jpeg_save_markers(&st->src, JPEG_APP0 + 2, 0xFFFF);
    return 1;
}

static int jp_j_header(jp_state *st, int *complete) {
    if (setjmp(st->jb)) return 0;
    *complete = jpeg().jpeg_read_header(&st->src, TRUE) == JPEG_HEADER_OK;
    return 1;
}

// 1 done, 0 error exit, 2 no coefficients
static int jp_j_body(jp_state *st) {
    if (setjmp(st->jb)) return 0;
    jvirt_barray_ptr *coefs = jpeg().jpeg_read_coefficients(&st->src);
    if (!coefs) return 2;
    jpeg().jpeg_copy_critical_parameters(&st->src, &st->dst);
    jpeg().jpeg_write_coefficients(&st->dst, coefs);
    for (jpeg_saved_marker_ptr m = st->src.marker_list; m; m = m->next) {
        // the ICC profile segments the copy step wrote survive as well
        if (m->marker == JPEG_APP0 + 1 ||
            (m->marker == JPEG_APP0 + 2 && m->data_length >= 14 && std::memcmp(m->data, icc_overhead, 12) == 0))
            jpeg().jpeg_write_marker(&st->dst, m->marker, m->data, m->data_length);
    }
    if (st->flags & ZEP_JP_INVERT) {
        const unsigned mcuw = 8u * static_cast<unsigned>(st->src.max_h_samp_factor);
        const int mcus = static_cast<int>((st->src.image_width + mcuw - 1) / mcuw);
        for (int ci = 0; ci < st->src.num_components; ++ci) {
            jpeg_component_info *comp = &st->src.comp_info[ci];
            const JDIMENSION width = static_cast<JDIMENSION>(comp->h_samp_factor * mcus);
            for (JDIMENSION row = 0; row < comp->height_in_blocks; row += static_cast<JDIMENSION>(comp->v_samp_factor)) {
                JBLOCKARRAY rows = (*st->src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&st->src), coefs[ci],
                                                                       row, static_cast<JDIMENSION>(comp->v_samp_factor), TRUE);
                for (int r = 0; r < comp->v_samp_factor && row + static_cast<JDIMENSION>(r) < comp->height_in_blocks; ++r)
                    for (JDIMENSION b = 0; b < width; ++b)
                        for (int k = 0; k < DCTSIZE2; ++k) rows[r][b][k] = static_cast<JCOEF>(-rows[r][b][k]);
            }
        }
    }
    jpeg().jpeg_finish_compress(&st->dst);
    jpeg().jpeg_finish_decompress(&st->src);
    return 1;
}

static void jp_destroy(jp_state *st) {
    if (!st->made) return;
    st->made = false;
    jpeg().jpeg_destroy_compress(&st->dst);
    jpeg().jpeg_destroy_decompress(&st->src);
}
}

namespace zep_ip_detail {

struct jp_owner {
    jp_state *st;
    ~jp_owner() { jp_destroy(st); }
};

void src_corrupt(jp_state *st) {
    zep_bas_set_errmsg(st->core, ZEP_E_CORRUPT_JPEG_IMAGE, zep_bas_errprintf(st->core, "%d", st->imageid), nullptr,
                       nullptr, nullptr);
}

void dst_corrupt(jp_state *st, const char *text) {
    zep_bas_set_errmsg(st->core, ZEP_E_PROBLEMS_DURING_JPEG, zep_bas_errprintf(st->core, "%d", st->imageid), text,
                       nullptr, nullptr);
}

}  // namespace zep_ip_detail

int zep_jp_transcode(zep_ip_doc *doc, int imageid, const unsigned char *data, size_t length, int flags,
                     bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    if (!zep_jp_api()) {
        zep_bas_set_errmsg(core, ZEP_E_PROBLEMS_DURING_JPEG, zep_bas_errprintf(core, "%d", imageid),
                           "libjpeg cannot be loaded", nullptr, nullptr);
        return 0;
    }
    bas_mem<jp_state> holder{core, static_cast<jp_state *>(zep_bas_malloc_impl(core, sizeof(jp_state), "zep_jp_transcode"))};
    jp_state *st = holder.get();
    std::memset(static_cast<void *>(st), 0, sizeof *st);
    st->core = core;
    st->imageid = imageid;
    st->out = out;
    st->flags = flags;
    st->smgr.next_input_byte = data;
    st->smgr.bytes_in_buffer = length;
    jp_owner owner{st};
    int result = 1;
    int complete = 0;
    int step = jp_j_create(st);
    if (step && zep_bas_logg_is_enabled(core, 5, bas_lc_image)) st->jsrc.trace_level = st->jdst.trace_level = 5;
    if (step) step = jp_j_header(st, &complete);
    st->cberr.raise_pending(core);
    if (step && !complete) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tlibjpeg couldn't read header\n");
        src_corrupt(st);
        return 0;
    }
    if (step) {
        zep_jp_fix_decompress_colorspace(&st->src);
        // the coefficients of the whole image are held at once
        zep_ip_budget_bytes(core, imageid,
                            {st->src.image_width, st->src.image_height,
                             static_cast<uint64_t>(st->src.num_components), sizeof(JCOEF)});
        step = jp_j_body(st);
        st->cberr.raise_pending(core);
        if (step == 2) {
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tlibjpeg couldn't read coefficients\n");
            src_corrupt(st);
            return 0;
        }
    }
    if (!step) {
        dst_corrupt(st, st->msg);
        result = 0;
    }
    if (st->jsrc.num_warnings)
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tlibjpeg total: %d corrupt data warning(s)\n",
                          static_cast<int>(st->jsrc.num_warnings));
    if (result && st->jdst.num_warnings) {
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tlibjpeg: %d warning(s) for output\n",
                          static_cast<int>(st->jdst.num_warnings));
        char text[JMSG_LENGTH_MAX];
        (*st->jdst.format_message)(reinterpret_cast<j_common_ptr>(&st->dst), text);
        dst_corrupt(st, text);
        result = 0;
    }
    return result;
}

int zep_process_JPEG_data(zep_ip_doc *doc, const zep_ir_opts *opts, int imageid, const unsigned char *data,
                          size_t length, bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    imx_opath *octx = zep_ip_doc_opath(doc);
    copy_plan plan;
    const int cs = static_cast<int>(zep_imx_opath_getnum(octx, "images[%d]/colorspaceid", imageid));
    const char *csname = cs >= 0 ? zep_imx_opath_getstr(octx, "colorspaces[%d]/name", cs) : nullptr;
    const bool icc_based = same_name(csname, "ICCBased");
    plan.icc4 = icc_based && zep_imx_opath_getnum(octx, "colorspaces[%d]/components", cs) == 4;
    plan.cmyk = same_name(csname, "DeviceCMYK") || plan.icc4;
    plan.decode_inverts = zep_ip_decode_inverts(core, octx, imageid) != 0;
    bool invert;
    if (plan.cmyk) {
        invert = !plan.decode_inverts;
        if (invert)
            zep_bas_logg_cond(core, 1, bas_lc_image, "\tCMYK JPEG image will be inverted (no /Decode array present)\n");
    } else {
        invert = zep_ip_image_inverted(core, octx, imageid) != 0;
        if (invert) zep_bas_logg_cond(core, 1, bas_lc_image, "\tJPEG image will be inverted because of /Decode array\n");
    }
    const bool transcode = invert || opts->validatejpeg;

    int result = -1;
    const bool failed = zep_bas_try(core, [&] {
        bas_file_owner temp{core, transcode ? zep_bas_fopen_membuf(core, "imagebuffer", JP_BLOCK) : nullptr};
        bas_file *target = transcode ? temp.get() : out;
        if (opts->keepxmp) {
            int xlen = 0;
            const char *xmp = zep_ip_get_metadata(doc, imageid, &xlen);
            if (xmp && xlen > 0 && xlen < XMP_MAX) {
                plan.xmp = xmp;
                plan.xmplen = xlen;
            } else if (xmp && xlen >= XMP_MAX) {
                zep_bas_logg_cond(core, 3, bas_lc_image, "\tJPEG XMP data too long (%d) for JPEG, ignored.\n", xlen + 33);
            }
        }
        if (icc_based) {
            // the XMP above belongs to the object paths too: keep a copy
            // before the profile's read replaces their stream buffer
            bas_mem<char> xmpcopy{core};
            if (plan.xmp) {
                xmpcopy.reset(static_cast<char *>(zep_bas_malloc_impl(core, static_cast<size_t>(plan.xmplen), "zep_process_JPEG_data")));
                std::memcpy(xmpcopy.get(), plan.xmp, static_cast<size_t>(plan.xmplen));
                plan.xmp = xmpcopy.get();
            }
            size_t n = 0;
            const char *prof = zep_ip_read_stream(doc, imageid, &n, ICC_MAX + 1, "", "colorspaces[%d]/csarray[1]", cs);
            if (prof && n > 0) {
                if (opts->keepiccprofile && n <= ICC_MAX && zep_bas_check_icc_profile(core, prof, n)) {
                    plan.icc = reinterpret_cast<const unsigned char *>(prof);
                    plan.icclen = n;
                } else {
                    zep_bas_logg_cond(core, 1, bas_lc_image, "\tDropping ICC profile with length=%d from image\n",
                                      static_cast<int>(n));
                }
            }
            result = copy_markers(core, plan, data, length, target);
        } else {
            result = copy_markers(core, plan, data, length, target);
        }
        if (result < 0) zep_bas_raise(core, ZEP_E_INVALID_JPEG_DATA, "DCTDecode");
        if (!transcode) return;
        result = -1;
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tTranscoding JPEG image (invert = %s)\n", invert ? "true" : "false");
        size_t n = 0;
        const unsigned char *block = zep_bas_freadall(temp.get(), &n);
        if (!block) zep_bas_assert_failed(core, "zep_jpeg", __LINE__);
        zep_bas_logg_cond(core, 1, bas_lc_image, "\tImage data before transcoding %p len %zu\n",
                          static_cast<const void *>(block), n);
        const int flags = (invert ? ZEP_JP_INVERT : 0) | ZEP_JP_COPY_APP1;
        result = zep_jp_transcode(doc, imageid, block, n, flags, out) ? 0 : -1;
    });
    if (failed) return -1;
    return result;
}

int zep_write_jpeg_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *opts, bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    imx_opath *octx = zep_ip_doc_opath(doc);
    zep_bas_freset(out, 0);
    const char *filter = nullptr;
    size_t n = 0;
    const char *data = nullptr;
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo", imageid) != 0) {
        filter = zep_imx_opath_getstr(octx, "images[%d]/filterinfo/name", imageid);
        data = zep_ip_read_stream(doc, imageid, &n, IMX_IMG_BUDGET, "keepfilter=true", "images[%d]", imageid);
    }
    if (data && n > 0) {
        // the object paths' buffer is reused by the reads that follow
        bas_mem<unsigned char> copy{core, static_cast<unsigned char *>(zep_bas_malloc_impl(core, n, "zep_write_jpeg_image"))};
        std::memcpy(copy.get(), data, n);
        zep_bas_freset(out, n);
        if (zep_process_JPEG_data(doc, opts, imageid, copy.get(), n, out) != -1) return 0;
    }
    // an image over the budget keeps that reason
    if (zep_bas_get_errnum(core) != ZEP_E_IMAGE_SIZE_EXCEEDS)
        zep_bas_set_errmsg(core, ZEP_E_INVALID_JPEG_DATA, filter ? filter : "null", nullptr, nullptr, nullptr);
    return -1;
}
