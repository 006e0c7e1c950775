// Palettes of Indexed images and the inversion of stored samples: what the
// image writers need of the colour space and the decoding of an image.
#ifndef ZEP_IMAGES_IP_PALETTE_H
#define ZEP_IMAGES_IP_PALETTE_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"

struct imx_opath;

// The palette of Indexed colour space csid: n base components per entry,
// hival + 1 entries. Returns the bytes (those of the object paths, valid
// until their next stream query, unless *owned is set: then *owned is the
// palette, allocated here, and the caller frees it). A palette shorter than
// declared is completed with grays (warning 8415, as for a longer one);
// ZEP_E_PALETTE_INDEXED_COLORSPACE_IMAGE_ILLEGAL when the lookup is neither
// a string nor a stream.
const unsigned char *zep_ip_get_lookuptable(imx_opath *octx, bas_core *core, int imageid, int csid, int n, int bpc,
                                            uint32_t *palsize, uint32_t *hival, unsigned char **owned);
// Reverses the entries (i with hival - i), on a copy first when the palette
// is not owned yet (*palette then points at the copy).
void zep_ip_swap_palette(bas_core *core, int n, uint32_t hival, const unsigned char **palette,
                         unsigned char **owned);
// The samples of an Indexed image expanded into its base colour space, 8
// bits per component; *len in: the sample bytes to work on (bytes past
// sampleslen read as 0), out: the result's length. The caller frees the
// result; samples may be the object paths' stream buffer. Raises
// ZEP_E_IMAGE_SIZE_EXCEEDS above the image budget, before anything is
// allocated. compression: the TIFF compression of the samples (the CCITT
// codes reverse the palette).
unsigned char *zep_ip_idx_to_bc(imx_opath *octx, bas_core *core, const unsigned char *samples, size_t *len,
                                size_t sampleslen, int bpc, int imageid, int compression);

// 1 when the image's /Decode array inverts the samples ([1 0]).
int zep_ip_decode_inverts(bas_core *core, imx_opath *octx, int imageid);
// 1 when the stored samples must be inverted to show their colours: CCITT
// data with /BlackIs1, a Separation space, an inverting /Decode, each
// cancelling the other.
int zep_ip_image_inverted(bas_core *core, imx_opath *octx, int imageid);

// A palette of size bytes (zeroed) whose entries from offset / n up to hival
// are gray ramps; hival is clamped to 0..255 and n to 1..32, and only entries
// that lie wholly inside size are written. The caller frees it.
unsigned char *zep_fake_lookup_table(bas_core *core, int size, int offset, int n, int hival);

#endif
