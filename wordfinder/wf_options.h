// The word finder's options of a page: the page-level docstyle and
// layouteffort presets and the option groups contentanalysis,
// layoutanalysis, layouthint, structureanalysis and vectoranalysis.
#ifndef ZEP_WORDFINDER_WF_OPTIONS_H
#define ZEP_WORDFINDER_WF_OPTIONS_H

#include <cstddef>
#include <cstdint>

#include "core/bas_core.h"
#include "core/bas_geom.h"
#include "core/bas_optparse.h"
#include "core/bas_string.h"

struct bas_vtr;
struct wf_doc_callbacks;

// Keywords of the page options docstyle and layouteffort.
extern const bas_keyword zep_docstyle_keylist[];
extern const bas_keyword zep_layouteffort_keylist[];

enum wf_docstyle : int {
    WF_DOCSTYLE_NONE = 0, WF_DOCSTYLE_SEARCHENGINE = 1, WF_DOCSTYLE_GENERIC = 2, WF_DOCSTYLE_SPACEGRID = 3,
    WF_DOCSTYLE_BOOK = 4, WF_DOCSTYLE_SCIENCE = 5, WF_DOCSTYLE_BUSINESS = 6, WF_DOCSTYLE_FORMS = 7,
    WF_DOCSTYLE_MAGAZINES = 8, WF_DOCSTYLE_FANCY = 9, WF_DOCSTYLE_PAPERS = 10, WF_DOCSTYLE_CAD = 11,
    WF_DOCSTYLE_NATIVE = 12, WF_DOCSTYLE_SIMPLELINE = 13
};

// Values of splithint besides an {x y} list.
enum { WF_SPLITHINT_INCLUDEBOX = 1, WF_SPLITHINT_LIST = BAS_KEY_NOTFOUND };

// modifyspacewidth: a font index of the document and its space width.
struct wf_spacewidth {
    int font;
    double width;
};
struct wf_spacewidth_list {
    bas_core *core;
    wf_spacewidth *items;
    size_t count, capacity;
};

// A user bullet definition: the ids of the fonts named (null: no fontname
// given) and the bullet characters (possibly empty).
struct wf_bullet_def {
    bas_vtr *fontids;  // of int
    bas_us *chars;
};
struct wf_bullet_list {
    bas_core *core;
    wf_bullet_def *items;
    size_t count, capacity;
};

// The word finder's include boxes (page coordinates).
struct wf_box_list {
    bas_core *core;
    bas_rect *boxes;
    size_t count, capacity;
};

struct wf_options {
    int pagenumber;  // filled by the engine
    int docstyle;
    int allowsingleitemlist;
    double charspacinglimit, charspacingjump;
    int dehyphenate;
    double dropcapsize, dropcapratio, regularglyphs;
    double leadingrange[2];  // minimum, maximum
    int maxwords, merge, includeboxorder, superscript;
    int keephyphenglyphs, mergescatteredwords, punctuationbreaks;
    // U+FDD0 unknown character, U+FDD1 word, U+FDD2 line, U+FDD4 paragraph
    bas_us separators[4];
    int shadowdetect, usecharspacing, useclasses, usemetrics, comparegaps;
    int wordsort;
    int granularity;  // filled by the engine: 1 word, 2 line, 3 zone, 4 page
    int linespacing, removedummyspaces;
    wf_spacewidth_list spacewidths;
    int bidi, bidilevel, numericentities, forcelayoutanalysis, layoutdetect, tabledetect;
    double standalonefontsize;
    int supertablecolumns, mergetables, zonechaining;
    int layoutrowhint_separation, layoutrowhint;
    int layoutcolumnhint;
    wf_box_list boxes;   // filled by the engine
    double pagebox[4];   // llx, lly, urx, ury; -1 each until the engine fills it
    // preset-only values
    int zonelayoutmode, largetextsize, tablerowspan;
    double smalltextsize;
    int layoutastable, multilinecells;
    int splithint;  // 0 none, WF_SPLITHINT_INCLUDEBOX, WF_SPLITHINT_LIST
    double splithint_x, splithint_y;
    int imagesinlayout;
    int subsummary, header, footer, list;
    int overpagelists;
    wf_bullet_list bullets;
    int structures, ignorelines, pagesizelines, splitsequence, closetablearea;
};

// Fills o from the page's parsed option list; the document is asked for
// its fonts and viewer preferences through cb. vector: the document's
// vector engine is on (the vectoranalysis group is read only then). The
// option-list errors of the groups are raised; o owns lists afterwards
// (zep_wf_options_release), also when an error unwound.
void zep_wf_parse_optionlists(bas_core *core, const wf_doc_callbacks *cb, int vector, wf_options *o,
                              bas_resopt *pagelist);
// Frees what the record owns (lists and strings); the record may be parsed
// again afterwards.
void zep_wf_options_release(wf_options *o) noexcept;

void zep_spacemodify_copy(wf_spacewidth_list *dst, const wf_spacewidth_list *src);
void zep_spacemodify_clear(wf_spacewidth_list *list) noexcept;
void zep_bullets_copy(wf_bullet_list *dst, const wf_bullet_list *src);
void zep_bullets_clear(wf_bullet_list *list) noexcept;
void zep_wf_boxes_add(wf_box_list *list, const bas_rect &r);
void zep_wf_boxes_copy(wf_box_list *dst, const wf_box_list *src);
void zep_wf_boxes_clear(wf_box_list *list) noexcept;

#endif
