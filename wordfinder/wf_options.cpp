// The word finder's option groups of a page and the docstyle presets.
#include "wordfinder/wf_options.h"

#include <cstring>
#include <memory>

#include "core/bas_contain.h"
#include "core/bas_raise.h"
#include "core/bas_strutil.h"
#include "core/bas_util.h"
#include "wordfinder/wf_face.h"

// Turns a page's parsed option list into a filled wf_options record. zep_wf_parse_optionlists
// writes the defaults, lays the docstyle and layouteffort preset over them, then reads the option
// groups the page gives, so a later step overrides an earlier one. A group arrives as text, which
// is parsed against its own table and read field by field; an option left out keeps the value the
// record already has. The record owns growing lists of space widths, bullets and boxes, which
// zep_wf_options_release frees. The add, copy and clear functions at the end work on those lists,
// and each list must carry its core pointer before anything is added or copied to it.
const bas_keyword zep_docstyle_keylist[] = {
    {"none", 0},    {"searchengine", 1}, {"generic", 2}, {"spacegrid", 3},  {"book", 4},
    {"science", 5}, {"business", 6},     {"forms", 7},   {"magazines", 8},  {"fancy", 9},
    {"papers", 10}, {"cad", 11},         {"native", 12}, {"simpleline", 13}, {nullptr, 0}};
const bas_keyword zep_layouteffort_keylist[] = {{"none", 0}, {"low", 1},   {"medium", 2},
                                                {"high", 3}, {"extra", 4}, {nullptr, 0}};

namespace wf_detail {

// Ties a parsed option list to a scope: the cleanup also runs when a raised error unwinds through
// the reader, so the functions below need no cleanup path of their own.
struct resopt_deleter {
    bas_core *core;
    void operator()(bas_resopt *r) const noexcept { zep_bas_cleanup_optionlist(core, r); }
};
using resopt_holder = std::unique_ptr<bas_resopt, resopt_deleter>;

// The returned holder must outlive the use of values fetched from it; the callers keep it in a
// local variable until they have read the last option.
resopt_holder parse(bas_core *core, const char *text, const bas_optdef *table) {
    return resopt_holder(zep_bas_parse_optionlist(core, text, table, 1), resopt_deleter{core});
}

}  // namespace wf_detail

