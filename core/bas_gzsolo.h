// zlib on the core's allocator: stream set-up, compression start and
// one-shot decompression of a complete zlib stream.
#ifndef ZEP_CORE_BAS_GZSOLO_H
#define ZEP_CORE_BAS_GZSOLO_H

#include <zlib.h>

#include <cstddef>

#include "core/bas_core.h"

// zlib's allocation hooks; the opaque pointer is the core. They never raise:
// a failure is a null block, which zlib reports as Z_MEM_ERROR.
voidpf bas_gz_alloc(voidpf core, uInt items, uInt size);
void bas_gz_free(voidpf core, voidpf block);

// Clears the record and binds it to the core's allocator.
void zep_bas_gz_stream_init(bas_core *core, z_stream *stream);

enum { BAS_GZ_MINIMAL = 0, BAS_GZ_NORMAL = 1 };

// Sets the stream up (zep_bas_gz_stream_init) and starts compression;
// raises BAS_E_COMPRESSION_ERROR when zlib refuses.
void zep_bas_gz_deflate_init(bas_core *core, z_stream *stream, int profile, int level);

// Inflates the complete zlib stream src into dest. Returns Z_OK with *destlen
// set to the bytes produced, else Z_BUF_ERROR (destination too small, or a
// length of 4 GiB or more) or Z_DATA_ERROR (corrupt or cut short), with
// warning BAS_E_COMPRESSION_ERROR. Raises BAS_E_NOMEM only when memory runs
// out.
int zep_bas_gz_uncompress(bas_core *core, unsigned char *dest, size_t *destlen,
                          const unsigned char *src, size_t srclen);

// Tolerant inflating (distances that reach before the output start) where
// the zlib build allows it. A zlib that refuses is logged once per flag
// (the caller keeps one per handle) and the stream goes on strict.
// Returns true when the tolerant mode is on.
bool zep_bas_gz_inflate_tolerant(bas_core *core, z_stream *stream, int *refusal_logged);

// True when an inflate result means the data ended early: input used up
// without the stream's end, or a distance reaching before the output start
// (what a strict zlib reports for data cut from a larger stream).
bool zep_bas_gz_truncated(const z_stream *stream, int result);

#endif
