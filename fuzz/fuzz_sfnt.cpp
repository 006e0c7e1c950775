// The sfnt reader over caller bytes: the offset table (a collection member
// picked by a face name), every metric, naming and cmap table, the font
// values and lookups through the chosen subtable. Mode byte: bit 0 not
// embedded, bit 1 a collection with a NUL-terminated face name in front,
// bit 2 the 8-bit cmap choice, bit 3 the vertical tables.
#include <cstring>

#include "fonts/fnt_truetype.h"
#include "fuzz/fuzz_fontimg.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned mode = take_byte(data, size);
    std::string face;
    if (mode & 2) {
        while (size > 0 && *data != 0 && face.size() < 64) face.push_back(static_cast<char>(take_byte(data, size)));
        if (size > 0) take_byte(data, size);
    }
    if (size == 0) return 0;
    fuzz_core core;
    fnt_font font;
    zep_fnt_init_font(core, &font);
    core.run([&] {
        give_image(core, font, data, size);
        font.pdffont = (mode & 4) != 0;
        font.fonttype = fnt_TrueType;
    });
    tt_fontfile *tt = nullptr;
    core.run([&] {
        tt = zep_fnt_new_tt(core, &font);
        tt->filename = "fuzz.ttf";
        tt->facename = face.empty() ? nullptr : face.c_str();
        tt->embedded = !(mode & 1);
        zep_tt_set_source(tt, nullptr);
        if (zep_fnt_read_offset_tab(tt) != 1) return;
        zep_fnt_identify_glyphtype(tt);
        zep_tt_get_tab_head(tt);
        zep_tt_get_tab_hhea(tt);
        zep_tt_get_tab_maxp(tt);
        zep_tt_get_tab_hmtx(tt);
        zep_tt_get_tab_cmap(tt);
        zep_tt_get_tab_OS_2(tt);
        zep_tt_get_tab_SING(tt);
        zep_tt_get_tab_post(tt);
        zep_tt_get_tab_name(tt);
        zep_tt_get_tab_PCLT(tt);
        if (mode & 8) {
            zep_tt_get_tab_vhea(tt);
            zep_tt_get_tab_vmtx(tt);
            if (tt->glyph_type == 1)
                zep_tt_get_tab_loca(tt);
            else
                zep_tt_get_tab_VORG(tt);
            for (int g = 0; g < tt->num_glyphs && g < 64; ++g) zep_tt_gid2vmetrics(tt, g);
        }
        zep_fnt_set_tt_fontvalues(tt);
        for (int c = 0; c < 0x300; ++c) {
            tt_get_gid_by_win_cmap(tt, static_cast<uint16_t>(c), 0);
            tt_get_gid_by_mac_cmap(tt, c, 0);
            tt_get_gid_by_cmap12(tt, static_cast<uint32_t>(c) * 0x5B1u);
        }
        tt_get_gid_by_win_cmap(tt, 0xFFFF, 0);
        char buf[512];
        zep_fnt_get_font_codepages(&font, buf);
    });
    if (tt) {
        tt->keep = 0;
        zep_fnt_delete_tt(tt);
    }
    zep_fnt_cleanup_font(&font);
    return 0;
}
