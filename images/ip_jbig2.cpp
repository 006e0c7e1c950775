// JBIG2 output. The parser only locates segments: every length it takes
// from the data is checked against what the source still holds before it
// is used, counts are bounded by the bytes left, and each segment ticks the
// interrupt, so a hostile stream ends with an error, not a hang.
#include "images/ip_jbig2.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/bas_intr.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_raise.h"
#include "images/ip_errnum.h"
#include "images/ip_output.h"
#include "opath/opx_opath.h"

// Turns the segments of a PDF's JBIG2 image into a standalone JBIG2 file, and holds the segment
// parser this needs. The writer reads the optional globals stream and then the image stream; each
// is parsed into a vector of segment records that hold offsets into its source rather than copies
// of the data. Both lists are merged by segment number and their bytes copied behind a new file
// header, followed by the closing segments. The parser reaches its source only through the read,
// seek, tell and eof callbacks kept here, and the memory versions of these serve the writer.
// Source buffers and segment vectors must stay alive until the copying is done.
struct jbig2_reader {
    bas_core *core;
    void *source;
    jbig2_read_proc read;
    jbig2_seek_proc seek;
    jbig2_tell_proc tell;
    jbig2_eof_proc eof;
};

namespace zep_ip_detail {

struct jbig2_type {
    int type;
    const char *keyword;
};

// Keyed by the low six bits of a segment's flags byte. The table also decides what the parser
// accepts: header() fails on a type that has no entry here.
const jbig2_type jbig2_segment_types[] = {
    {0, "symbol dictionary"},
    {4, "intermediate text region"},
    {6, "immediate text region"},
    {7, "immediate losless text region"},
    {16, "pattern dictionary"},
    {20, "intermediate halftone region"},
    {22, "immediate halftone region"},
    {23, "immediate losless halftone region"},
    {36, "intermediate generic region"},
    {38, "immediate generic region"},
    {39, "immediate losless generic region"},
    {40, "intermediate generic refinement region"},
    {42, "immediate generic refinement region"},
    {43, "immediate losless generic refinement region"},
    {48, "page information"},
    {49, "end of page"},
    {50, "end of stripe"},
    {51, "end of file"},
    {52, "profiles"},
    {53, "tables"},
    {62, "extension"},
};

// Null for a type outside the table. log_header() can print the result directly because header()
// has already rejected such types.
const char *type_keyword(int type) {
    for (const jbig2_type &t : jbig2_segment_types)
        if (t.type == type) return t.keyword;
    return nullptr;
}

// As a data length this means that the segment does not state its size. data() replaces it with
// the measured length, so later code can add and copy datalen as it stands.
constexpr uint32_t UNKNOWN_LENGTH = 0xFFFFFFFF;
constexpr int TICK_REASON = 5;

// Ties the record size, the reset, the release of refs and the order by number to the vectors that
// hold segment headers.
const bas_ced header_ced = {sizeof(jbig2_segment_header), jbig2_reclaim_header, jbig2_release_header,
                            zep_jbig2_segment_cmp};

using vtr_owner = bas_owner<bas_vtr, zep_bas_vtr_delete>;

// The parse of one source; a failure stores its message and leaves.
struct parser {
    // Borrowed from the caller; the parser moves the source position but neither opens nor closes
    // the reader.
    jbig2_reader *r;
    bool trace;  // the step-by-step log lines, asked once per parse
    // Points at a string literal and is handed on to the caller, where it outlives the parser. A
    // message built in a local buffer would dangle.
    const char *why = nullptr;
    // Number and start of the header being read, kept for the failure log line. The offset is set
    // first, so when the number itself cannot be read the log shows the new offset with the
    // preceding number.
    uint32_t number = 0;
    int64_t offset = 0;

