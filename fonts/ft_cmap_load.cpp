// Embedded and ToUnicode CMaps, code lists, byte strings converted through a
// CMap, enumeration of a CMap's mappings, and the CMap logs.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/bas_chartabs.h"
#include "core/bas_file.h"
#include "core/bas_logg.h"
#include "core/bas_printf.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"
#include "core/bas_utf.h"
#include "fonts/fnt_cmap.h"
#include "fonts/fnt_errnum.h"

namespace {

using namespace zep_bas_detail;

// Owner of ToUnicode maps (never in the stack): marks their data as a
// document's, so that a usecmap inside takes predefined names only.
const char tounicode_owner = 0;

using stringlist_owner = bas_owner<char *, zep_bas_cleanup_stringlist>;

// Accepts both cases of A to F; parse_hex relies on -1 to reject a word at its first other
// character.
int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hexadecimal word of a code list: digits, "0x" or "x" before them, or
// the form <...>; -1 when malformed or above limit.
int64_t parse_hex(const char *w, int64_t limit, bool prefixes) {
    // The marks around the digits are stripped by moving w and shortening n, so "<0041>", "0x0041"
    // and "x41" come out as 65 like "41".
    size_t n = std::strlen(w);
    if (prefixes) {
        if (n >= 2 && w[0] == '<' && w[n - 1] == '>') {
            ++w;
            n -= 2;
        } else if (n >= 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            w += 2;
            n -= 2;
        } else if (n >= 1 && (w[0] == 'x' || w[0] == 'X')) {
            ++w;
            --n;
        }
    }
    // A word that held nothing but its marks, such as "<>" or "0x", is malformed, not zero.
    if (n == 0) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = hexdigit(w[i]);
        if (d < 0) return -1;
        v = v * 16 + d;
        // Testing after every digit keeps v small however long the word is, so the multiplication
        // by 16 cannot overflow; leading zeros do no harm.
        if (v > limit) return -1;
    }
    return v;
}

// One step of the enumeration. The position is kept in the enum_ fields of the CMap itself, so two
// enumerations of one CMap at a time would disturb each other. The parent's mappings come first,
// through recursion, then the CMap's own tables. A code that both define is reported twice, once
// from each. The result is the CID, or -1 at the end or for an unknown index.
int nextcid(bas_core *core, fnt_cmapstack *stack, int index, int restart, unsigned char *code,
            int *codelength, int depth) {
    fnt_cmap *c = zep_fnt_get_cmap(stack, index);
    if (!c) return -1;
    if (restart == -1) {
        c->enum_parent_done = 0;
        c->enum_phase = 0;
        c->enum_index = c->enum_offset = 0;
    }
    // The depth test bounds the walk up the parent chain; at the limit the parent is passed over
    // and the CMap's own tables follow.
    if (c->parent >= 0 && !c->enum_parent_done && depth < FNT_CMAP_MAXDEPTH) {
        // The restart value is handed on, so -1 resets the parents along with this CMap.
        const int r = nextcid(core, stack, c->parent, restart, code, codelength, depth + 1);
        c = zep_fnt_get_cmap(stack, index);
        if (r >= 0) return r;
        // Remembered across calls: without it the next call would enter the parent again, which
        // has reset itself by now, and the enumeration would not end.
        c->enum_parent_done = 1;
    }
    // phases: codes by length 1 to 4, notdef ranges, cid ranges
    while (c->enum_phase < 12) {
        // The phase selects both table and code length. Phase 9, for instance, gives len 9 % 4 + 1
        // = 2 and reads ranges[1], the two-byte CID ranges.
        const int ph = c->enum_phase, len = ph % 4 + 1;
        if (ph < 4) {
            const fnt_cmap_tab<fnt_cmap_code> &t = c->codes[ph];
            if (c->enum_index < t.count) {
                const fnt_cmap_code &e = t.p[c->enum_index++];
                // The high byte goes first: code 0x8140 with len 2 is written as 81, then 40.
                for (int i = 0; i < len; ++i) code[i] = static_cast<unsigned char>(e.code >> (8 * (len - 1 - i)));
                *codelength = len;
                return e.cid;
            }
        } else {
            const fnt_cmap_tab<fnt_cmap_range> &t = ph < 8 ? c->notdefs[ph - 4] : c->ranges[ph - 8];
            if (c->enum_index < t.count) {
                const fnt_cmap_range &e = t.p[c->enum_index];
                const uint32_t off = c->enum_offset;
                const uint32_t v = e.first + off;
                // On the last code of a range the position moves to the next range already now, so
                // enum_offset stays within last - first and the sum cannot wrap. A range 0x20 to
                // 0x22 yields offsets 0, 1 and 2.
                if (v >= e.last) {
                    ++c->enum_index;
                    c->enum_offset = 0;
                } else {
                    ++c->enum_offset;
                }
                for (int i = 0; i < len; ++i) code[i] = static_cast<unsigned char>(v >> (8 * (len - 1 - i)));
                *codelength = len;
                // Notdef ranges repeat their one CID, while CID ranges count up: a range starting
                // at CID 1 gives 3 at offset 2.
                return ph < 8 ? e.cid : static_cast<int>(e.cid + off);
            }
        }
        ++c->enum_phase;
        c->enum_index = c->enum_offset = 0;
    }
    // The state is cleared at the end, so a further call starts over even when restart is not -1.
    c->enum_parent_done = 0;
    c->enum_phase = 0;
    c->enum_index = c->enum_offset = 0;
    return -1;
}

