// Font-file scan and registration: the fonts a file holds become resources
// so that fonts named in documents can be found on disk.
#include "fonts/fnt_fontscan.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "fonts/fnt_truetype.h"
#include "fonts/fnt_ttload.h"
#include "fonts/fnt_type1.h"

namespace {

using file_guard = bas_file_owner;

// A temporary record, released on every exit.
struct temp_font {
    fnt_font font;
    explicit temp_font(bas_core *core) { zep_fnt_init_font(core, &font); }
    ~temp_font() { zep_fnt_cleanup_font(&font); }
};

// Takes the first non-empty of resname, fontname and psname; for a collection fontname goes ahead
// of resname. The result is never null, an empty text standing for a nameless font. It points into
// f, so it must be used or copied before the record is cleaned up.
const char *preferred_name(const fnt_font *f, int kind) {
    const char *order[3] = {f->resname.get(), f->fontname.get(), f->psname.get()};
    if (kind == fnt_file_ttc) std::swap(order[0], order[1]);
    for (const char *n : order)
        if (n && *n) return n;
    return "";
}

// The block includes the terminator and passes to the caller, outliving the temporary record the
// text came from.
char *copy_text(bas_core *core, const char *s) {
    const size_t n = std::strlen(s);
    char *p = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, "zep_fnt_get_fontnames"));
    std::memcpy(p, s, n + 1);
    return p;
}

// The first of path with its extension replaced by ext (lower, then upper
// case) that exists, registered in category under name.
void register_sibling(bas_core *core, const char *path, const char *name, const char *lower, const char *upper,
                      const char *category) {
    const char *dot = std::strrchr(path, '.');
    const char *slash = std::strrchr(path, '/');
    // A dot starts an extension only behind the last slash: for /a.b/font the stem is the whole
    // path, for /a/font.pfb it is /a/font.
    const size_t stem = dot && (!slash || dot > slash) ? size_t(dot - path) : std::strlen(path);
    // The 5 bytes are a four-character extension and its terminator, copied below as a fixed size,
    // so lower and upper must each have exactly four characters.
    if (stem + 5 > BAS_FILENAME_MAX) return;
    for (const char *ext : {lower, upper}) {
        char candidate[BAS_FILENAME_BUFSIZE];
        std::memcpy(candidate, path, stem);
        std::memcpy(candidate + stem, ext, 5);
        // Opened just to learn whether the file exists. The return after a hit keeps the
        // upper-case form from being registered as well.
        file_guard g{core, zep_bas_fsearch_fopen(core, candidate, nullptr, 0, "font ", 0)};
        if (!g.get()) continue;
        zep_bas_add_resource(core, category, name, candidate);
        return;
    }
}

}  // namespace

void fnt_set_fontoutline_resource(fnt_font *f, const char *path, int kind) {
    bas_core *core = f->core;
    const char *r = preferred_name(f, kind);
    if (!*r) return;
    zep_bas_logg_cond(core, 2, bas_lc_font, "\tResname=%s\n", r);
    zep_bas_add_resource(core, "FontOutline", r, path);
    // The other names lead to r, not to the path. With resname A, fontname B, fullname A and kind
    // 0, FontOutline gets A with the path and FontnameAlias gets B with A.
    for (const char *alias : {f->resname.get(), f->fontname.get(), f->fullname.get(), f->psname.get()})
        if (alias && *alias && std::strcmp(alias, r) != 0) zep_bas_add_resource(core, "FontnameAlias", alias, r);
}

// With names null the fonts are registered as resources; otherwise the caller receives allocated
// copies of their names instead. The result is 0 on every path, so an outcome shows only in names
// or in the resources. In a collection the slot index is the member's index, and a skipped member
// leaves its slot untouched, so the caller should clear the array first.
int zep_fnt_get_fontnames(bas_core *core, char **names, const char *filename) {
    char found[BAS_FILENAME_BUFSIZE] = {0};
    file_guard g{core, zep_bas_fsearch_fopen(core, filename, found, sizeof found, "font ", 0)};
    if (!g.get()) return 0;
    zep_bas_logg_cond(core, 1, bas_lc_font, "\n\tFile \"%s\" found\n", found);
    unsigned char header[12 + 44] = {0};
    if (zep_bas_fread(header, 1, 12, g.get()) != 12) return 0;
    int members = 0;
    int kind = zep_fnt_test_tt_font(core, g.get(), header, &members, 1);
    if (kind <= 0) {
        if (zep_fnt_test_type1_font(core, header, 12) == 0) return 0;
        temp_font t(core);
        // Reading the header has moved the file position, and the Type 1 reader is to start at the
        // first byte.
        zep_bas_fseek(g.get(), 0, SEEK_SET);
        zep_fnt_read_type1_file(&t.font, found, g.get());
        g.release();  // the record owns the file now
        if (!zep_fnt_get_type1_fontnames(&t.font)) return 0;
        const char *r = preferred_name(&t.font, 0);
        if (names) {
            names[0] = copy_text(core, r);
            return 0;
        }
        fnt_set_fontoutline_resource(&t.font, found, 0);
        if (*r) {
            register_sibling(core, found, r, ".afm", ".AFM", "FontAFM");
            register_sibling(core, found, r, ".pfm", ".PFM", "FontPFM");
        }
        return 0;
    }
    if (kind == fnt_file_ttc) {
        for (int i = 0; i < members; ++i) {
            // A fresh record per member keeps one member's names out of the next; an unreadable
            // member is passed over without ending the scan.
            temp_font t(core);
            if (zep_fnt_read_ttc_font(&t.font, g.get(), found, i) != 1) continue;
            if (zep_fnt_read_tt_names(&t.font, g.get(), found, kind) != 1) continue;
            if (names && i < FNT_SCAN_MAXNAMES)
                names[i] = copy_text(core, preferred_name(&t.font, kind));
            else if (!names)
                fnt_set_fontoutline_resource(&t.font, found, kind);
        }
        return 0;
    }
    temp_font t(core);
    if (kind == fnt_file_woff || kind == fnt_file_woff2) {
        // the decoded program replaces the image: checked and uncompressed
        if (zep_fnt_check_tt_font(core, found, "face", &t.font, 1) != 1) return 0;
    }
    if (zep_fnt_read_tt_names(&t.font, g.get(), found, kind) != 1) return 0;
    if (names)
        names[0] = copy_text(core, preferred_name(&t.font, kind));
    else
        fnt_set_fontoutline_resource(&t.font, found, kind);
    return 0;
}
