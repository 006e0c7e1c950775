// Font resources: the facts object paths report about a font, taken from
// one load of the font, and the registration of the fonts the page parser
// loads.
#ifndef ZEP_OPATH_OPX_FONT_H
#define ZEP_OPATH_OPX_FONT_H

#include <cstdint>

#include "opath/opx_opath.h"

struct fnt_font;
struct opath_rctx;
struct opath_font_s;

// Registers the font dictionary at the source's position; its id, or -1
// when the font engine is off or the font cannot be loaded.
int zep_opath_add_font_resource(opath_rctx *rctx, int64_t objid);
int zep_imx_opath_add_font_resource(imx_opath *octx, int64_t objid);
// The loaded font's metrics replace those of the resource's first load.
void zep_opath_set_font_data(opath_rctx *rctx, int font_id, const fnt_font *font);
// Does nothing for font id -1 or an id no font resource has.
void zep_imx_opath_set_font_data(imx_opath *octx, int font_id, const fnt_font *font);

int fn_parser(opath_rctx *rctx, void *record);
// The metrics of font into the resource record.
void zep_opath_set_font_data_rec(opath_font_s *record, const fnt_font *font);
// 1 when the attribute is one of the font's facts (the result is set), 0
// when the engine resolves it inside the font dictionary.
int fn_getter(const opath_font_s *record, opath_result *result, const char *attribute);

#endif
