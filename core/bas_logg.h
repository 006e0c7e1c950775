// Logging: the optional text log of API calls, errors, warnings and detail.
#ifndef ZEP_CORE_BAS_LOGG_H
#define ZEP_CORE_BAS_LOGG_H

#include <cstdarg>

#include "core/bas_core.h"
#include "core/bas_optparse.h"
#include "core/bas_printf.h"

struct bas_us;

enum bas_logg_class {
    bas_lc_other = 0,
    bas_lc_api = 1,
    bas_lc_convert = 2,
    bas_lc_digsig = 3,
    bas_lc_document = 4,
    bas_lc_encoding = 5,
    bas_lc_filesearch = 6,
    bas_lc_font = 7,
    bas_lc_image = 8,
    bas_lc_memory = 9,
    bas_lc_mt = 10,
    bas_lc_network = 11,
    bas_lc_optlist = 12,
    bas_lc_output = 13,
    bas_lc_opath = 14,
    bas_lc_imx = 15,
    bas_lc_pgxpage = 16,
    bas_lc_resource = 19,
    bas_lc_shadow = 20,
    bas_lc_string = 21,
    bas_lc_text = 22,
    bas_lc_textflow = 23,
    bas_lc_table = 24,
    bas_lc_tagging = 25,
    bas_lc_user = 26,
    bas_lc_vecgra = 27,
    bas_lc_warning = 28,
    bas_lc_wordfinder = 29,
    bas_lc_xmp = 30,
    bas_lc_zones = 31,
    bas_lc_interactive = 32,
    bas_lc_numclasses = 33
};

void zep_bas_set_logg_options(bas_core *core, const char *optlist);
void zep_bas_logg(bas_core *core, const char *fmt, ...);
void zep_bas_logg_cond(bas_core *core, int level, int lclass, const char *fmt, ...);
void zep_bas_logg_va(bas_core *core, const char *fmt, va_list args);
bool zep_bas_logg_is_enabled(bas_core *core, int level, int lclass);
int zep_bas_logg_getlevel(bas_core *core, int lclass);
// Whether the log is on at all (any class may write).
bool zep_bas_logg_active(const bas_core *core);
void zep_bas_logg_enable(bas_core *core, int value);
int zep_bas_logg_getflush(bas_core *core);
void zep_bas_disable_logg_remonsucc(bas_core *core);
void zep_bas_delete_logg(bas_core *core);
void zep_bas_logg_timestamp(bas_core *core);
// An entry's bookkeeping when it writes no call line (the logging options
// of the environment are read and the API log is off): true when done.
bool zep_bas_enter_api_quiet(bas_core *core);
void zep_bas_enter_api_logg(bas_core *core, const char *name, const char *fmt, va_list args);
void zep_bas_enter_api_internal_logg(bas_core *core, const char *name, const char *fmt,
                                     va_list args);
void zep_bas_logg_exit_api(bas_core *core, const char *fmt, va_list args);
// A formatted text without any test beyond logging being on.
void zep_bas_logg_output(bas_core *core, const char *fmt, va_list args);

void zep_bas_logg_hexdump(bas_core *core, const char *label, const char *prefix, const void *data,
                          size_t length);
void zep_bas_logg_bitarr(bas_core *core, const char *label, const char *prefix, const void *bytes,
                         size_t length);
void zep_bas_logg_unichar(bas_core *core, int cp, int align, int newline);
// UTF-16 text (length in units); flags 1: the text holds 8-bit bytes.
void zep_bas_logg_unitext(bas_core *core, const void *text, size_t length, int flags, int newline);
// The label and the string as UTF-8 in double quotes.
void zep_bas_logg_ustr(bas_core *core, const char *label, const bas_us *ustring);

// Calls the printer with the log's string limit and format (0 and
// readable0 without a log record); the printf engine's %T and %P use it.
const char *zep_bas_print_loggstring(bas_core *core, const char *text, int n, bas_strprinter printer);

extern const bas_keyword pdf_protoclass_keylist[];
extern const bas_keyword bas_strform_keylist[];
extern const bas_optdef bas_logg_options[];

#endif