    int64_t pos() { return r->tell(r->source); }
    // the bytes from here to the end of the source
    int64_t left() {
        // The callbacks offer no size query, so the end is found by seeking there and back. The
        // position is unchanged afterwards. A source that cannot seek to its end counts as having
        // nothing left, which makes the length checks fail for any non-zero length.
        const int64_t here = pos();
        if (r->seek(r->source, 0, SEEK_END) != 0) return 0;
        const int64_t end = pos();
        r->seek(r->source, here, SEEK_SET);
        return end - here;
    }
    // one step of a header read at fpos
    void step(const char *fmt, uint32_t value, int64_t fpos) {
        if (trace) zep_bas_logg_cond(r->core, 5, bas_lc_image, fmt, value, static_cast<unsigned long long>(fpos));
    }
    void log_header(const jbig2_segment_header &h) {
        if (!trace) return;
        const int type = h.flags & 0x3F;
        zep_bas_logg_cond(r->core, 5, bas_lc_image,
                          "\tRead JBIG2 segment header\n\t\tnumber: %u\n\t\tdeferred non-retain: %s\n"
                          "\t\tpage association size: %u bytes\n\t\ttype: %u (%s)\n"
                          "\t\treferred-to segment count: %u\n\t\tpage association: %u\n\t\tdata length: %u\n"
                          "\t\theader offset: 0x%llx\n\t\theader size: %u\n",
                          h.number, (h.flags & 0x80) ? "true" : "false", (h.flags & 0x40) ? 4u : 1u,
                          static_cast<unsigned>(type), type_keyword(type), h.refcount, h.page, h.datalen,
                          static_cast<unsigned long long>(h.hdroffset), h.hdrsize);
        zep_bas_logg_cond(r->core, 5, bas_lc_image, "\t\treferenced segments:\n");
        // One log line for each reference, which is why the whole method returns early when
        // tracing is off.
        for (uint32_t i = 0; i < h.refcount; ++i) zep_bas_logg_cond(r->core, 5, bas_lc_image, "\t\t\t%u\n", h.refs[i]);
    }
    // Returns false so that a check can be written as "condition || fail(msg)" and passed straight
    // up as the result.
    bool fail(const char *msg) {
        why = msg;
        return false;
    }
    // A short read is a failure, never a partial success; dst may then be partly filled and must
    // not be used.
    bool bytes(void *dst, size_t n, const char *msg) { return r->read(dst, 1, n, r->source) == n || fail(msg); }
    bool u8(uint8_t *v, const char *msg) { return bytes(v, 1, msg); }
    // JBIG2 stores numbers with the high byte first: 0x01 0x2C gives 300. Built from bytes, the
    // result does not depend on the host's byte order.
    bool u16(uint32_t *v, const char *msg) {
        unsigned char b[2];
        if (!bytes(b, 2, msg)) return false;
        *v = (uint32_t{b[0]} << 8) | b[1];
        return true;
    }
    bool u32(uint32_t *v, const char *msg) {
        unsigned char b[4];
        if (!bytes(b, 4, msg)) return false;
        *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        return true;
    }
    bool skip(uint64_t n, const char *msg) {
        // Compared with the bytes left before seeking, since a file-like source may accept a seek
        // beyond its end. The check also keeps n small enough for the signed cast below.
        if (n > static_cast<uint64_t>(left())) return fail(msg);
        return r->seek(r->source, static_cast<int64_t>(n), SEEK_CUR) == 0 || fail(msg);
    }
    // the end sequence of an immediate generic region of unknown length
    bool find_end(const unsigned char seq[2]) {
        unsigned char buf[4096];
        // Carries the last byte over to the next block, so a marker split between two reads is
        // still found. -1 matches no byte, so the first byte can never complete a marker.
        int prev = -1;
        for (;;) {
            // Short blocks are fine here; only a read of nothing means that the source ended
            // without the marker.
            const size_t got = r->read(buf, 1, sizeof buf, r->source);
            if (got == 0) return fail("Insufficient data when looking for end marker of generic region segment");
            for (size_t i = 0; i < got; ++i) {
                if (prev == seq[0] && buf[i] == seq[1]) {
                    // continue right after the sequence
                    r->seek(r->source, -static_cast<int64_t>(got - i - 1), SEEK_CUR);
                    return true;
                }
                prev = buf[i];
            }
            // Once per block of up to 4096 bytes, so a long search can still be interrupted.
            zep_bas_intr_tick(r->core, &r->core->intr, nullptr, TICK_REASON);
        }
    }