// The format must take exactly two integers. A code that maps to several UTF-16 units has one pair
// for each unit, and so prints several lines with the same code.
void logg_pairs(bas_core *core, const fnt_cmap_tab<fnt_cmap_upair> &t, const char *fmt) {
    for (uint32_t i = 0; i < t.count; ++i) zep_bas_logg(core, fmt, t.p[i].code, t.p[i].unit);
}

}  // namespace

// The CMap is built in a local record and enters the stack only after a successful parse; a failed
// parse gives -1. usedata, if given, is the text of the CMap that a usecmap operator inside data
// refers to, and parser::usecmap loads it through this same function.
int zep_fnt_load_embedded_cmap(fnt_cmapstack *stack, const char *name, const char *data, size_t length,
                               const char *usename, const char *usedata, size_t uselength,
                               const void *owner) {
    bas_core *core = stack->core;
    // A null owner would make parser::usecmap look names up as it does for resource files, beyond
    // the predefined ones.
    ZEP_BAS_ASSERT(core, owner != nullptr);
    fnt_cmap rec;
    // The guard frees the record's tables on an early return or a raised error, until release()
    // below.
    fnt_cmap_owner g{core, &rec};
    zep_fnt_init_cmap(core, &rec, name ? name : "", fnt_code2cid);
    rec.owner = owner;
    // Without usedata, a usecmap operator is resolved by the name written in front of it.
    if (usedata && uselength) {
        rec.usecmap_name = zep_bas_strdup(core, usename ? usename : "");
        rec.usecmap_data = reinterpret_cast<const unsigned char *>(usedata);
        rec.usecmap_length = uselength;
    }
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tParsing embedded CMap \"%s\"\n", rec.name);
    if (!fnt_parse_cmap(core, stack, data ? data : "", data ? length : 0, fnt_code2cid, &rec, rec.name))
        return -1;
    rec.usecmap_data = nullptr;  // borrowed for the parse only
    rec.usecmap_length = 0;
    int index = fnt_insert_cmap(stack, &rec);
    // From here the tables belong to the entry in the stack; without the release they would be
    // freed when this function returns.
    g.release();
    // The handle to use afterwards is the one this call returns, so index is replaced and may
    // become negative here.
    index = fnt_load_cid2unicode_cmap(stack, index);
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tCMap handle: %d\n", index);
    return index;
}

fnt_cmap *zep_fnt_load_tounicode_cmap(fnt_cmapstack *stack, const char *name, const char *data, size_t length) {
    return zep_fnt_load_tounicode_cmap_ext(stack, name, data, length, FNT_CMAP_LIGFLAGS);
}

// Unlike the embedded CMaps, the result does not go into the stack: it is a separate block that
// the caller owns, or null when the parse fails.
fnt_cmap *zep_fnt_load_tounicode_cmap_ext(fnt_cmapstack *stack, const char *name, const char *data,
                                          size_t length, int ligflags) {
    bas_core *core = stack->core;
    fnt_cmap rec;
    fnt_cmap_owner g{core, &rec};
    zep_fnt_init_cmap(core, &rec, name ? name : "", fnt_code2unicode);
    // Must be set before the parse, because resolve_all and expand_udef read the flags while the
    // mappings are entered and flattened.
    rec.ligflags = ligflags;
    rec.owner = &tounicode_owner;
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tParsing ToUnicode CMap for font \"%s\"\n", rec.name);
    if (!fnt_parse_cmap(core, stack, data ? data : "", data ? length : 0, fnt_code2unicode, &rec, rec.name))
        return nullptr;
    // Allocated while the guard still holds rec, so an error raised here would not lose the
    // tables. The copy then takes them over, which is why the guard is released afterwards.
    auto *out = static_cast<fnt_cmap *>(zep_bas_malloc_impl(core, sizeof(fnt_cmap), "zep_fnt_load_tounicode_cmap"));
    *out = rec;
    // The marker is needed during the parse alone, where it steers usecmap and the check for
    // operators of the wrong kind.
    out->owner = nullptr;
    g.release();
    return out;
}