namespace {

using wf_detail::resopt_holder;

constexpr double MAXSTR = 65535;
constexpr double BIG = 1e18;
constexpr int INTMAX = 2147483647;
// Upper bound on the entries of one modifyspacewidth or bullets list.
constexpr size_t MAXLIST = 50;

// The keyword yields INTMAX, the top of the range that maxwords and leadingrange allow, so
// "unlimited" needs no special case after parsing.
const bas_keyword unlimited_keylist[] = {{"unlimited", INTMAX}, {nullptr, 0}};
const bas_keyword bidi_keylist[] = {{"logical", 0}, {"visual", 1}, {nullptr, 0}};
const bas_keyword bidilevel_keylist[] = {{"auto", 0}, {"ltr", 1}, {"rtl", 2}, {nullptr, 0}};
const bas_keyword numericentities_keylist[] = {{"split", 0}, {"keep", 1}, {nullptr, 0}};
const bas_keyword removedummyspaces_keylist[] = {{"none", 0}, {"auto", 1}, {"force", 2}, {nullptr, 0}};
const bas_keyword linespacing_keylist[] = {{"small", -2}, {"medium", 0}, {"large", 2}, {"extra", 4}, {nullptr, 0}};
const bas_keyword mergetables_keylist[] = {{"none", 0}, {"down", 1}, {"up", 2}, {"updown", 3}, {nullptr, 0}};
const bas_keyword columnhint_keylist[] = {{"none", 0}, {"singlecolumn", 1}, {"multicolumn", 2}, {nullptr, 0}};
const bas_keyword zep_layoutrowhint_keylist[] = {{"none", 0}, {"conditional", 1}, {"full", 2}, {nullptr, 0}};
// The numbers start at 1, so a layoutrowhint_separation of 0, the default, means that no
// separation was given.
const bas_keyword separation_keylist[] = {{"thin", 1}, {"thick", 2}, {"preservecolumns", 3}, {nullptr, 0}};
// Holds just the one keyword: text that is not in this list makes read_splithint take the value as
// an {x y} list.
const bas_keyword zep_splithint_keylist[] = {{"includebox", WF_SPLITHINT_INCLUDEBOX}, {nullptr, 0}};
const bas_keyword subsummary_keylist[] = {{"none", 0}, {"left", 1}, {"right", 2}, {"auto", 3}, {nullptr, 0}};
const bas_keyword overpagelists_keylist[] = {{"ascending", 0}, {"always", 1}, {"never", 2}, {nullptr, 0}};
const bas_keyword ignorelines_keylist[] = {{"none", 0}, {"horizontal", 1}, {"vertical", 2}, {nullptr, 0}};
const bas_keyword zep_vectorgeometry_keylist[] = {{"none", 0},   {"lines", 1},         {"boxes", 2},
                                                  {"unions", 3}, {"tables", 4},        {"usevectoronly", 5},
                                                  {"vectoriterative", 6}, {nullptr, 0}};

// Shorthands for one-value options. After the type and the flags come the least and greatest
// number of values, then the range of a value, then the keyword list. Options with other counts,
// such as leadingrange with exactly two values, are written out in full in the tables.
#define WF_BOOL(name) {name, bas_opt_boolean, 0, 1, 1, 0, 0, nullptr}
#define WF_KEY(name, list) {name, bas_opt_keyword, 0, 1, 1, 0, 0, list}
#define WF_INT(name, lo, hi) {name, bas_opt_integer, 0, 1, 1, lo, hi, nullptr}
#define WF_DBL(name, lo, hi) {name, bas_opt_double, 0, 1, 1, lo, hi, nullptr}
#define WF_END {nullptr, bas_opt_none, 0, 0, 0, 0, 0, nullptr}

// The type of an entry has to fit the field it is read into: boolean, keyword and integer options
// go to int fields, double options to double fields.
const bas_optdef wordfinder_content_options[] = {
    WF_KEY("bidi", bidi_keylist),
    WF_KEY("bidilevel", bidilevel_keylist),
    WF_DBL("charspacinglimit", 0, BIG),
    WF_DBL("charspacingjump", 0, BIG),
    WF_BOOL("comparegaps"),
    WF_BOOL("dehyphenate"),
    WF_DBL("dropcapsize", 0, BIG),
    WF_DBL("dropcapratio", 0, BIG),
    WF_INT("includeboxorder", 0, 2),
    WF_BOOL("keephyphenglyphs"),
    {"leadingrange", bas_opt_double, 0, 2, 2, -INTMAX, INTMAX, unlimited_keylist},
    {"maxwords", bas_opt_integer, 0, 1, 1, 0, INTMAX, unlimited_keylist},
    WF_INT("merge", 0, 2),
    WF_BOOL("mergescatteredwords"),
    {"modifyspacewidth", bas_opt_string, 0, 1, MAXLIST, 0, MAXSTR, nullptr},
    WF_KEY("numericentities", numericentities_keylist),
    WF_BOOL("punctuationbreaks"),
    WF_BOOL("shadowdetect"),
    WF_INT("superscript", 0, 2),
    {"regularglyphs", bas_opt_scalar, BAS_OPT_PERCENT | BAS_OPT_PERC100, 1, 1, 0, 100, nullptr},
    WF_BOOL("usecharspacing"),
    WF_BOOL("useclasses"),
    WF_BOOL("usemetrics"),
    WF_KEY("removedummyspaces", removedummyspaces_keylist),
    WF_KEY("linespacing", linespacing_keylist),
    WF_INT("wordsort", 0, 2),
    WF_END};

const bas_optdef wordfinder_spacemodify_options[] = {
    {"fontname", bas_opt_string, 0, 1, 1, 1, 128, nullptr}, WF_DBL("spacewidth", 0, BIG), WF_END};

// layoutrowhint accepts from zero to two values here, so that read_layoutrowhint can judge the
// combination itself: "none" may stand alone, the other keywords may not.
const bas_optdef wordfinder_layout_options[] = {
    WF_BOOL("allowsingleitemlist"),
    WF_INT("forcelayoutanalysis", 0, 2),
    WF_INT("layoutdetect", 0, 3),
    WF_INT("tabledetect", 0, 2),
    WF_DBL("standalonefontsize", 0, BIG),
    WF_INT("supertablecolumns", 0, INTMAX),
    WF_KEY("mergetables", mergetables_keylist),
    {"layoutrowhint", bas_opt_string, 0, 0, 2, 0, MAXSTR, nullptr},
    WF_INT("zonechaining", 0, 2),
    {"splithint", bas_opt_string, 0, 1, 1, 0, MAXSTR, nullptr},
    WF_KEY("layoutcolumnhint", columnhint_keylist),
    WF_BOOL("layoutastable"),
    WF_BOOL("multilinecells"),
    WF_INT("imagesinlayout", 0, 2),
    WF_END};

const bas_optdef wordfinder_layoutrowhint_options[] = {WF_KEY("separation", separation_keylist), WF_END};

// x and y are limited to the range 0 to 1; set_defaults puts both at 1.0, which stays for the one
// that is not given.
const bas_optdef wordfinder_splithint_options[] = {{"x", bas_opt_double, 0, 0, 1, 0, 1, nullptr},
                                                   {"y", bas_opt_double, 0, 0, 1, 0, 1, nullptr}, WF_END};

const bas_optdef wordfinder_layouthint_options[] = {WF_KEY("subsummary", subsummary_keylist), WF_BOOL("header"),
                                                    WF_BOOL("footer"), WF_END};

const bas_optdef wordfinder_structure_options[] = {
    {"bullets", bas_opt_string, 0, 1, MAXLIST, 0, MAXSTR, nullptr}, WF_BOOL("list"),
    WF_KEY("overpagelists", overpagelists_keylist), WF_END};

const bas_optdef wordfinder_bullets_options[] = {{"fontname", bas_opt_string, 0, 1, 1, 1, 128, nullptr},
                                                 {"bulletchars", bas_opt_unichar, 0, 1, 255, 0, 0x10FFFF, nullptr},
                                                 WF_END};

const bas_optdef zep_vectorgeometry_options[] = {
    WF_BOOL("closetablearea"), WF_KEY("ignorelines", ignorelines_keylist), WF_BOOL("pagesizelines"),
    WF_BOOL("splitsequence"), WF_KEY("structures", zep_vectorgeometry_keylist), WF_END};

#undef WF_BOOL
#undef WF_KEY
#undef WF_INT
#undef WF_DBL
#undef WF_END

// The overload chosen by the field's type sets the size handed to the parser. Callers put the
// default or preset into *v first and count on an absent option leaving it alone.
void get(bas_resopt *ro, const char *name, int *v) { zep_bas_get_optvalues(name, ro, v, sizeof *v, nullptr); }
void get(bas_resopt *ro, const char *name, double *v) { zep_bas_get_optvalues(name, ro, v, sizeof *v, nullptr); }

// The text of a single-valued string option, null when absent.
const char *get_text(bas_resopt *ro, const char *name) {
    // Only the first value is handed out, which fits the options it is used for, as their tables
    // allow a single string.
    void *vals = nullptr;
    if (!zep_bas_get_optvalues(name, ro, nullptr, 0, &vals)) return nullptr;
    return static_cast<char **>(vals)[0];
}

// A list grown by doubling from 16; counts checked.
template <class T>
void grow(bas_core *core, T **items, size_t *capacity, size_t need, const char *tag) {
    // Nothing moves while there is room; once it does grow, pointers and references into the old
    // array are no longer valid.
    if (need <= *capacity) return;
    // One doubling is enough because the callers ask for count + 1: with 16 entries full, a need
    // of 17 gives 32. A caller that adds several entries at once would need a loop here.
    const size_t cap = *capacity ? zep_bas_size_mul(core, *capacity, 2, tag) : 16;
    // Both the entry count and the byte count go through the checked multiplication before the
    // array is touched, and the capacity is stored only after the reallocation has returned.
    const size_t bytes = zep_bas_size_mul(core, cap, sizeof(T), tag);
    *items = static_cast<T *>(zep_bas_realloc_impl(core, *items, bytes, tag));
    *capacity = cap;
}

// Zeroes the whole record first, so a field not named below starts at 0. It frees nothing: a
// record that has been filled before must go through zep_wf_options_release first, or its lists
// and strings are lost.
void set_defaults(bas_core *core, wf_options *o) {
    *o = wf_options{};
    // With this default a page that names no docstyle still gets the generic preset.
    o->docstyle = WF_DOCSTYLE_GENERIC;
    o->allowsingleitemlist = 1;
    o->charspacinglimit = 2.0;
    o->charspacingjump = 5.0;
    o->dehyphenate = 1;
    o->dropcapsize = 35.0;
    o->dropcapratio = 4.0;
    o->regularglyphs = 0.8;
    o->leadingrange[0] = 1.0;
    o->leadingrange[1] = 3.0;
    o->maxwords = 8000;
    o->merge = 2;
    o->superscript = 2;
    o->mergescatteredwords = 1;
    o->punctuationbreaks = 1;
    // The strings are set up empty here; their one character each is written at the end of
    // zep_wf_parse_optionlists.
    for (bas_us &s : o->separators) zep_bas_us_boot(core, &s);
    o->shadowdetect = 1;
    o->usecharspacing = 1;
    o->useclasses = 1;
    o->usemetrics = 1;
    o->wordsort = 1;
    o->removedummyspaces = 1;
    // The core pointer, here and for boxes and bullets below, is what grow allocates with and what
    // zep_wf_options_release tests before it clears a list.
    o->spacewidths.core = core;
    // 0 is "auto": unless the page's options say otherwise, read_direction asks the document.
    o->bidilevel = 0;
    o->numericentities = 1;
    o->forcelayoutanalysis = 1;
    o->layoutdetect = 1;
    o->tabledetect = 1;
    o->standalonefontsize = 70;
    o->supertablecolumns = 4;
    o->zonechaining = 1;
    o->layoutcolumnhint = 2;
    o->boxes.core = core;
    for (double &v : o->pagebox) v = -1;
    o->zonelayoutmode = 2;
    o->largetextsize = 40;
    o->tablerowspan = 30;
    o->smalltextsize = 4.0;
    o->layoutastable = 1;
    o->multilinecells = 1;
    o->splithint_x = o->splithint_y = 1.0;
    o->imagesinlayout = 1;
    o->list = 1;
    o->bullets.core = core;
}

// The docstyle x layouteffort table; values not named keep their default.
void apply_preset(wf_options *o, int style, int effort) {
    // The effort falls into exactly one of four classes; "none" (0) counts as low. The classes do
    // not build on each other, so a value set for high is not in force for extra unless it is set
    // there again.
    const bool low = effort <= 1, medium = effort == 2, high = effort == 3, extra = effort >= 4;
    // Stands before the switch so that a style has the last word: native and simpleline put both
    // detections back to 0 even at low effort.
    if (low) {
        o->layoutdetect = 1;
        o->tabledetect = 1;
        o->subsummary = 0;
        o->header = o->footer = 0;
    }
    // Sets the three table and layout values that mostly change together; a branch that must leave
    // one of them alone assigns the others by hand.
    auto grid = [&](int detect, int table, int merge) {
        o->layoutdetect = detect;
        o->tabledetect = table;
        o->mergetables = merge;
    };
    // Numbers from mergetables_keylist (DOWN, UPDOWN) and columnhint_keylist (SINGLE); they must
    // change along with those lists. The default column hint is 2, multicolumn.
    constexpr int DOWN = 1, UPDOWN = 3, SINGLE = 1;
    switch (style) {
    // The effort makes no difference for this style.
    case WF_DOCSTYLE_SEARCHENGINE:
        o->merge = 1;
        o->shadowdetect = 0;
        o->tabledetect = 0;
        o->layoutcolumnhint = SINGLE;
        o->zonelayoutmode = 0;
        break;
    case WF_DOCSTYLE_GENERIC:
    case WF_DOCSTYLE_BOOK:
    case WF_DOCSTYLE_SCIENCE:
    case WF_DOCSTYLE_CAD:
        // Holds at each effort, and the effort steps below still apply to this style.
        if (style == WF_DOCSTYLE_CAD) {
            o->wordsort = 2;
            o->forcelayoutanalysis = 2;
        }
        if (medium) o->layoutcolumnhint = SINGLE;
        if (high) {
            grid(2, 2, DOWN);
            if (style == WF_DOCSTYLE_SCIENCE) o->layoutcolumnhint = SINGLE;
        }
        // Science shows that the steps are separate: at high it gets the single-column hint, at
        // extra it keeps the default multicolumn one.
        if (extra) {
            grid(3, 2, style == WF_DOCSTYLE_BOOK ? DOWN : UPDOWN);
            if (style == WF_DOCSTYLE_BOOK) {
                o->usecharspacing = 0;
                o->comparegaps = 1;
            }
        }
        break;
    case WF_DOCSTYLE_SPACEGRID:
        o->mergescatteredwords = 0;
        o->punctuationbreaks = 0;
        o->shadowdetect = 0;
        o->usemetrics = 0;
        o->layoutcolumnhint = SINGLE;
        break;
    case WF_DOCSTYLE_BUSINESS:
        if (medium) {
            o->supertablecolumns = 5;
            o->layoutcolumnhint = SINGLE;
        }
        if (high) {
            // tabledetect keeps its default of 1 at this effort, which a call of grid would have
            // to set as well.
            o->layoutdetect = 2;
            o->supertablecolumns = 5;
            o->mergetables = DOWN;
            o->layoutcolumnhint = SINGLE;
        }
        if (extra) {
            grid(3, 2, UPDOWN);
            o->supertablecolumns = 5;
        }
        break;
    case WF_DOCSTYLE_FORMS:
        // Low effort leaves punctuationbreaks at its default of 1 for forms.
        if (!low) o->punctuationbreaks = 0;
        if (medium) {
            o->tabledetect = 2;
            o->mergetables = DOWN;
            o->layoutcolumnhint = SINGLE;
        }
        if (high) {
            grid(2, 2, UPDOWN);
            o->layoutcolumnhint = SINGLE;
        }
        if (extra) grid(3, 2, UPDOWN);
        break;
    case WF_DOCSTYLE_MAGAZINES:
    case WF_DOCSTYLE_FANCY:
    case WF_DOCSTYLE_PAPERS: {
        o->maxwords = 10000;
        if (style == WF_DOCSTYLE_PAPERS) o->smalltextsize = 6.0;
        // The supertable columns for high and extra effort; medium has its own numbers and low
        // keeps the default of 4. Fancy, for instance, goes 4, 5, 6, 6 from low to extra, papers
        // 4, 6, 7, 7.
        const int wide = style == WF_DOCSTYLE_MAGAZINES ? 5 : style == WF_DOCSTYLE_FANCY ? 6 : 7;
        if (medium) {
            o->supertablecolumns = style == WF_DOCSTYLE_PAPERS ? 6 : 5;
            if (style == WF_DOCSTYLE_FANCY) o->mergetables = DOWN;
        }
        if (high) {
            grid(2, 2, style == WF_DOCSTYLE_FANCY ? UPDOWN : DOWN);
            o->supertablecolumns = wide;
        }
        if (extra) {
            grid(3, 2, style == WF_DOCSTYLE_PAPERS ? DOWN : UPDOWN);
            o->supertablecolumns = wide;
        }
        break;
    }
    case WF_DOCSTYLE_NATIVE:
        o->forcelayoutanalysis = 0;
        o->layoutdetect = 0;
        o->tabledetect = 0;
        break;
    case WF_DOCSTYLE_SIMPLELINE:
        o->dehyphenate = 0;
        o->punctuationbreaks = 0;
        o->wordsort = 2;
        o->removedummyspaces = 0;
        o->layoutdetect = 0;
        o->tabledetect = 0;
        o->layoutcolumnhint = SINGLE;
        break;
    // An unlisted style number leaves the defaults as they are; WF_DOCSTYLE_NONE does not come
    // here, since the caller skips the preset for it.
    default: break;
    }
}

// Appends without looking for the font in the list: a font matched by two entries gets two
// records, in the order of the option's entries.
void add_spacewidth(wf_spacewidth_list *l, int font, double width) {
    grow(l->core, &l->items, &l->capacity, zep_bas_size_add(l->core, l->count, 1, "zep_spacemodify_add"),
         "zep_spacemodify_add");
    l->items[l->count++] = wf_spacewidth{font, width};
}

void read_spacewidths(bas_core *core, const wf_doc_callbacks *cb, wf_options *o, bas_resopt *ro) {
    void *vals = nullptr;
    const int n = zep_bas_get_optvalues("modifyspacewidth", ro, nullptr, 0, &vals);
    // Returns before the document is asked for its fonts, so a page without the option costs no
    // callbacks.
    if (n <= 0) return;
    const int fonts = cb->font_count(cb->user);
    for (int k = 0; k < n; ++k) {
        resopt_holder e = wf_detail::parse(core, static_cast<char **>(vals)[k], wordfinder_spacemodify_options);
        const char *name = get_text(e.get(), "fontname");
        // Used when an entry names a font but gives no spacewidth.
        double width = 1.0;
        get(e.get(), "spacewidth", &width);
        // An entry without a fontname applies to no font and is passed over without an error.
        if (!name) continue;
        // The loop does not stop at the first hit: one entry adds a record for each font that
        // matches.
        for (int i = 0; i < fonts; ++i) {
            cb->tick(cb->user);
            const char *full = cb->font_name(cb->user, i, 1);
            bool match = full && zep_bas_match_string(core, full, name);
            if (!match) {
                // The second form of the name is asked for only if the first is missing or does
                // not match, so a font is added at most once per entry.
                const char *plain = cb->font_name(cb->user, i, 0);
                match = plain && zep_bas_match_string(core, plain, name);
            }
            if (match) add_spacewidth(&o->spacewidths, i, width);
        }
    }
}

void read_bullets(bas_core *core, const wf_doc_callbacks *cb, wf_options *o, bas_resopt *ro) {
    void *vals = nullptr;
    const int n = zep_bas_get_optvalues("bullets", ro, nullptr, 0, &vals);
    if (n <= 0) return;
    wf_bullet_list &l = o->bullets;
    const int fonts = cb->font_count(cb->user);
    for (int k = 0; k < n; ++k) {
        resopt_holder e = wf_detail::parse(core, static_cast<char **>(vals)[k], wordfinder_bullets_options);
        const char *name = get_text(e.get(), "fontname");
        // Room is made before the reference to the new slot is taken, because growing may move the
        // array.
        grow(core, &l.items, &l.capacity, zep_bas_size_add(core, l.count, 1, "zep_bullets_add"), "zep_bullets_add");
        // the entry joins the list at once, so that a failure frees it
        wf_bullet_def &def = l.items[l.count++];
        def = wf_bullet_def{nullptr, zep_bas_us_new(core, nullptr, 0)};
        if (name) {
            // The vector is made only when a fontname was given: a null fontids means "no
            // fontname", which must stay distinct from a name that no font carries.
            def.fontids = zep_bas_vtr_new(core, &bas_int_ced, nullptr, nullptr);
            for (int i = 0; i < fonts; ++i) {
                cb->tick(cb->user);
                // Font names must be equal here, byte for byte; modifyspacewidth goes through
                // zep_bas_match_string instead.
                const char *fn = cb->font_name(cb->user, i, 0);
                if (fn && std::strcmp(fn, name) == 0) zep_bas_vtr_push(def.fontids, int) = i;
            }
            if (zep_bas_vtr_size(def.fontids) == 0) {
                // a font name no font has: nothing to add
                zep_bas_vtr_delete(def.fontids);
                // The entry is the last one in the list, so once its vector and string are
                // deleted, lowering the count takes it out again. Its slot serves the next entry.
                zep_bas_us_delete(def.chars);
                --l.count;
                continue;
            }
        }
        void *chars = nullptr;
        const int nc = zep_bas_get_optvalues("bulletchars", e.get(), nullptr, 0, &chars);
        for (int i = 0; i < nc; ++i) {
            const int c = static_cast<int *>(chars)[i];
            // The string holds 16-bit units, so a character above U+FFFF is written as a surrogate
            // pair. For U+1F600 the rest after subtracting 0x10000 is 0xF600: its upper bits,
            // 0x3D, give 0xD83D and its lower ten bits, 0x200, give 0xDE00.
            if (c > 0xFFFF) {
                const uint16_t pair[2] = {static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)),
                                          static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
                zep_bas_us_write(def.chars, pair, 2);
            } else {
                zep_bas_us_putc(def.chars, c);
            }
        }
    }
}

