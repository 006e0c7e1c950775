// Right-to-left text in visual order turned into logical order with ICU's
// bidi algorithm, and the map from input units to the text written.
#include <unicode/uchar.h>
#include <unicode/ubidi.h>
#include <unicode/utf16.h>

#include "core/bas_string.h"
#include "core/bas_util.h"
#include "engine/zep_unicode.h"

namespace {

// The characters UBIDI_REMOVE_BIDI_CONTROLS leaves out.
bool is_bidi_control(UChar c) {
    // The mask drops the two low bits, so 0x200C to 0x200F pass in one test: 0x200E & 0xFFFC is
    // 0x200C. The set has to agree with what ICU leaves out, because build_map skips these units
    // and expects each other one in the output.
    return (c & 0xFFFC) == 0x200C || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Marks the writer inserts (numbers, run boundaries).
bool is_inserted_mark(UChar c) { return c == 0x200E || c == 0x200F; }

// Frees its block when the scope ends, so the early error returns need no cleanup of their own. To
// hand a block on, mem is set to null first.
struct core_mem {
    bas_core *core;
    void *mem = nullptr;
    ~core_mem() { zep_bas_free(core, mem); }
};

// Returns 0 so that a caller can store the message and fail in one statement; a successful call
// returns a length above 0.
int record(bas_core *core, const char *function, UErrorCode st) {
    zep_bas_set_errmsg(core, ZEP_E_ICU_BIDI_FUNCTION, function, u_errorName(st), nullptr, nullptr);
    return 0;
}

// The position in out of every unit of in, walking the visual runs in the
// order ubidi_writeReordered writes them: right-to-left runs reversed by
// code points, controls left out, inserted marks skipped. False when the
// written text does not follow the runs.
bool build_map(UBiDi *bidi, const UChar *in, int32_t n, const UChar *out, int32_t outlen, int *map) {
    // The -1 stays for units that are not written, which are the removed controls.
    for (int32_t i = 0; i < n; ++i) map[i] = -1;
    UErrorCode st = U_ZERO_ERROR;
    const int32_t runs = ubidi_countRuns(bidi, &st);
    if (U_FAILURE(st)) return false;
    int32_t j = 0;
    // Matches one code point of the input with the next output position and moves j past it. It
    // compares as well as counts, so a map is accepted only if the output holds the expected
    // characters. The mirrored form passes too, since UBIDI_DO_MIRRORING writes ")" for "(" in a
    // right-to-left run.
    auto take = [&](int32_t start, int32_t units) {
        // next output position that is not an inserted mark
        while (j < outlen && is_inserted_mark(out[j])) ++j;
        if (j + units > outlen) return false;
        UChar32 c = units == 1 ? in[start] : U16_GET_SUPPLEMENTARY(in[start], in[start + 1]);
        UChar32 o = units == 1 ? out[j] : U16_GET_SUPPLEMENTARY(out[j], out[j + 1]);
        if (units == 2 && !(U16_IS_LEAD(out[j]) && U16_IS_TRAIL(out[j + 1]))) return false;
        if (o != c && o != u_charMirror(c)) return false;
        // A surrogate pair keeps its order, lead before trail, even in a reversed run.
        for (int32_t k = 0; k < units; ++k) map[start + k] = j++;
        return true;
    };
    for (int32_t r = 0; r < runs; ++r) {
        int32_t start = 0, length = 0;
        UBiDiDirection dir = ubidi_getVisualRun(bidi, r, &start, &length);
        // Compared with n - length because start + length could overflow before the test.
        if (start < 0 || length < 0 || start > n - length) return false;
        const int32_t end = start + length;
        if (dir == UBIDI_LTR) {
            for (int32_t i = start; i < end;) {
                int32_t units = (U16_IS_LEAD(in[i]) && i + 1 < end && U16_IS_TRAIL(in[i + 1])) ? 2 : 1;
                if (!(units == 1 && is_bidi_control(in[i])) && !take(i, units)) return false;
                i += units;
            }
        } else {
            // With a three-letter run at 0 and an inserted mark in out[0], in[2] maps to 1, in[1]
            // to 2 and in[0] to 3.
            for (int32_t i = end; i > start;) {
                int32_t units = (U16_IS_TRAIL(in[i - 1]) && i - 2 >= start && U16_IS_LEAD(in[i - 2])) ? 2 : 1;
                i -= units;
                if (!(units == 1 && is_bidi_control(in[i])) && !take(i, units)) return false;
            }
        }
    }
    while (j < outlen && is_inserted_mark(out[j])) ++j;
    // Output left over means that the walk and the written text disagree, so the map is refused.
    return j == outlen;
}

}  // namespace

void zep_open_bidi(ZEP *p) {
    if (p->bidi) return;
    UBiDi *b = ubidi_open();
    if (!b) zep_bas_raise(p->core, BAS_E_NOMEM, "zep_open_bidi", sizeof(void *));
    p->bidi = b;
}

void zep_close_bidi(ZEP *p) {
    if (!p->bidi) return;
    ubidi_close(p->bidi);
    p->bidi = nullptr;
}

// Returns the number of units written to output, or 0 with a message set, also when nothing
// remains to be written. zep_open_bidi must have run before. A map, if asked for, has one int per
// input unit and belongs to the caller; it stays null on failure.
int zep_get_logical_text(ZEP *p, int direction, int flags, const bas_us *input, bas_us *output,
                         int **map) {
    bas_core *core = p->core;
    if (map) *map = nullptr;
    UBiDi *bidi = p->bidi;
    if (!bidi) return record(core, "ubidi_open()", U_MEMORY_ALLOCATION_ERROR);
    const size_t len = zep_bas_us_length(input);
    // room for the text and two marks per run must fit ICU's int32_t
    if (len > 0x1FFFFFFF) return record(core, "ubidi_setPara()", U_INDEX_OUTOFBOUNDS_ERROR);
    const int32_t n = static_cast<int32_t>(len);
    const UChar *text = reinterpret_cast<const UChar *>(zep_bas_us_get_cptr(const_cast<bas_us *>(input)));

    // The mode must be set before ubidi_setPara, which applies it while analysing the text.
    ubidi_setReorderingMode(bidi, direction == 2 && flags == 0 ? UBIDI_REORDER_INVERSE_NUMBERS_AS_L
                                                               : UBIDI_REORDER_INVERSE_FOR_NUMBERS_SPECIAL);
    UBiDiLevel level = direction == 1   ? 0
                       : direction == 2 ? 1
                       : direction == 3 ? UBIDI_DEFAULT_RTL
                                        : UBIDI_DEFAULT_LTR;
    UErrorCode st = U_ZERO_ERROR;
    // ICU keeps a pointer to text instead of a copy, so output is not touched until the map has
    // been built.
    ubidi_setPara(bidi, text, n, level, nullptr, &st);
    if (U_FAILURE(st)) return record(core, "ubidi_setPara()", st);

    const int32_t runs = ubidi_countRuns(bidi, &st);
    if (U_FAILURE(st)) return record(core, "ubidi_countRuns()", st);
    const uint16_t opts = UBIDI_DO_MIRRORING | UBIDI_INSERT_LRM_FOR_NUMERIC | UBIDI_REMOVE_BIDI_CONTROLS;
    // There are at most n runs, so cap is at most 3 * 0x1FFFFFFF = 0x5FFFFFFD and fits int32_t.
    int32_t cap = n + 2 * runs;
    core_mem buf{core};
    buf.mem = zep_bas_malloc_impl(core, zep_bas_size_mul(core, static_cast<size_t>(cap) + 1, sizeof(UChar),
                                                         "zep_get_logical_text"),
                                  "zep_get_logical_text");
    int32_t outlen = ubidi_writeReordered(bidi, static_cast<UChar *>(buf.mem), cap, opts, &st);
    // On overflow ICU returns the length it needs, so one more pass with that capacity is enough.
    if (st == U_BUFFER_OVERFLOW_ERROR && outlen > cap) {
        st = U_ZERO_ERROR;
        cap = outlen;
        buf.mem = zep_bas_realloc_impl(core, buf.mem,
                                       zep_bas_size_mul(core, static_cast<size_t>(cap) + 1, sizeof(UChar),
                                                        "zep_get_logical_text"),
                                       "zep_get_logical_text");
        outlen = ubidi_writeReordered(bidi, static_cast<UChar *>(buf.mem), cap, opts, &st);
    }
    if (U_FAILURE(st)) return record(core, "ubidi_writeReordered()", st);
    if (outlen <= 0) return record(core, "ubidi_writeReordered()", U_ZERO_ERROR);
    const auto *out = static_cast<const UChar *>(buf.mem);

    if (map) {
        core_mem m{core};
        m.mem = zep_bas_malloc_impl(core, zep_bas_size_mul(core, static_cast<size_t>(n), sizeof(int), "zep_get_logical_text"),
                                    "zep_get_logical_text");
        if (!build_map(bidi, text, n, out, outlen, static_cast<int *>(m.mem)))
            return record(core, "ubidi_getVisualRun()", U_INTERNAL_PROGRAM_ERROR);
        *map = static_cast<int *>(m.mem);
        // Ownership has passed to the caller; without this the destructor would free the map just
        // returned.
        m.mem = nullptr;
    }
    zep_bas_us_shorten(output, 0);
    zep_bas_us_write(output, reinterpret_cast<const uint16_t *>(out), static_cast<size_t>(outlen));
    return outlen;
}
