// Differential check of the CMap lookups against MuPDF: for every code that
// either side defines in the given CMaps of poppler-data, the CID and the
// code length must agree with pdf_decode_cmap + pdf_lookup_cmap.
// Usage: zep_cmap_diff RESOURCEFILE CMAPFILE... (exit 1 on a difference)
#include <cstdio>
#include <cstring>
#include <string>

#include "core/bas_resource.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace {

// Totals for one CMap file. A code that both sides define is looked up twice, so codes counts
// lookups and not distinct codes; notdef lookups are included in codes but not in bad.
struct counts {
    long codes = 0, bad = 0, notdef = 0;
};

// MuPDF reads no notdefchar/notdefrange blocks: codes only they cover are
// counted apart.
bool in_notdef(const fnt_cmap *c, const unsigned char *b, int len) {
    // The bytes are joined with the first one highest, so 81 40 becomes 0x8140, which is then
    // searched in the table for that code length. len must be 1 to 4, as it also picks the table.
    uint32_t v = 0;
    for (int i = 0; i < len; ++i) v = (v << 8) | b[i];
    const auto &t = c->notdefs[len - 1];
    for (uint32_t i = 0; i < t.count; ++i)
        if (v >= t.p[i].first && v <= t.p[i].last) return true;
    return false;
}

void compare(fnt_cmapstack *stack, const fnt_cmap *c, pdf_cmap *m, const unsigned char *b, int len,
             counts &k, const char *name) {
    size_t pos = 0;
    // pos goes in as 0 and is read afterwards as the number of bytes our lookup used, the
    // counterpart of n below.
    const int ours = zep_fnt_get_cmap_cid(stack, c, b, &pos, static_cast<size_t>(len));
    unsigned int cpt = 0;
    const int n = pdf_decode_cmap(m, const_cast<unsigned char *>(b), const_cast<unsigned char *>(b) + len, &cpt);
    const int theirs = pdf_lookup_cmap(m, cpt);
    ++k.codes;
    // Excused only if MuPDF has no CID, ours has one that used the whole code, and a notdef range
    // covers it. Any other mismatch falls through to the test below.
    if (theirs < 0 && ours >= 0 && static_cast<int>(pos) == len && in_notdef(c, b, len)) {
        ++k.notdef;
        return;
    }
    // Lengths count only where our side found a CID; two misses with the same negative result
    // agree, however many bytes each side took.
    if (ours != theirs || (ours >= 0 && static_cast<int>(pos) != n)) {
        // The increment is part of the test, so bad goes on counting after the tenth printed line.
        if (++k.bad <= 10) {
            std::printf("%s: code", name);
            for (int i = 0; i < len; ++i) std::printf(" %02x", b[i]);
            std::printf(": CID %d length %zu, MuPDF CID %d length %d\n", ours, pos, theirs, n);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RESOURCEFILE CMAPFILE...\n", argv[0]);
        return 2;
    }
    bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
    if (zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); })) return 2;
    zep_fnt_register_errtab(core);
    zep_bas_set_resourcefile(core, argv[1]);
    fnt_cmapstack *stack = zep_fnt_new_cmapstack(core);
    fz_context *ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    int status = 0;
    for (int a = 2; a < argc; ++a) {
        const char *path = argv[a];
        // Our loader gets the bare name, "H" for "maps/H", while MuPDF opens the full path. The
        // resource file must therefore lead that name to the same CMap.
        const char *name = std::strrchr(path, '/') ? std::strrchr(path, '/') + 1 : path;
        const int idx = zep_fnt_load_cmap(stack, name, fnt_code2cid);
        if (idx < 0) {
            std::printf("%s: %s\n", name, zep_bas_get_errmsg(core));
            status = 1;
            continue;
        }
        fz_stream *st = fz_open_file(ctx, path);
        pdf_cmap *m = pdf_load_cmap(ctx, st);
        fz_drop_stream(ctx, st);
        counts k;
        // our codes
        for (int i = 0;; ++i) {
            unsigned char code[4];
            int len = 0;
            // -1 starts the walk and 0 continues it. code and len are new in each round, so the
            // position is not kept in them; a negative result ends the walk.
            if (zep_fnt_get_cmap_nextcid(core, stack, idx, i ? 0 : -1, code, &len, nullptr, nullptr) < 0) break;
            compare(stack, zep_fnt_get_cmap(stack, idx), m, code, len, k, name);
        }
        // MuPDF's codes, as bytes of the codespace length that holds them
        auto each = [&](unsigned int lo, unsigned int hi) {
            // Where unsigned long has 64 bits, v can pass a hi of 0xFFFFFFFF and stop; a 32-bit
            // counter would wrap to 0 and loop forever.
            for (unsigned long v = lo; v <= hi; ++v) {
                int len = 0;
                // The first codespace that holds v as a number sets the length: 0x20 becomes the
                // byte 20 in a one-byte codespace, but 00 20 in a two-byte one.
                for (int s = 0; s < m->codespace_len && !len; ++s)
                    if (v >= m->codespace[s].low && v <= m->codespace[s].high) len = m->codespace[s].n;
                // Outside every codespace, the fewest bytes that hold v are taken, so 0x8140 gets
                // two.
                if (!len) len = v > 0xFFFFFF ? 4 : v > 0xFFFF ? 3 : v > 0xFF ? 2 : 1;
                unsigned char b[4];
                for (int i = 0; i < len; ++i) b[i] = static_cast<unsigned char>(v >> (8 * (len - 1 - i)));
                compare(stack, zep_fnt_get_cmap(stack, idx), m, b, len, k, name);
            }
        };
        for (int i = 0; i < m->rlen; ++i) each(m->ranges[i].low, m->ranges[i].high);
        for (int i = 0; i < m->xlen; ++i) each(m->xranges[i].low, m->xranges[i].high);
        // An mranges entry maps a single code to several values and has no high end, so low is
        // passed for both bounds.
        for (int i = 0; i < m->mlen; ++i) each(m->mranges[i].low, m->mranges[i].low);
        std::printf("%-16s %7ld lookups, %ld differences, %ld notdef codes MuPDF does not read\n", name, k.codes,
                    k.bad, k.notdef);
        if (k.bad) status = 1;
        pdf_drop_cmap(ctx, m);
    }
    fz_drop_context(ctx);
    zep_fnt_delete_cmapstack(stack);
    zep_bas_delete_core(core);
    return status;
}
