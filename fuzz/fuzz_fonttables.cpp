// The Unicode tables of a font record over arbitrary cmap-like entries and
// glyph names: entering, cleaning and looking up intervals, extra values per
// GID, glyph-name lookup and analysis with a glyph report, private-use
// values. Every lookup must stay in the tables and the cleaned intervals
// must be ordered and disjoint.
#include <cstdlib>
#include <string>
#include <vector>

#include "fonts/fnt_glrep.h"
#include "fonts/fnt_unicode.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    unsigned mode = take_byte(data, size);
    unsigned glyphs = take_byte(data, size) + 1;
    // entries: 3 bytes of Unicode value, 2 of GID, up to the first 0xFF 0xFF
    std::vector<std::pair<int, int>> entries;
    while (size >= 5 && !(data[0] == 0xFF && data[1] == 0xFF)) {
        int u = (data[0] << 16) | (data[1] << 8) | data[2];
        int g = (data[3] << 8) | data[4];
        entries.emplace_back(u, g);
        data += 5;
        size -= 5;
    }
    // the rest: glyph names separated by NUL
    std::vector<std::string> names;
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            names.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    if (!cur.empty()) names.push_back(cur);

    fuzz_core core;
    fnt_font font;
    zep_fnt_init_font(core, &font);
    core.run([&] {
        font.pdffont = (mode & 4) != 0;
        font.glyph_count = static_cast<int32_t>(glyphs);
        zep_fnt_alloc_arrays(&font, FNT_A_INTERVALS | FNT_A_GID2UNI | FNT_A_GLYPHNAMES |
                                        FNT_A_GLREPORT | FNT_A_CODE2GID |
                                        ((mode & 1) ? FNT_A_DIRECT : 0u));
        for (size_t i = 0; i < entries.size(); ++i) {
            auto [u, g] = entries[i];
            zep_fnt_insert_unicode(&font, u, g, (mode & 2) != 0);
            zep_fnt_map_gid(&font, g, u);
            zep_fnt_set_puabit(&font, u);
            if (i % 3 == 0) zep_fnt_insert_puagid(&font, g, &u, 1);
            if (i == entries.size() / 2) zep_fnt_prepare_unicodetab(&font);  // twice: a table in two stages
        }
        zep_fnt_prepare_unicodetab(&font);
        for (int32_t i = 1; i < font.interval_count; ++i)
            if (font.intervals[static_cast<size_t>(i - 1)].last >= font.intervals[static_cast<size_t>(i)].first)
                std::abort();
        for (auto [u, g] : entries) {
            for (int d = -1; d <= 1; ++d) zep_fnt_unicode2gid(&font, u + d);
            int v[FNT_UVLIST_MAX];
            zep_fnt_puagid2uvlist(&font, g, v);
        }
        for (size_t i = 0; i < names.size() && i < font.glyphnames.size(); ++i)
            font.glyphnames[i] = names[i].c_str();
        for (size_t i = 0; i < names.size(); ++i) {
            if (zep_fnt_glyphname2gid(&font, names[i].c_str()) < -1) std::abort();
            int w = zep_fnt_analyze_font_glyphname(&font, names[i].c_str(), static_cast<int>(i & 0xFF),
                                                   (mode & 8) ? 0x307 | 0x200 : 0x307, nullptr, 0);
            uint16_t buf[FNT_UVLIST_MAX];
            int n = zep_fnt_get_font_unicodelist(&font, w, buf);
            if (n < 0 || n > FNT_UVLIST_MAX) std::abort();
        }
        zep_fnt_prepare_puagidtab(&font);
    });
    zep_fnt_cleanup_font(&font);
    return 0;
}
