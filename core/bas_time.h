// Checks of caller values, the clocks of the core and PDF date strings.
#ifndef ZEP_CORE_BAS_TIME_H
#define ZEP_CORE_BAS_TIME_H

#include <cstdint>
#include <ctime>

#include "core/bas_core.h"

// ---------------------------------------------------------------------------
// Parameter checks

// 1 for a usable handle; for null a line on stderr and 0 (there is no core).
int zep_bas_check_context(const void *handle, const char *fname);
bool zep_bas_isfinite(double x);
void zep_bas_check_number_limits(bas_core *core, const char *name, double x, double min, double max);
void zep_bas_check_number(bas_core *core, const char *name, double x);
void zep_bas_check_number_zero(bas_core *core, const char *name, double x);
// Normalises a caller's (text, length) pair; returns the length to use.
int zep_bas_check_text_length(bas_core *core, const char **text, int len, int maxlen);
// Raises errnum; the parameters whose bit is set in mask (1 for p1 .. 8 for
// p4) are first copied with %a.
[[noreturn]] void zep_bas_ascii_error(bas_core *core, int errnum, int mask, const char *p1,
                                      const char *p2, const char *p3, const char *p4);

// ---------------------------------------------------------------------------
// Clocks

time_t zep_bas_get_time(time_t *t);
int zep_bas_timespec_get(struct timespec *ts);
int zep_bas_timespec_cmp(const struct timespec *a, const struct timespec *b);
void zep_bas_timespec_add(struct timespec *out, const struct timespec *a, const struct timespec *b);
void zep_bas_timespec_diff(struct timespec *out, const struct timespec *a, const struct timespec *b);
const struct timespec *zep_bas_timespec_zero();

// Broken-down local time.
struct bas_time {
    int32_t second;  // 0-60
    int32_t minute;
    int32_t hour;
    int32_t mday;    // 1-31
    int32_t wday;    // Sunday 0
    int32_t month;   // 0-11
    int32_t year;    // since 1900
    int32_t offset;  // local time minus UTC in minutes (negative west)
};

int zep_bas_localtime(bas_time *bt);
int zep_bas_localtime_from_time_t(time_t t, bas_time *bt);

// ---------------------------------------------------------------------------
// PDF dates

enum { BAS_PDFDATE_SIZE = 51 };

void zep_bas_get_pdf_date(bas_core *core, const bas_time *bt, char (&buf)[BAS_PDFDATE_SIZE]);
int zep_bas_get_timestr(bas_core *core, char (&buf)[BAS_PDFDATE_SIZE], int fixed);
// 1 when valid; otherwise the error (BAS_E_PDF_DATE_TOO_SHORT,
// BAS_E_PDF_DATE_TOO_LONG, BAS_E_PDF_DATE_ILLEGAL) is recorded, not raised,
// and 0 returned.
int zep_bas_check_pdf_date(bas_core *core, const char *text);

#endif