    // Deals with the data that follows a header and leaves the source at the start of the next
    // segment. It fills page from the page information and end-of-stripe segments of pagenumber,
    // and measures a segment of unknown length. header() does not call it in random-access
    // organisation, where the data does not follow its header.
    bool data(jbig2_segment_header *h, jbig2_page_info *page, int fixpage, uint32_t pagenumber) {
        const int type = h->flags & 0x3F;
        // The change has to come before the page comparisons below: with pagenumber 1, a page
        // information segment on page 0 would otherwise not supply the width and height.
        if (type == JBIG2_PAGE_INFORMATION && h->page == 0 && fixpage) {
            zep_bas_logg_cond(r->core, 1, bas_lc_image,
                              "\tFixing bad value '0' for segment page association field of page information "
                              "segment,assuming segment page association value '1'\n");
            h->page = 1;
        }
        if (h->datalen == UNKNOWN_LENGTH) {
            // only an immediate generic region says where it ends
            if (type != JBIG2_IMMEDIATE_GENERIC_REGION) return fail("Insufficient data for JBIG2 segment data");
            // The region information field is 17 bytes: width, height, x and y of four bytes each
            // and one byte of flags. The generic region's own flags byte comes next.
            if (!skip(17, "Insufficient data when skipping immediate generic region segment information field"))
                return false;
            uint8_t rflags;
            if (!u8(&rflags, "Insufficient data when reading generic region segment flags field")) return false;
            zep_bas_logg_cond(r->core, 5, bas_lc_image, "\tMMR flag is %u\n", rflags & 1u);
            // The end marker depends on the coding: MMR data ends with two zero bytes,
            // arithmetically coded data with 0xFF 0xAC.
            static const unsigned char mmr0[2] = {0xFF, 0xAC}, mmr1[2] = {0x00, 0x00};
            if (!find_end((rflags & 1) ? mmr1 : mmr0)) return false;
            uint32_t rows;
            // The four-byte row count after the marker belongs to the segment's data. It is read
            // to move past it and its value is not used.
            if (!u32(&rows, "Insufficient data when looking for row count at end of generic region segment"))
                return false;
            // Counts from the start of the data to behind the row count. With 10 coded bytes this
            // is 17 + 1 + 10 + 2 + 4 = 34.
            const uint64_t len = static_cast<uint64_t>(pos()) - h->dataoffset;
            // A length equal to the mark would be taken for unknown again, and a larger one does
            // not fit datalen.
            if (len >= UNKNOWN_LENGTH) return fail("Calculated length of generic region segment too big");
            h->datalen = static_cast<uint32_t>(len);
            zep_bas_logg_cond(r->core, 5, bas_lc_image, "\tCalculated length of generic region segment as %u\n",
                              h->datalen);
            return true;
        }
        // the declared length must lie within the source, whatever is read of it
        if (static_cast<uint64_t>(h->datalen) > static_cast<uint64_t>(left()))
            return fail(type == JBIG2_PAGE_INFORMATION ? "Insufficient data for JBIG2 page information segment"
                                                       : "Insufficient data for JBIG2 segment data");
        if (type == JBIG2_PAGE_INFORMATION && h->page == pagenumber) {
            uint32_t w, hh;
            // Only width and height are read, eight bytes in all; the seek at the end passes over
            // the rest of the segment.
            if (h->datalen < 8) return fail("Insufficient data for JBIG2 page information segment");
            if (!u32(&w, "Error reading JBIG2 page bitmap width")) return false;
            if (!u32(&hh, "Error reading JBIG2 page bitmap height")) return false;
            page->width = w;
            // A height of all ones means that it is not known in advance. It then starts at 0 and
            // is raised by the end-of-stripe segments.
            page->striped = hh == 0xFFFFFFFF;
            page->height = page->striped ? 0 : hh;
            zep_bas_logg_cond(r->core, 5, bas_lc_image,
                              "\tRead JBIG2 page information segment data width %f height %f (fpos 0x%llx)\n",
                              page->width, page->height, static_cast<unsigned long long>(h->dataoffset));
        } else if (type == JBIG2_END_OF_STRIPE && h->page == pagenumber && page->striped) {
            uint32_t row;
            if (h->datalen < 4 || !u32(&row, "Error reading JBIG2 end-of-stripe data"))
                return fail("Error reading JBIG2 end-of-stripe data");
            // End rows must rise from stripe to stripe: 99 then 199 passes, 99 then 99 fails. The
            // test for a height above 0 lets the first stripe through.
            if (row <= page->height && page->height > 0)
                return fail("End row value in JBIG2 end-of-stripe data not increasing");
            page->height = row;
            if (trace)
                zep_bas_logg_cond(r->core, 5, bas_lc_image,
                                  "\tRead JBIG2 end-of-stripe segment data: new end row  %f (fpos 0x%llx)\n",
                                  static_cast<double>(row), static_cast<unsigned long long>(h->dataoffset));
        }
        // resume after the segment's data as declared
        return r->seek(r->source, static_cast<int64_t>(h->dataoffset + h->datalen), SEEK_SET) == 0 ||
               fail("Insufficient data for JBIG2 segment data");
    }

