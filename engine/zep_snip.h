// The glyph geometry that fills the word finder's glyph record (wf_snip)
// as the content loop makes it.
#ifndef ZEP_ENGINE_ZEP_SNIP_H
#define ZEP_ENGINE_ZEP_SNIP_H

#include <cstdint>

#include "core/bas_geom.h"
#include "wordfinder/wf_snip.h"

struct zep_object_s;
struct zep_page_slot;
struct pgx_gstate;
struct pgx_color;
struct bas_vtr;

// Parameters shared by the glyphs of one text-showing instruction; the
// snippet's matrix already holds Tm x CTM. textgs is the state the text is
// shown in, colorgs the one whose colours are recorded (written back when a
// colour gets the page's DeviceGray id).
void calc_parms(zep_object_s *p, zep_page_slot *pg, wf_snip_in *s, pgx_gstate *textgs, pgx_gstate *colorgs,
                int glyphlog);
// The slot's glyph-run record for the instruction's glyphs, once calc_parms
// filled the snippet; gs is the state get_glyph is given.
void zep_glyph_run_init(zep_page_slot *pg, const pgx_gstate *gs, const wf_snip_in *s);
// The next glyph entry of the slot's glyph list: 1 when it is a glyph that
// passed the page's filters. The glyph index advances in any case.
int get_glyph(zep_page_slot *pg, pgx_gstate *gs, wf_snip_in *s);
void create_glyphbox(const pgx_gstate *gs, const wf_snip *s, bas_rect *box);
// 1 when the box is visible through the state's clipping path.
int zep_filter_bbox(bas_core *core, const pgx_gstate *gs, const bas_rect *box, const char *name, int logg);
// 0 when the pending ActualText replaced the glyph texts, 1 when not.
int zep_exchange_text(zep_page_slot *pg);
// 1 when a Separation or DeviceN colour was converted to its alternate.
int zep_tcol_to_alternate(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out);
int zep_tcol_to_alternate_calc(zep_object_s *p, zep_page_slot *pg, const pgx_color *in, pgx_color *out);

#endif
