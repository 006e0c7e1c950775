// The record of one glyph as the content loop makes it, and the glyph
// geometry that fills it. The word finder copies every record it is given;
// text retrieval and ZEPML read the copies back.
#ifndef ZEP_ENGINE_ZEP_SNIP_H
#define ZEP_ENGINE_ZEP_SNIP_H

#include <cstdint>

#include "core/bas_geom.h"

struct bas_us;
struct zep_object_s;
struct zep_page_slot;
struct pgx_gstate;
struct pgx_color;
struct bas_vtr;

// Fields in this order: the word finder copies the record as it is.
// Angles in radians; positions in page units, PDF coordinates.
struct wf_snip {
    int32_t reserved;        // not written by the engine
    double width;            // advance without character spacing, along the baseline
    double height;           // length of the height vector
    bas_vector end;          // origin + advance - character spacing
    bas_vector advend;       // origin + full advance: next glyph's origin
    double alpha;            // baseline direction
    double beta;             // vertical direction
    bas_vector fsvec;        // vertical axis scaled by the font size
    bas_vector boxhvec;      // copy of fsvec; the word finder scales it
    bas_vector fsvec2;       // copy of fsvec
    int32_t vertical;        // 1 in vertical writing mode
    double leading;
    double charspacing;      // along the baseline, signed as Tc
    double spacewidth;       // along the baseline
    int32_t colorid;         // text colour table index, -1 none
    int32_t fontid;          // object-path font id
    double fontsize;         // |fsvec|
    double boxfontsize;      // |boxhvec|
    bas_us *unicode;         // UTF-16 text, in the page slot's buffer
    const char *actualtext;  // UTF-8 ActualText not exchanged glyph by glyph, or null
    bas_matrix matrix;       // Tm x CTM; (e, f) the glyph origin
    bas_matrix rotation;     // cos, sin, -sin, cos of alpha and the origin
    int32_t separator;       // 1: separator inserted by the word finder
    int32_t flags;           // WF_SNIP_* bits
    int32_t frameflag;       // word finder's
    int32_t classword;       // wf_snip_class bits
    int32_t includebox;      // index of the include box holding the origin
};

// Bits of wf_snip::flags.
enum : int32_t {
    WF_SNIP_SUPERSCRIPT = 0x1,
    WF_SNIP_SUBSCRIPT = 0x2,
    WF_SNIP_DROPCAP = 0x4,
    WF_SNIP_DROPCAP2 = 0x8,
    WF_SNIP_HYPHEN = 0x100,
    WF_SNIP_DEHYPH_ARTIFACT = 0x200,
    WF_SNIP_SHADOW = 0x400,
    WF_SNIP_DEHYPH_POST = 0x1000,
    WF_SNIP_DEHYPH_PRE = 0x4000,
    WF_SNIP_ARTIFACT = 0x8000000
};

// Parameters shared by the glyphs of one text-showing instruction; the
// snippet's matrix already holds Tm x CTM. textgs is the state the text is
// shown in, colorgs the one whose colours are recorded (written back when a
// colour gets the page's DeviceGray id).
void calc_parms(zep_object_s *p, zep_page_slot *pg, wf_snip *s, pgx_gstate *textgs, pgx_gstate *colorgs,
                int glyphlog);
// The next glyph entry of the slot's glyph list: 1 when it is a glyph that
// passed the page's filters. The glyph index advances in any case.
int get_glyph(zep_page_slot *pg, pgx_gstate *gs, wf_snip *s);
void create_glyphbox(const pgx_gstate *gs, const wf_snip *s, bas_rect *box);
// 1 when the box is visible through the state's clipping path.
int zep_filter_bbox(bas_core *core, const pgx_gstate *gs, const bas_rect *box, const char *name, int logg);
// 0 when the pending ActualText replaced the glyph texts, 1 when not.
int zep_exchange_text(zep_page_slot *pg);
// 1 when a Separation or DeviceN colour was converted to its alternate.
int zep_tcol_to_alternate(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out);
int zep_tcol_to_alternate_calc(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out);

#endif
