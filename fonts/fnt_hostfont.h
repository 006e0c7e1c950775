// Host fonts: an sfnt image assembled from the tables of an installed font,
// over a provider that reaches the host's fonts. This build has no platform
// provider; callers (and tests) bring their own.
#ifndef ZEP_FONTS_FNT_HOSTFONT_H
#define ZEP_FONTS_FNT_HOSTFONT_H

#include <cstddef>
#include <cstdint>

#include "fonts/fnt_font.h"

// Program formats a provider reports.
enum : int {
    FNT_HF_OPENTYPE_PS = 1,
    FNT_HF_OPENTYPE_TT = 2,
    FNT_HF_TRUETYPE = 3,
    FNT_HF_TYPE1 = 4,
    FNT_HF_BITMAP = 5
};

inline constexpr int FNT_HF_MAX_TABLES = 1024;

struct fnt_hostfont_provider {
    void *opaque;
    // The font of name or null; fullname and psname (256 bytes each,
    // NUL-terminated, empty when unknown) receive its own names.
    void *(*open)(void *opaque, const char *name, char *fullname, char *psname);
    int (*format)(void *opaque, void *font);
    // Table tags in the font's order into tags (capacity entries); the count.
    int (*tables)(void *opaque, void *font, uint32_t *tags, int capacity);
    // The bytes of table tag, valid until close; 0 when it cannot be read.
    int (*table)(void *opaque, void *font, uint32_t tag, const unsigned char **data, size_t *length);
    void (*close)(void *opaque, void *font);
};

// 1 loaded into font's image; 0 found but not usable (message set); -1 not
// found (0 when quiet).
int zep_fnt_get_hostfont(fnt_font *font, const fnt_hostfont_provider *provider, const char *name, int quiet);

#endif
