// Font vocabulary and metrics: font types and weights with their
// conversions, stem width and weight, missing metrics, derived font names
// and the font logs.
#ifndef ZEP_FONTS_FNT_VOCAB_H
#define ZEP_FONTS_FNT_VOCAB_H

#include "core/bas_optparse.h"
#include "fonts/fnt_font.h"

extern const bas_keyword fnt_fonttype_pdfkeylist[];
extern const bas_keyword fnt_fonttype_descrkeylist[];
extern const bas_keyword fnt_fontweight_keylist[];

enum fnt_fontweight : int {
    fnt_weight_none = 0,
    fnt_weight_thin = 100,
    fnt_weight_extralight = 200,
    fnt_weight_light = 300,
    fnt_weight_normal = 400,
    fnt_weight_medium = 500,
    fnt_weight_semibold = 600,
    fnt_weight_bold = 700,
    fnt_weight_extrabold = 800,
    fnt_weight_heavy = 900
};

// Font file kinds (the file readers classify files with them).
enum fnt_filekind : int {
    fnt_file_pfa = 5,
    fnt_file_pfb = 6,
    fnt_file_truetype = 7,
    fnt_file_opentype = 8,
    fnt_file_ttc = 9,
    fnt_file_woff = 10,
    fnt_file_woff2 = 11
};

// Bits of zep_fnt_fake_font_metrics: set on entry, a metric is left alone;
// on return, the metrics that were faked.
enum : int {
    FNT_FAKE_ASCENDER = 0x1,
    FNT_FAKE_DESCENDER = 0x2,
    FNT_FAKE_CAPHEIGHT = 0x4,
    FNT_FAKE_XHEIGHT = 0x8,
    FNT_FAKE_LINEGAP = 0x10
};

int zep_fnt_get_pdf_fonttype_code(const char *keyword);
const char *zep_fnt_get_pdf_fonttype_name(int code);
const char *zep_fnt_get_pdf_fonttype_desc(int code);

int zep_fnt_weightname2weight(const char *name);
const char *zep_fnt_weight2weightname(int weight);
int zep_fnt_check_weight(int weight);
int zep_fnt_macfontstyle2weight(int style);
int zep_fnt_weight2stemv(int weight);
int zep_fnt_stemv2weight(int stemv);

void zep_fnt_fake_font_metrics(fnt_font *font, int *faked);

void zep_fnt_set_fontnames(bas_core *core, fnt_font *font);
void zep_fnt_create_fontnames(fnt_font *font, const char *weight, const char *style);
int fnt_create_font_fullname(fnt_font *font, const char *word);

void zep_fnt_logg_font(fnt_font *font);
void zep_fnt_logg_font_mappings(fnt_font *font);
int zep_fnt_logg_font_unicodelist(fnt_font *font, int value);

#endif