// Reads a text file with one code and its Unicode values on each line, and gives the stack index
// of the resulting map. A list already in the stack is reused. With mustexist set, a missing file
// or a malformed line raises an error; otherwise the answer is -1.
int zep_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int mustexist) {
    bas_core *core = stack->core;
    if (!name) name = "";
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\n\tSearching for code list \"%s\"\n", name);
    for (int i = 0; i < stack->count; ++i) {
        const fnt_cmap &c = stack->cmaps[i];
        // Maps with an owner come from a document and may carry the same name by chance, so they
        // do not count as a loaded code list.
        if (c.kind == fnt_code2unicode && !c.owner && c.name && std::strcmp(c.name, name) == 0) {
            zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tCodelist handle: %d\n", i);
            return i;
        }
    }
    char fname[BAS_FILENAME_BUFSIZE];
    const char *res = zep_bas_find_resource(core, "CodeList", name);
    // A CodeList resource gives the file name as it stands; without one, the name "foo" becomes
    // "foo.cl".
    zep_bas_snprintf_cut(core, fname, sizeof fname, res ? "%s" : "%s.cl", res ? res : name);
    char found[BAS_FILENAME_BUFSIZE];
    bas_file *f = zep_bas_fsearch_fopen(core, fname, found, sizeof found, "code list", 0);
    if (!f) {
        if (mustexist) zep_bas_rethrow(core);
        return -1;
    }
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tReading code list file \"%s\"\n", found);
    stringlist_owner lines{core}, words{core};
    int nlines = 0;
    {
        // The owner closes the file if reading raises an error; on the normal path it is released
        // into the explicit close.
        bas_file_owner file{core, f};
        nlines = zep_bas_read_textfile(core, f, 1, lines.out());
        zep_bas_fclose(file.release());
    }
    if (nlines <= 0) return -1;

    fnt_cmap rec;
    fnt_cmap_owner g{core, &rec};
    zep_fnt_init_cmap(core, &rec, name, fnt_code2unicode);
    for (int li = 0; li < nlines; ++li) {
        const int nw = zep_bas_split_stringlist(core, lines.get()[li], " \t", 0, words.out());
        // Lines without words are skipped and are not an error.
        if (nw <= 0) continue;
        // A line holds a code and one to eight values: "0x0C 0066 0069" maps code 12 to the two
        // units 0066 and 0069.
        bool ok = nw >= 2 && nw <= 9;
        const int64_t code = ok ? parse_hex(words.get()[0], 0xFFFF, true) : -1;
        ok = ok && code >= 0;
        int units[FNT_CMAP_UVMAX];
        int n = 0;
        for (int w = 1; ok && w < nw; ++w) {
            // values take the code prefixes too: the built-in Wingdings lists write 0x
            const int64_t v = parse_hex(words.get()[w], 0x10FFFF, true);
            // a value is taken while at most 7 units precede it
            if (v < 0 || n > 7) {
                ok = false;
                break;
            }
            uint16_t buf[2];
            // A value above 0xFFFF takes two units: 1F600 becomes D83D DE00. The bound on n in the
            // loop below keeps the array from overrunning when such pairs fill it up.
            const int k = zep_bas_char32_to_char16(core, static_cast<int>(v), buf, 0);
            for (int j = 0; j < k && n < FNT_CMAP_UVMAX; ++j) units[n++] = buf[j];
        }
        // One bad line rejects the whole list; nothing has reached the stack yet, and the guard
        // frees what was collected.
        if (!ok) {
            if (mustexist) {
                char line[257];
                zep_bas_snprintf_cut(core, line, sizeof line, "%s", lines.get()[li]);
                zep_bas_raise(core, BAS_E_SYNTAX_ERROR_CODE, static_cast<const char *>(found),
                              static_cast<const char *>(line));
            }
            return -1;
        }
        // Length 0 tells the function to take the units from the value array instead of from
        // bytes.
        fnt_insert_cmap_bfchar_entry(core, static_cast<uint32_t>(code), nullptr, 0, units, n, &rec);
    }
    // So far the entries are only pending. This call sorts and expands them into the tables that
    // lookups use, and for a code listed twice the later line wins.
    zep_fnt_finish_cmap(core, &rec);
    const int index = fnt_insert_cmap(stack, &rec);
    g.release();
    zep_bas_logg_cond(core, 1, bas_lc_encoding, "\tCodelist handle: %d\n", index);
    return index;
}