    // one header; *end set at an end-of-file segment or the end of the source
    bool header(bas_vtr *v, int organisation, bool *end, jbig2_page_info *page, int fixpage, uint32_t pagenumber,
                uint32_t *previous, bool first) {
        // Taken before anything is read, because hdroffset, pageoffset and hdrsize are all
        // measured from here.
        offset = pos();
        unsigned char nb[4];
        const size_t got = r->read(nb, 1, 4, r->source);
        // A sequential or embedded source may simply stop between two segments. One to three stray
        // bytes are an error, and so is reaching the end in random-access organisation, whose
        // header list has to finish with an end-of-file segment.
        if (got == 0 && organisation != JBIG2_RANDOM_ACCESS && r->eof(r->source)) {
            *end = true;
            return true;
        }
        if (got != 4) return fail("Error reading JBIG2 segment number");
        number = (uint32_t{nb[0]} << 24) | (uint32_t{nb[1]} << 16) | (uint32_t{nb[2]} << 8) | nb[3];
        step("\tReading JBIG2 segment header number %u (fpos 0x%llx)\n", number, offset);
        // Embedded streams are exempt from the order check, as jbig2_assemble sorts their segments
        // itself. Elsewhere a number of 0 is let through at any place.
        if (organisation != JBIG2_EMBEDDED && !first && number != 0 && number <= *previous)
            return fail("Error: JBIG2 segment number not in ascending order");
        *previous = number;
        uint8_t flags;
        int64_t at = pos();
        if (!u8(&flags, "Error reading JBIG2 segment header flags")) return false;
        step("\tRead JBIG2 segment header flags 0x%x (fpos 0x%llx)\n", flags, at);
        if (!type_keyword(flags & 0x3F)) return fail("Encountered unknown JBIG2 segment type");
        uint8_t c0;
        at = pos();
        if (!u8(&c0, "Error reading JBIG2 referred-to-segment count step 1")) return false;
        // The top three bits hold the count itself for 0 to 4 references, and the retention flags
        // share the same byte. The value 7 announces the long form; 5 and 6 are reserved.
        uint32_t count = c0 >> 5u;
        if (count == 5 || count == 6) return fail("Illegal value in JBIG2 referred-to-segment count");
        if (count == 7) {
            unsigned char b[3];
            if (!bytes(b, 3, "Error reading JBIG2 long format referred-to-segment count step 2")) return false;
            // The long form has 29 bits: the low five of the first byte and three more bytes. E0
            // 00 00 05 gives 5.
            count = (uint32_t{c0 & 0x1Fu} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
            // One retention bit for each reference and one for the segment itself, rounded up to
            // bytes: 5 references take (5 + 8) / 8 = 1 byte, 8 take 2. The sum is done in 64 bits.
            if (!skip((uint64_t{count} + 1 + 7) / 8, "Insufficient data for JBIG2 retention flags")) return false;
        }
        step("\tRead JBIG2 referred-to segment count %u (fpos 0x%llx)\n", count, at);
        // The width of each reference follows from this segment's own number, since it refers to
        // lower numbers only: segment 256 uses one byte, 257 two bytes and 65537 four.
        const uint32_t size = number <= 256 ? 1 : number <= 65536 ? 2 : 4;
        // the numbers must be there before anything is allocated for them
        if (uint64_t{count} * size > static_cast<uint64_t>(left()))
            return fail(size == 1   ? "Error reading JBIG2 single-byte referred-to segment number"
                        : size == 2 ? "Error reading JBIG2 two-byte referred-to segment number"
                                    : "Error reading JBIG2 four-byte referred-to segment number");
        // Entered in the vector before the remaining fields are read. When one of those reads
        // fails, the unfinished record goes away with the vector, which the caller of header()
        // discards.
        jbig2_segment_header &h = zep_bas_vtr_push(v, jbig2_segment_header);
        h.number = number;
        h.flags = flags;
        h.hdroffset = static_cast<uint64_t>(offset);
        if (count) {
            // Stored in the record at once, so that jbig2_release_header can free it if a later
            // read fails.
            h.refs = static_cast<uint32_t *>(
                zep_bas_malloc_impl(r->core, count * sizeof(uint32_t), "jbig2_parse_segment_header"));
            h.refcount = count;
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t ref = 0;
                uint8_t b8;
                if (size == 1) {
                    if (!u8(&b8, "Error reading JBIG2 single-byte referred-to segment number")) return false;
                    ref = b8;
                } else if (size == 2) {
                    if (!u16(&ref, "Error reading JBIG2 two-byte referred-to segment number")) return false;
                } else if (!u32(&ref, "Error reading JBIG2 four-byte referred-to segment number")) {
                    return false;
                }
                h.refs[i] = ref;
            }
        }
        // Place of the page association within the header. With two one-byte references it is 4 +
        // 1 + 1 + 2 = 8, and hdrsize becomes 13 with a one-byte page and the four-byte length.
        h.pageoffset = static_cast<uint32_t>(pos() - offset);
        at = pos();
        // This flag bit selects a four-byte page association instead of a single byte.
        if (flags & 0x40) {
            if (!u32(&h.page, "Error reading JBIG2 four-byte segment page association")) return false;
        } else {
            uint8_t p8;
            if (!u8(&p8, "Error reading JBIG2 one-byte segment page association")) return false;
            h.page = p8;
        }
        step("\tRead JBIG2 segment page association %u (fpos 0x%llx)\n", h.page, at);
        at = pos();
        if (!u32(&h.datalen, "Error reading JBIG2 segment data length")) return false;
        step("\tRead JBIG2 segment data length 0x%x (fpos 0x%llx)\n", h.datalen, at);
        h.dataoffset = static_cast<uint64_t>(pos());
        h.hdrsize = static_cast<uint32_t>(pos() - offset);
        log_header(h);
        if ((flags & 0x3F) == JBIG2_END_OF_FILE) {
            // The record is dropped so that the result holds content segments only and the writer
            // can add an end-of-file segment of its own. h must not be used after this.
            zep_bas_vtr_pop(v);  // an end-of-file segment ends the parse
            *end = true;
            return true;
        }
        // Here the next header follows directly; the data offsets are filled in once all headers
        // are known.
        if (organisation == JBIG2_RANDOM_ACCESS) return true;
        return data(&h, page, fixpage, pagenumber);
    }
};

}  // namespace zep_ip_detail