// Whether the list gave an option, also one with an empty list of values.
bool given(const bas_resopt *ro, const char *name) {
    // The found bits run in the order of the option table, eight to a byte: the option at index 10
    // is bit 2 of byte 1. Without a bit array nothing counts as given.
    for (int i = 0; i < ro->ndef; ++i)
        if (std::strcmp(ro->defopt[i].name, name) == 0) return ro->found && ((ro->found[i >> 3] >> (i & 7)) & 1);
    return false;
}

void read_layoutrowhint(bas_core *core, wf_options *o, bas_resopt *ro) {
    // The value count alone cannot tell an absent option from an empty list; the first is fine,
    // the second has to reach the error below.
    if (!given(ro, "layoutrowhint")) return;
    void *vals = nullptr;
    const int n = zep_bas_get_optvalues("layoutrowhint", ro, nullptr, 0, &vals);
    char **items = static_cast<char **>(vals);
    // An empty list gets the same code as an unknown keyword, which is not 0 and so ends in the
    // "too few values" error.
    const int code = n > 0 ? zep_bas_get_keycode_ci(items[0], zep_layoutrowhint_keylist) : BAS_KEY_NOTFOUND;
    if (n >= 2 && code == BAS_KEY_NOTFOUND) zep_bas_raise(core, BAS_E_OPT_BAD_KEYWORD, "layoutrowhint", items[0]);
    // Only "none" may stand alone. {full} and {} raise this error, while {full {separation=thin}}
    // passes and stores 2 with a separation of 1.
    if (n < 2 && code != 0) zep_bas_raise(core, BAS_E_OPT_TOO_FEW_VALUES, "layoutrowhint", 2);
    o->layoutrowhint = code;
    if (code != 0 && n >= 2) {
        resopt_holder r = wf_detail::parse(core, items[1], wordfinder_layoutrowhint_options);
        get(r.get(), "separation", &o->layoutrowhint_separation);
    }
}

