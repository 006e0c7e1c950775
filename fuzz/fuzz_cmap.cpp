// CMaps from hostile data: the first byte selects an embedded Code->CID
// CMap (optionally with an embedded parent), a CID->Unicode CMap, a
// ToUnicode CMap or a code list; after a parse the input's bytes are looked
// up as codes, and the tables must come out sorted.
#include <cstdlib>
#include <cstring>

#include "core/bas_memfile.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"
#include "fuzz/fuzz_util.h"

using namespace zep_fuzz::detail;

namespace {

// Parses hostile bytes as one of four kinds of character map and aborts when the result breaks its
// own rules. The entry point chooses the parser by the first byte and passes each map it obtains
// to the checker, which tests the order of the tables and then decodes the same input through two
// lookup paths that must agree. The map stack is created inside the guarded run but deleted
// outside it, so an error in between does not leak it.
void check(bas_core *core, fnt_cmapstack *stack, const fnt_cmap *c, const uint8_t *data, size_t size) {
    for (const auto &t : c->codes)
        for (uint32_t i = 1; i < t.count; ++i)
            if (t.p[i - 1].code >= t.p[i].code) std::abort();
    // Both ends are inclusive: 10-20 followed by 20-30 overlaps and aborts, 21-30 passes.
    for (const auto &t : c->ranges)
        for (uint32_t i = 0; i < t.count; ++i)
            if (t.p[i].first > t.p[i].last || (i && t.p[i - 1].last >= t.p[i].first)) std::abort();
    // Equal neighbours are allowed here, unlike in the code tables above.
    for (const auto *t : {&c->single_uni, &c->range_uni})
        for (uint32_t i = 1; i < t->count; ++i)
            if (t->p[i - 1].code > t->p[i].code) std::abort();
    // the shortcuts answer as the general lookups
    fnt_cmap general = *c;
    general.only_length = 0;
    auto same_units = [&](uint32_t code) {
        int v[FNT_CMAP_UVMAX], w[FNT_CMAP_UVMAX];
        const int n = zep_fnt_get_cmap_unicodelist(core, c, code, v);
        // The count is tested first, so the comparison below stays inside both arrays.
        if (n > FNT_CMAP_UVMAX || n != zep_bas_detail::cmap_unicodelist_search(c, code, w)) std::abort();
        for (int i = 0; i < n; ++i)
            if (v[i] != w[i]) std::abort();
    };
    size_t pos = 0;
    while (pos < size) {
        const size_t before = pos;
        size_t gpos = pos;
        const int cid = zep_fnt_get_cmap_cid(stack, c, data, &pos, size);
        if (cid != zep_fnt_get_cmap_cid(stack, &general, data, &gpos, size) || gpos != pos) std::abort();
        if (cid < 0) {
            // An unmapped code may leave pos anywhere, so the scan restarts one byte after the
            // last start, which also guarantees that it ends.
            pos = before + 1;
            continue;
        }
        // A code takes one to four bytes and a CID fits 16 bits.
        if (pos <= before || pos > before + 4 || cid > 0xFFFF) std::abort();
        same_units(static_cast<uint32_t>(cid));
    }
    for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
        const uint32_t code = (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16) | (uint32_t(data[i + 2]) << 8) | data[i + 3];
        same_units(code);
        same_units(code & 0xFFFF);
        // Arbitrary 32-bit codes seldom fall near direct_first, so this one is placed at most 4095
        // above it.
        same_units(c->direct_first + (code & 0xFFF));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz_core core;
    const unsigned sel = take_byte(data, size);
    fnt_cmapstack *stack = nullptr;
    // Only the address matters: it identifies the owner of the maps when they are loaded and
    // released.
    int owner = 0;
    core.run([&] {
        zep_fnt_register_errtab(core);
        stack = zep_fnt_new_cmapstack(core);
        const char *text = reinterpret_cast<const char *>(data);
        switch (sel % 4) {
        case 0: {
            // the second half, when selected, is the embedded parent
            const size_t half = (sel & 4) ? size / 2 : size;
            // With 9 bytes and a parent selected, the map gets 4 and the parent 5; without one the
            // parent length is 0.
            const int idx = zep_fnt_load_embedded_cmap(stack, "F", text, half, "P", (sel & 4) ? text + half : nullptr,
                                                       size - half, &owner);
            if (idx >= 0) check(core, stack, zep_fnt_get_cmap(stack, idx), data, size);
            unsigned char code[4];
            int len = 0;
            // The first call passes -1 to start the walk, later ones 0; the limit bounds maps with
            // huge ranges.
            for (int i = 0; idx >= 0 && i < 4096; ++i)
                if (zep_fnt_get_cmap_nextcid(core, stack, idx, i ? 0 : -1, code, &len, nullptr, nullptr) < 0) break;
            zep_fnt_release_document_cmaps(stack, &owner);
            break;
        }
        case 1: {
            fnt_cmap rec;
            zep_fnt_init_cmap(core, &rec, "F", fnt_cid2unicode);
            rec.owner = &owner;
            if (fnt_parse_cmap(core, stack, text, size, fnt_cid2unicode, &rec, "F")) check(core, stack, &rec, data, size);
            // The record is on the stack and is cleaned up whether or not the parse succeeded; the
            // ToUnicode map below is also freed as a block.
            zep_fnt_cleanup_cmap(core, &rec);
            break;
        }
        case 2: {
            fnt_cmap *c = zep_fnt_load_tounicode_cmap(stack, "F", text, size);
            if (c) {
                check(core, stack, c, data, size);
                zep_fnt_cleanup_cmap(core, c);
                zep_bas_free(core, c);
            }
            break;
        }
        default: {
            // The loader takes a name instead of a buffer, so the bytes are first registered as an
            // in-memory file.
            zep_bas__create_memfile(core, "F.cl", data, size, "");
            const int idx = zep_fnt_load_tounicode_codelist(stack, "F", 0);
            if (idx >= 0) check(core, stack, zep_fnt_get_cmap(stack, idx), data, size);
            break;
        }
        }
    });
    zep_fnt_delete_cmapstack(stack);
    return 0;
}