using namespace zep_ip_detail;

// Clears the record, which also sets refs to null, the value jbig2_release_header takes as nothing
// to free.
void jbig2_reclaim_header(void *item) { std::memset(item, 0, sizeof(jbig2_segment_header)); }

// The context is the core that was given when the vector was created. Setting refs to null makes a
// second release harmless.
void jbig2_release_header(void *context, void *item) {
    auto *h = static_cast<jbig2_segment_header *>(item);
    if (h->refs) zep_bas_free(static_cast<bas_core *>(context), h->refs);
    h->refs = nullptr;
}

// Compares instead of subtracting, because the difference of two 32-bit unsigned numbers need not
// fit an int: 0 against 0xFFFFFFFF must give -1.
int zep_jbig2_segment_cmp(const void *a, const void *b) {
    const uint32_t x = static_cast<const jbig2_segment_header *>(a)->number;
    const uint32_t y = static_cast<const jbig2_segment_header *>(b)->number;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The reader only borrows source, which must outlive it. It keeps the core so that zep_jbig2_close
// can free it without further arguments.
jbig2_reader *zep_jbig2_open(bas_core *core, void *source, jbig2_read_proc read, jbig2_seek_proc seek,
                             jbig2_tell_proc tell, jbig2_eof_proc eof) {
    auto *r = static_cast<jbig2_reader *>(zep_bas_malloc_impl(core, sizeof(jbig2_reader), "zep_jbig2_open"));
    *r = {core, source, read, seek, tell, eof};
    return r;
}

void zep_jbig2_close(jbig2_reader *r) {
    if (r) zep_bas_free(r->core, r);
}

// Works like fread and delivers whole items only: with 10 bytes left, a request for 5 items of 4
// bytes copies 8 bytes and returns 2. An item size of 0 or an overflowing product returns 0.
size_t zep_jbig2_fread(void *dst, size_t size, size_t count, void *source) {
    auto *m = static_cast<jbig2_memsource *>(source);
    size_t bytes;
    if (size == 0 || __builtin_mul_overflow(size, count, &bytes)) return 0;
    // The subtraction cannot wrap as long as position does not exceed length, which this function
    // and zep_jbig2_fseek both maintain.
    const size_t items = std::min(count, (m->length - m->position) / size);
    std::memcpy(dst, m->data + m->position, items * size);
    m->position += items * size;
    return items;
}

// Returns 0, or -1 with the position unchanged. The position right behind the last byte is valid,
// which left() needs to measure the source; anything beyond it is refused.
int zep_jbig2_fseek(void *source, int64_t offset, int whence) {
    auto *m = static_cast<jbig2_memsource *>(source);
    const auto len = static_cast<int64_t>(m->length);
    int64_t to;
    if (whence == SEEK_SET)
        to = offset;
    else if (whence == SEEK_CUR)
        to = static_cast<int64_t>(m->position) + offset;
    else if (whence == SEEK_END && offset <= 0)
        to = len + offset;
    else
        return -1;
    if (to < 0 || to > len) return -1;
    m->position = static_cast<size_t>(to);
    return 0;
}

int64_t zep_jbig2_ftell(void *source) { return static_cast<int64_t>(static_cast<jbig2_memsource *>(source)->position); }

// True as soon as the position reaches the end, whereas C's feof needs a failed read first.
// header() therefore asks only after a read that returned nothing.
int zep_jbig2_feof(void *source) {
    auto *m = static_cast<jbig2_memsource *>(source);
    return m->position >= m->length;
}

// Returns a vector that the caller owns, or null with *why set. Empty input in embedded or
// sequential organisation is no failure: it gives an empty vector and a null *why. The records
// hold offsets into the source and no pointers to it, so they stay valid after the reader is
// closed.
bas_vtr *zep_jbig2_parse_segment_headers(jbig2_reader *r, jbig2_page_info *page, int organisation, int fixpage,
                                         uint32_t pagenumber, const char **why) {
    bas_core *core = r->core;
    *why = nullptr;
    // The owner frees the vector and the references in it on the failure return; release() at the
    // end hands it to the caller.
    vtr_owner v{core, zep_bas_vtr_new(core, &header_ced, core, &vtr_dflt_parms)};
    parser p{r, zep_bas_logg_is_enabled(core, 5, bas_lc_image)};
    uint32_t previous = 0;
    bool end = false;
    for (bool first = true; !end; first = false) {
        zep_bas_intr_tick(core, &core->intr, nullptr, TICK_REASON);
        if (!p.header(v.get(), organisation, &end, page, fixpage, pagenumber, &previous, first)) {
            zep_bas_logg_cond(core, 5, bas_lc_image, "\t%s (segment number %u, file offset 0x%llx)\n", p.why, p.number,
                              static_cast<unsigned long long>(p.offset));
            *why = p.why;
            return nullptr;
        }
    }
    if (organisation == JBIG2_RANDOM_ACCESS) {
        // the data follows the headers, one segment after the other
        uint64_t at = static_cast<uint64_t>(p.pos());
        // Each segment starts where the preceding one ends: with the headers ending at 100 and
        // lengths 30 and 50, the offsets are 100 and 130.
        for (int i = 0; i < zep_bas_vtr_size(v.get()); ++i) {
            jbig2_segment_header &h = zep_bas_vtr_at(v.get(), jbig2_segment_header, i);
            // Without a length the start of the next segment cannot be computed, so this form
            // cannot be placed here.
            if (h.datalen == UNKNOWN_LENGTH) zep_bas_assert_failed(core, "jb2_parse", __LINE__);
            h.dataoffset = at;
            at += h.datalen;
        }
    }
    if (p.trace)
        for (int i = 0; i < zep_bas_vtr_size(v.get()); ++i) {
            const jbig2_segment_header &h = zep_bas_vtr_at(v.get(), jbig2_segment_header, i);
            zep_bas_logg_cond(core, 5, bas_lc_image, "\tJBIG2 segment data number %u offset 0x%llx length 0x%x\n",
                              h.number, static_cast<unsigned long long>(h.dataoffset), h.datalen);
        }
    return v.release();
}

namespace zep_ip_detail {

bool write_all(bas_file *f, const void *p, size_t n) { return zep_bas_fwrite(p, 1, n, f) == n; }

void jb_be32(unsigned char *b, uint32_t v) {
    b[0] = static_cast<unsigned char>(v >> 24);
    b[1] = static_cast<unsigned char>(v >> 16);
    b[2] = static_cast<unsigned char>(v >> 8);
    b[3] = static_cast<unsigned char>(v);
}

// Writes a segment that is nothing but its 11-byte header: number, flags, a zero count of
// references, a one-byte page and a zero data length.
int jb_end_segment(bas_file *f, uint32_t number, uint8_t flags, uint32_t page) {
    // The page field is a single byte here, as the flags written by the two callers do not select
    // the four-byte form.
    if (page >= 256) zep_bas_assert_failed(zep_bas_file_getbas(f), "jb2_write", __LINE__);
    unsigned char b[11] = {};
    jb_be32(b, number);
    b[4] = flags;
    b[6] = static_cast<unsigned char>(page);
    return write_all(f, b, sizeof b);
}

}  // namespace zep_ip_detail

// The file header takes 13 bytes: eight fixed ones, a flags byte whose lowest bit marks sequential
// organisation, and the page count.
int zep_jbig2_write_header(bas_file *f, int organisation, uint32_t pages) {
    if (organisation != JBIG2_SEQUENTIAL && organisation != JBIG2_RANDOM_ACCESS)
        zep_bas_assert_failed(zep_bas_file_getbas(f), "jb2_write", __LINE__);
    unsigned char b[13] = {0x97, 0x4A, 0x42, 0x32, 0x0D, 0x0A, 0x1A, 0x0A};
    b[8] = organisation == JBIG2_SEQUENTIAL ? 1 : 0;
    jb_be32(b + 9, pages);
    return write_all(f, b, sizeof b);
}

// 0x31 is 49, end of page, in the table of segment types.
int zep_jbig2_write_end_of_page_segment(bas_file *f, uint32_t number, uint32_t page) {
    return jb_end_segment(f, number, 0x31, page);
}

// 0x33 is 51, end of file. It belongs to no page, hence page 0.
int zep_jbig2_write_end_of_file_segment(bas_file *f, uint32_t number) { return jb_end_segment(f, number, 0x33, 0); }

namespace zep_ip_detail {

using reader_owner = bas_owner<jbig2_reader, zep_jbig2_close>;

// A sortable reference to one segment. h points into one of the two vectors and src is the buffer
// that its offsets count from, since globals and image data each start at 0.
struct entry {
    uint32_t number;
    const jbig2_segment_header *h;
    const unsigned char *src;
    bool global;
};

// The segments of one source, null with *why on damaged data.
bas_vtr *parse_block(bas_core *core, const unsigned char *data, size_t len, jbig2_page_info *page, const char **why) {
    // The memory source lives only for this call, which is enough because the returned records do
    // not refer to it.
    jbig2_memsource m{data, len, 0};
    reader_owner r{core, zep_jbig2_open(core, &m, zep_jbig2_fread, zep_jbig2_fseek, zep_jbig2_ftell, zep_jbig2_feof)};
    return zep_jbig2_parse_segment_headers(r.get(), page, JBIG2_EMBEDDED, 1, 1, why);
}

// Damaged segments: the reason goes to the log, the caller gets the number
// of a damaged image stream; -1.
int jbig2_damaged(bas_core *core, int imageid, const char *why) {
    zep_bas_logg_cond(core, 1, bas_lc_image, "\tBad JBIG2 data in image %d: %s\n", imageid, why);
    zep_bas_set_errmsg(core, ZEP_E_INSUFFICIENT_DATA_IMAGE, zep_bas_errprintf(core, "%d", imageid), nullptr, nullptr,
                       nullptr);
    return -1;
}

// Merges both segment lists into one sequential file with a single page. Returns 0, or -1 for
// damaged data, which also sets the error message, and for a failed write. Null globals mean that
// the image has none.
int jbig2_assemble(bas_core *core, int imageid, const unsigned char *globals, size_t globalslen,
                   const unsigned char *data, size_t datalen, bas_file *out) {
    jbig2_page_info page{};
    const char *why = nullptr;
    vtr_owner g{core};
    if (globals) {
        zep_bas_logg_cond(core, 5, bas_lc_image, "\tParsing global segments of JBIG2 image\n");
        g.reset(parse_block(core, globals, globalslen, &page, &why));
    }
    vtr_owner s{core};
    // Skipped when the globals were damaged, since a second parse would reset why and lose the
    // reason. After the check below, s is known to hold a vector.
    if (!why) {
        zep_bas_logg_cond(core, 5, bas_lc_image, "\tParsing image segments of JBIG2 image\n");
        s.reset(parse_block(core, data, datalen, &page, &why));
    }
    if (why) return jbig2_damaged(core, imageid, why);
    const int ng = g ? zep_bas_vtr_size(g.get()) : 0, ns = zep_bas_vtr_size(s.get());
    const size_t count = static_cast<size_t>(ng) + static_cast<size_t>(ns);
    // At least one entry is requested, so that two empty lists do not ask for zero bytes.
    bas_mem<entry> table{core, static_cast<entry *>(zep_bas_malloc_impl(core, (count ? count : 1) * sizeof(entry),
                                                                         "zep_write_jbig2_image"))};
    entry *t = table.get();
    // 13 bytes of file header and two closing segments of 11 bytes each. It is an upper bound: a
    // stream with its own end of page gets only one of them.
    uint64_t total = 13 + 22;
    size_t k = 0;
    for (int pass = 0; pass < 2; ++pass) {
        bas_vtr *v = pass == 0 ? g.get() : s.get();
        if (!v) continue;
        for (int i = 0; i < zep_bas_vtr_size(v); ++i) {
            const jbig2_segment_header &h = zep_bas_vtr_at(v, jbig2_segment_header, i);
            // The global flag serves the log only. The globals are entered first, which the stable
            // sort relies on to keep them ahead of image segments with the same number.
            t[k++] = {h.number, &h, pass == 0 ? globals : data, pass == 0};
            total += uint64_t{h.hdrsize} + h.datalen;  // each within its source: no overflow
        }
    }
    // globals first among equal numbers
    std::stable_sort(t, t + count, [](const entry &a, const entry &b) { return a.number < b.number; });
    const uint32_t last = count ? t[count - 1].number : 0;
    // The two closing segments take last + 1 and last + 2, so the last number may be at most
    // 0xFFFFFFFD, or the second would wrap to 0.
    if (last > 0xFFFFFFFDu) return jbig2_damaged(core, imageid, "segment number leaves no room for the end segments");
    zep_bas_freset(out, static_cast<size_t>(total));
    if (!zep_jbig2_write_header(out, JBIG2_SEQUENTIAL, 1)) return -1;
    zep_bas_logg_cond(core, 5, bas_lc_image, "\tWriting JBIG2 image, total segment count %u\n",
                      static_cast<unsigned>(count));
    for (size_t i = 0; i < count; ++i) {
        const jbig2_segment_header *h = t[i].h;
        zep_bas_logg_cond(core, 5, bas_lc_image, "\t\t%s segment %u header offset/size %lld/%u data offset/size %lld/%u\n",
                          t[i].global ? "Global" : "Image", h->number, static_cast<long long>(h->hdroffset), h->hdrsize,
                          static_cast<long long>(h->dataoffset), h->datalen);
        // Header and data are copied separately and unchanged, because other bytes may lie between
        // them in the source.
        if (!write_all(out, t[i].src + h->hdroffset, h->hdrsize)) return -1;
        if (h->datalen && !write_all(out, t[i].src + h->dataoffset, h->datalen)) return -1;
    }
    // a stream that ends its page itself gets no second end of page
    bool ends_page = false;
    for (size_t i = 0; i < count; ++i)
        if ((t[i].h->flags & 0x3F) == JBIG2_END_OF_PAGE) ends_page = true;
    // With segments 0, 1 and 2 the end of page gets 3 and the end of file 4; if the stream ends
    // its own page, the end of file takes 3. Without any segments numbering starts at 1.
    const uint32_t eop = count ? last + 1 : 1;
    if (!ends_page && !zep_jbig2_write_end_of_page_segment(out, eop, 1)) return -1;
    if (!zep_jbig2_write_end_of_file_segment(out, ends_page ? eop : eop + 1)) return -1;
    return 0;
}

}  // namespace zep_ip_detail

// Returns 0 when the file is written and -1 otherwise. Missing or empty image data sets the same
// error as damaged segments.
int zep_write_jbig2_image(zep_ip_doc *doc, int imageid, const zep_ir_opts *, bas_file *out) {
    bas_core *core = zep_ip_doc_core(doc);
    imx_opath *octx = zep_ip_doc_opath(doc);
    // Empties the output first, so that a failure before jbig2_assemble leaves no earlier content
    // in it.
    zep_bas_freset(out, 0);
    bas_mem<unsigned char> globals{core};
    size_t glen = 0;
    if (zep_imx_opath_getnum(octx, "type:images[%d]/filterinfo/decodeparms/JBIG2Globals", imageid) == 7) {
        const char *g = zep_ip_read_stream(doc, imageid, &glen, IMX_IMG_BUDGET, "",
                                           "images[%d]/filterinfo/decodeparms/JBIG2Globals", imageid);
        // the object paths reuse their buffer for the image's read
        globals.reset(static_cast<unsigned char *>(zep_bas_malloc_impl(core, glen ? glen : 1, "zep_write_jbig2_image")));
        // Stays non-null even for an empty globals stream, which is then parsed as a block without
        // segments.
        if (glen) std::memcpy(globals.get(), g, glen);
    }
    size_t n = 0;
    // Keeps the filter so that the JBIG2 segments themselves arrive, not decoded pixels. The
    // pointer refers to the shared read buffer, so no other stream may be read before
    // jbig2_assemble has finished.
    const char *data = zep_ip_read_stream(doc, imageid, &n, IMX_IMG_BUDGET, "keepfilter=true", "images[%d]", imageid);
    if (!data || n == 0) {
        zep_bas_set_errmsg(core, ZEP_E_INSUFFICIENT_DATA_IMAGE, zep_bas_errprintf(core, "%d", imageid), nullptr,
                           nullptr, nullptr);
        return -1;
    }
    return jbig2_assemble(core, imageid, globals.get(), glen, reinterpret_cast<const unsigned char *>(data), n, out);
}