void read_splithint(bas_core *core, wf_options *o, bas_resopt *ro) {
    const char *text = get_text(ro, "splithint");
    if (!text) return;
    const int code = zep_bas_get_keycode_ci(text, zep_splithint_keylist);
    // Stores the lookup result unchanged: WF_SPLITHINT_LIST is defined as BAS_KEY_NOTFOUND, so
    // "not a keyword" is itself the value for a list. The text is then parsed as one, and its
    // errors are raised from there.
    o->splithint = code;
    if (code == WF_SPLITHINT_LIST) {
        resopt_holder r = wf_detail::parse(core, text, wordfinder_splithint_options);
        get(r.get(), "x", &o->splithint_x);
        get(r.get(), "y", &o->splithint_y);
    }
}

// bidilevel auto: the viewer preferences' direction decides.
void read_direction(const wf_doc_callbacks *cb, wf_options *o) {
    // A document without a direction, or with one other than the two names below, leaves bidilevel
    // at 0.
    const char *dir = cb->direction(cb->user);
    if (!dir) return;
    if (std::strcmp(dir, "R2L") == 0) o->bidilevel = 2;
    if (std::strcmp(dir, "L2R") == 0) o->bidilevel = 1;
}

}  // namespace

void zep_wf_parse_optionlists(bas_core *core, const wf_doc_callbacks *cb, int vector, wf_options *o,
                              bas_resopt *pagelist) {
    // Has to come first: from here on the record can be released, also if one of the groups below
    // raises an error.
    set_defaults(core, o);
    get(pagelist, "docstyle", &o->docstyle);
    // With docstyle "none" the plain defaults stand, and layouteffort is not even looked at.
    if (o->docstyle != WF_DOCSTYLE_NONE) {
        // Low effort, used when the page gives a docstyle but no layouteffort.
        int effort = 1;
        get(pagelist, "layouteffort", &effort);
        apply_preset(o, o->docstyle, effort);
    }
    if (const char *text = get_text(pagelist, "contentanalysis")) {
        resopt_holder r = wf_detail::parse(core, text, wordfinder_content_options);
        bas_resopt *g = r.get();
        get(g, "bidi", &o->bidi);
        get(g, "bidilevel", &o->bidilevel);
        get(g, "charspacinglimit", &o->charspacinglimit);
        get(g, "charspacingjump", &o->charspacingjump);
        get(g, "dehyphenate", &o->dehyphenate);
        get(g, "dropcapsize", &o->dropcapsize);
        get(g, "dropcapratio", &o->dropcapratio);
        get(g, "includeboxorder", &o->includeboxorder);
        get(g, "keephyphenglyphs", &o->keephyphenglyphs);
        // Reads both values at once into the array, hence the size of the whole field.
        zep_bas_get_optvalues("leadingrange", g, o->leadingrange, sizeof o->leadingrange, nullptr);
        get(g, "maxwords", &o->maxwords);
        get(g, "merge", &o->merge);
        get(g, "mergescatteredwords", &o->mergescatteredwords);
        get(g, "numericentities", &o->numericentities);
        get(g, "punctuationbreaks", &o->punctuationbreaks);
        get(g, "shadowdetect", &o->shadowdetect);
        get(g, "superscript", &o->superscript);
        get(g, "regularglyphs", &o->regularglyphs);
        get(g, "usecharspacing", &o->usecharspacing);
        get(g, "useclasses", &o->useclasses);
        get(g, "usemetrics", &o->usemetrics);
        // Depends on usemetrics having been read just above. With usemetrics off a comparegaps
        // given here is ignored, and the preset's value remains.
        if (o->usemetrics) get(g, "comparegaps", &o->comparegaps);
        get(g, "removedummyspaces", &o->removedummyspaces);
        get(g, "linespacing", &o->linespacing);
        get(g, "wordsort", &o->wordsort);
        read_spacewidths(core, cb, o, g);
    }
    // Comes after the contentanalysis group so that an explicit "ltr" or "rtl" stands; the
    // document decides for "auto" and for a page that does not give the option.
    if (o->bidilevel == 0) read_direction(cb, o);
    if (const char *text = get_text(pagelist, "layoutanalysis")) {
        resopt_holder r = wf_detail::parse(core, text, wordfinder_layout_options);
        bas_resopt *g = r.get();
        get(g, "allowsingleitemlist", &o->allowsingleitemlist);
        get(g, "forcelayoutanalysis", &o->forcelayoutanalysis);
        get(g, "layoutdetect", &o->layoutdetect);
        get(g, "tabledetect", &o->tabledetect);
        get(g, "standalonefontsize", &o->standalonefontsize);
        get(g, "supertablecolumns", &o->supertablecolumns);
        get(g, "mergetables", &o->mergetables);
        read_layoutrowhint(core, o, g);
        get(g, "zonechaining", &o->zonechaining);
        read_splithint(core, o, g);
        get(g, "layoutcolumnhint", &o->layoutcolumnhint);
        get(g, "layoutastable", &o->layoutastable);
        get(g, "multilinecells", &o->multilinecells);
        get(g, "imagesinlayout", &o->imagesinlayout);
    }
    if (const char *text = get_text(pagelist, "layouthint")) {
        resopt_holder r = wf_detail::parse(core, text, wordfinder_layouthint_options);
        get(r.get(), "subsummary", &o->subsummary);
        get(r.get(), "header", &o->header);
        get(r.get(), "footer", &o->footer);
    }
    if (const char *text = get_text(pagelist, "structureanalysis")) {
        resopt_holder r = wf_detail::parse(core, text, wordfinder_structure_options);
        get(r.get(), "list", &o->list);
        get(r.get(), "overpagelists", &o->overpagelists);
        read_bullets(core, cb, o, r.get());
    }
    if (vector) {
        if (const char *text = get_text(pagelist, "vectoranalysis")) {
            resopt_holder r = wf_detail::parse(core, text, zep_vectorgeometry_options);
            bas_resopt *g = r.get();
            // "unions" is the default only once the group is present; without a vectoranalysis
            // group structures stays 0, "none".
            o->structures = 3;
            get(g, "structures", &o->structures);
            get(g, "ignorelines", &o->ignorelines);
            get(g, "pagesizelines", &o->pagesizelines);
            get(g, "splitsequence", &o->splitsequence);
            // Read only for "tables" and the two keywords after it, so structures must be read
            // first. With a smaller value the option is ignored and the field stays 0.
            if (o->structures >= 4) get(g, "closetablearea", &o->closetablearea);
        }
    }
    // The position in this array is the index into separators, so the order must stay that of the
    // field's description. Unicode reserves these code points as noncharacters, which keeps them
    // apart from ordinary text.
    static const int marks[4] = {0xFDD0, 0xFDD1, 0xFDD2, 0xFDD4};
    for (int i = 0; i < 4; ++i) {
        // Emptied first, so that each separator ends up as exactly one character.
        zep_bas_us_shorten(&o->separators[i], 0);
        zep_bas_us_putc(&o->separators[i], marks[i]);
    }
}