// The result is UTF-16 in temporary memory, with its length in bytes, not units, in outlength.
// Null means an unknown index or a code without a CID, with the error message set; an empty input
// still gives a buffer, with length 0.
uint16_t *zep_fnt_convert_cmapstring(fnt_cmapstack *stack, int index, const unsigned char *bytes,
                                     size_t length, size_t *outlength) {
    bas_core *core = stack->core;
    *outlength = 0;
    const fnt_cmap *c = zep_fnt_get_cmap(stack, index);
    if (!c) {
        zep_fnt_set_cmap_errmsg(core, nullptr, bytes, 0, length);
        return nullptr;
    }
    // grown as the values come: a code gives up to FNT_CMAP_UVMAX units
    size_t cap = length + 16, k = 0;
    auto *out = static_cast<uint16_t *>(zep_bas_malloc_tmp_impl(
        core, zep_bas_size_mul(core, cap, sizeof(uint16_t), "zep_fnt_convert_cmapstring"), nullptr, nullptr,
        "zep_fnt_convert_cmapstring"));
    // Growing may move the buffer, so room replaces out, and it must run before the units are
    // stored. At least doubling keeps the number of moves small.
    auto room = [&](size_t n) {
        if (k + n <= cap) return;
        cap = std::max(2 * cap, k + n);
        out = static_cast<uint16_t *>(zep_bas_realloc_tmp_impl(
            core, out, zep_bas_size_mul(core, cap, sizeof(uint16_t), "zep_fnt_convert_cmapstring"),
            "zep_fnt_convert_cmapstring"));
    };
    size_t p = 0;
    while (p < length) {
        const size_t start = p;
        // The call moves p past the code it read; start keeps the code's beginning for the error
        // message and the length test below.
        const int cid = zep_fnt_get_cmap_cid(stack, c, bytes, &p, length);
        if (cid < 0) {
            zep_fnt_set_cmap_errmsg(core, c, bytes, start, length);
            zep_bas_free_tmp(core, out);
            return nullptr;
        }
        // One-byte control codes are copied as they are. The length test keeps a longer code that
        // merely starts with a low byte, such as 00 41, out of this branch.
        if (bytes[start] < 32 && p - start == 1) {
            room(1);
            out[k++] = bytes[start];
            continue;
        }
        int v[FNT_CMAP_UVMAX];
        const int n = zep_fnt_get_cmap_unicodelist(core, c, cid, v);
        // Vertical forms replace single units; a surrogate pair or a longer sequence stays as it
        // is.
        if (n == 1 && c->vertical) v[0] = zep_bas_get_vertical_variant(core, v[0]);
        room(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) out[k++] = static_cast<uint16_t>(v[i]);
    }
    *outlength = k * 2;
    return out;
}

uint16_t *zep_fnt_convert_unknown_cmapstring(fnt_cmapstack *stack, int index, const unsigned char *bytes,
                                             size_t length, size_t *outlength) {
    static const char *const codepages[] = {"cp932", "cp936", "cp950", "cp949"};
    bas_core *core = stack->core;
    *outlength = 0;
    // Round -1 tries the caller's own CMap and exists only for a valid index; rounds 0 to 3 go
    // through the code pages. The first conversion without an error wins, so their order decides
    // when the bytes would fit several.
    for (int i = index >= 0 ? -1 : 0; i < 4; ++i) {
        int idx = index;
        const char *cname = i < 0 ? zep_fnt_get_cmapname(stack, index) : zep_fnt_codepage_to_cmapname(codepages[i], 0);
        zep_bas_logg_cond(core, 2, bas_lc_encoding, "\tTry to convert by means of CMap \"%s\"\n", cname ? cname : "");
        if (i >= 0) idx = zep_fnt_load_cmap(stack, cname, fnt_code2cid);
        uint16_t *r = idx >= 0 ? zep_fnt_convert_cmapstring(stack, idx, bytes, length, outlength) : nullptr;
        if (r) return r;
        zep_bas_warning(core, -1, nullptr, nullptr, nullptr, nullptr);
    }
    return nullptr;
}

