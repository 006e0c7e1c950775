// JBIG2 output: the segments a PDF embeds (its globals and the image's own)
// located by their headers and copied into a standalone sequential file.
// The data is never decoded.
#ifndef ZEP_IMAGES_IP_JBIG2_H
#define ZEP_IMAGES_IP_JBIG2_H

#include <cstddef>
#include <cstdint>

#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_file.h"

// One parsed segment header.
struct jbig2_segment_header {
    uint32_t number;
    uint8_t flags;  // bit 0 deferred non-retain, bit 6 four-byte page association, bits 0..5 type
    uint32_t refcount;
    uint32_t *refs;  // owned; freed by jbig2_release_header
    uint32_t page;
    uint32_t datalen;  // 0xFFFFFFFF when unknown
    uint64_t hdroffset;
    uint32_t hdrsize;
    uint64_t dataoffset;
    uint32_t pageoffset;  // of the page association field within the header
};

void jbig2_reclaim_header(void *item);
void jbig2_release_header(void *context, void *item);
int zep_jbig2_segment_cmp(const void *a, const void *b);

// What the parse learns of the page.
struct jbig2_page_info {
    int striped;
    double width;
    double height;  // or the current end row of a striped page
};

enum { JBIG2_SEQUENTIAL = 0, JBIG2_RANDOM_ACCESS = 1, JBIG2_EMBEDDED = 2 };
// segment types the parser and writer act on (the low six bits of the flags)
enum {
    JBIG2_IMMEDIATE_GENERIC_REGION = 38,
    JBIG2_PAGE_INFORMATION = 48,
    JBIG2_END_OF_PAGE = 49,
    JBIG2_END_OF_STRIPE = 50,
    JBIG2_END_OF_FILE = 51
};

typedef size_t (*jbig2_read_proc)(void *dst, size_t size, size_t count, void *source);
typedef int (*jbig2_seek_proc)(void *source, int64_t offset, int whence);
typedef int64_t (*jbig2_tell_proc)(void *source);
typedef int (*jbig2_eof_proc)(void *source);

struct jbig2_reader;
jbig2_reader *zep_jbig2_open(bas_core *core, void *source, jbig2_read_proc read, jbig2_seek_proc seek,
                             jbig2_tell_proc tell, jbig2_eof_proc eof);
void zep_jbig2_close(jbig2_reader *r);

// A memory block as the reader's source.
struct jbig2_memsource {
    const unsigned char *data;
    size_t length;
    size_t position;
};
size_t zep_jbig2_fread(void *dst, size_t size, size_t count, void *source);
int zep_jbig2_fseek(void *source, int64_t offset, int whence);
int64_t zep_jbig2_ftell(void *source);
int zep_jbig2_feof(void *source);

// The headers of every segment up to the end of the source or an end-of-file
// segment; null on damaged data (logged, and *why names the reason). Every
// length is checked against what the source holds.
bas_vtr *zep_jbig2_parse_segment_headers(jbig2_reader *r, jbig2_page_info *page, int organisation, int fixpage,
                                         uint32_t pagenumber, const char **why);

// 1 when every byte was written, else 0.
int zep_jbig2_write_header(bas_file *f, int organisation, uint32_t pages);
int zep_jbig2_write_end_of_page_segment(bas_file *f, uint32_t number, uint32_t page);
int zep_jbig2_write_end_of_file_segment(bas_file *f, uint32_t number);

namespace zep_ip_detail {
// A standalone file from global segments (may be null) and the image's
// segments: 0, or -1 with the reason kept. The image id names the image in
// messages.
int jbig2_assemble(bas_core *core, int imageid, const unsigned char *globals, size_t globalslen,
                   const unsigned char *data, size_t datalen, bas_file *out);
}  // namespace zep_ip_detail

#endif