void zep_wf_options_release(wf_options *o) noexcept {
    // The checks let a record that is still all zero pass with nothing freed. The clear functions
    // keep the core pointer, so a cleared list can be filled again.
    if (o->spacewidths.core) zep_spacemodify_clear(&o->spacewidths);
    if (o->bullets.core) zep_bullets_clear(&o->bullets);
    if (o->boxes.core) zep_wf_boxes_clear(&o->boxes);
    for (bas_us &s : o->separators)
        if (s.owner) zep_bas_us_shutdown(&s);
}

// Replaces what dst held. dst needs its own core pointer, and dst and src must be two different
// lists: clearing dst first would otherwise empty the source too.
void zep_spacemodify_copy(wf_spacewidth_list *dst, const wf_spacewidth_list *src) {
    bas_core *core = dst->core;
    zep_spacemodify_clear(dst);
    if (!src->count) return;
    const size_t bytes = zep_bas_size_mul(core, src->count, sizeof(wf_spacewidth), "zep_spacemodify_copy");
    dst->items = static_cast<wf_spacewidth *>(zep_bas_malloc_impl(core, bytes, "zep_spacemodify_copy"));
    // A plain byte copy will do because wf_spacewidth holds no pointers; the bullet list needs
    // more than this.
    std::memcpy(dst->items, src->items, bytes);
    // The copy has no spare room, so the next add grows it: a copy of 5 entries goes to a capacity
    // of 10.
    dst->count = dst->capacity = src->count;
}