// Steps through the CMap with nextcid; restart -1 begins anew, and a result of -1 marks the end. A
// buffer passed as code needs room for four bytes, the longest code.
int zep_fnt_get_cmap_nextcid(bas_core *core, fnt_cmapstack *stack, int index, int restart, unsigned char *code,
                             int *codelength, fnt_cmap_units *values, int *valuecount) {
    unsigned char dummy[4];
    int dlen = 0;
    if (!code) code = dummy;
    if (!codelength) codelength = &dlen;
    code[0] = 0;
    *codelength = 0;
    if (valuecount) *valuecount = 0;
    const int cid = nextcid(core, stack, index, restart, code, codelength, 0);
    if (values && valuecount && cid >= 0) {
        // The Unicode values are looked up through the CMap the caller asked for, even when the
        // CID came from one of its parents.
        const fnt_cmap *c = zep_fnt_get_cmap(stack, index);
        *valuecount = zep_fnt_get_cmap_unicodelist(core, c, cid, *values);
    }
    return cid;
}

void zep_fnt_logg_tucmap(bas_core *core, const fnt_cmap *cmap) {
    if (!cmap || !zep_bas_logg_is_enabled(core, 2, bas_lc_encoding)) return;
    zep_bas_logg(core, "\t\tCode   Unicode:\n");
    logg_pairs(core, cmap->single_uni, "\t\tx%04X  U+%04X\n");
    zep_bas_logg(core, "\t\tCode   Unicode:\n");
    logg_pairs(core, cmap->range_uni, "\t\tx%04X  U+%04X\n");
}

void zep_fnt_logg_map(bas_core *core, const fnt_cmap *cmap) {
    if (!cmap || !zep_bas_logg_is_enabled(core, 5, bas_lc_encoding)) return;
    zep_bas_logg(core, "\t\tCMap \"%s\":\n", cmap->name ? cmap->name : "");
    static const char *const code_titles[] = {"\t\tSingle byte code:\n", "\t\tDouble byte code:\n",
                                              "\t\tThree byte code:\n", "\t\tFour byte code:\n"};
    // Two hex digits for each byte of the code, so the printed width shows its length; the index
    // is the length minus one.
    static const char *const code_fmts[] = {"\t\t\t<%02x> %d\n", "\t\t\t<%04x> %d\n", "\t\t\t<%06x> %d\n",
                                            "\t\t\t<%08x> %d\n"};
    static const char *const range_titles[] = {"\t\tSingle byte code range:\n", "\t\tDouble byte code range:\n",
                                               "\t\tThree byte code range:\n", "\t\tFour byte code range:\n"};
    static const char *const range_fmts[] = {"\t\t\t<%02x> <%02x> %d\n", "\t\t\t<%04x> <%04x> %d\n",
                                             "\t\t\t<%06x> <%06x> %d\n", "\t\t\t<%08x> <%08x> %d\n"};
    for (int n = 0; n < 4; ++n) {
        if (!cmap->codes[n].count) continue;
        zep_bas_logg(core, code_titles[n]);
        for (uint32_t i = 0; i < cmap->codes[n].count; ++i)
            zep_bas_logg(core, code_fmts[n], cmap->codes[n].p[i].code, cmap->codes[n].p[i].cid);
    }
    for (int n = 0; n < 4; ++n) {
        // Notdef ranges and CID ranges of one length share a title, the notdef ranges coming
        // first.
        for (const auto *t : {&cmap->notdefs[n], &cmap->ranges[n]}) {
            if (!t->count) continue;
            zep_bas_logg(core, range_titles[n]);
            for (uint32_t i = 0; i < t->count; ++i)
                zep_bas_logg(core, range_fmts[n], t->p[i].first, t->p[i].last, t->p[i].cid);
        }
    }
    if (cmap->single_uni.count) {
        zep_bas_logg(core, "\t\tnbfchar CID code:\n");
        logg_pairs(core, cmap->single_uni, "\t\t\t<%04X> <%04X>\n");
    }
    if (cmap->range_uni.count) {
        zep_bas_logg(core, "\t\tnbfrange CID code:\n");
        logg_pairs(core, cmap->range_uni, "\t\t\t<%04X> <%04X>\n");
    }
}