void zep_spacemodify_clear(wf_spacewidth_list *list) noexcept {
    if (list->core && list->items) zep_bas_free(list->core, list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

// Copies deeply: each entry gets its own string and font vector, so either list can be cleared
// without touching the other. As with the space widths, dst must not be src.
void zep_bullets_copy(wf_bullet_list *dst, const wf_bullet_list *src) {
    bas_core *core = dst->core;
    zep_bullets_clear(dst);
    if (!src->count) return;
    const size_t bytes = zep_bas_size_mul(core, src->count, sizeof(wf_bullet_def), "zep_bullets_copy");
    // Zeroed memory matters here: an entry joins the count before its parts exist, and
    // zep_bullets_clear skips the parts that are still null if an error stops the copy halfway.
    dst->items = static_cast<wf_bullet_def *>(zep_bas_calloc_impl(core, bytes, "zep_bullets_copy"));
    dst->capacity = src->count;
    for (size_t i = 0; i < src->count; ++i) {
        const wf_bullet_def &s = src->items[i];
        wf_bullet_def &d = dst->items[dst->count++];
        d.chars = zep_bas_us_dup(s.chars);
        // A null vector is carried over as null, as it means that no fontname was given.
        if (s.fontids) {
            d.fontids = zep_bas_vtr_new(core, &bas_int_ced, nullptr, nullptr);
            for (int k = 0; k < zep_bas_vtr_size(s.fontids); ++k)
                zep_bas_vtr_push(d.fontids, int) = zep_bas_vtr_at(s.fontids, int, k);
        }
    }
}

// Frees the parts of the entries before the array that holds them; either part may be null.
void zep_bullets_clear(wf_bullet_list *list) noexcept {
    for (size_t i = 0; i < list->count; ++i) {
        wf_bullet_def &d = list->items[i];
        if (d.chars) zep_bas_us_delete(d.chars);
        if (d.fontids) zep_bas_vtr_delete(d.fontids);
    }
    if (list->core && list->items) zep_bas_free(list->core, list->items);
    list->items = nullptr;
    list->count = list->capacity = 0;
}

// r must not refer to a box inside the same list: growing may move the array before r is read.
void zep_wf_boxes_add(wf_box_list *list, const bas_rect &r) {
    grow(list->core, &list->boxes, &list->capacity, zep_bas_size_add(list->core, list->count, 1, "zep_bl_add"),
         "zep_bl_add");
    list->boxes[list->count++] = r;
}

// Adds box by box, so the capacity follows the steps of grow: 20 boxes end up with room for 32.
// dst and src must differ, since dst is cleared first.
void zep_wf_boxes_copy(wf_box_list *dst, const wf_box_list *src) {
    zep_wf_boxes_clear(dst);
    for (size_t i = 0; i < src->count; ++i) zep_wf_boxes_add(dst, src->boxes[i]);
}

void zep_wf_boxes_clear(wf_box_list *list) noexcept {
    if (list->core && list->boxes) zep_bas_free(list->core, list->boxes);
    list->boxes = nullptr;
    list->count = list->capacity = 0;
}
