// Logging. Until a log record exists (logging configured), every call is a
// cheap no-op.
#include "bas_logg.h"

void zep_bas_set_logg_options(bas_core *, const char *) {}

void zep_bas_logg(bas_core *core, const char *, ...) { (void)core; }

void zep_bas_logg_cond(bas_core *core, int, int, const char *, ...) { (void)core; }

void zep_bas_logg_va(bas_core *, const char *, va_list) {}

bool zep_bas_logg_is_enabled(bas_core *core, int, int) { return core && core->logg; }

int zep_bas_logg_getlevel(bas_core *, int) { return 0; }

void zep_bas_logg_enable(bas_core *, int) {}

int zep_bas_logg_getflush(bas_core *) { return -1; }

void zep_bas_disable_logg_remonsucc(bas_core *) {}

void zep_bas_delete_logg(bas_core *core) {
    if (core) core->logg = nullptr;
}

void zep_bas_logg_timestamp(bas_core *) {}

void zep_bas_enter_api_logg(bas_core *, const char *, const char *, va_list) {}

void zep_bas_enter_api_internal_logg(bas_core *, const char *, const char *, va_list) {}

void zep_bas_logg_exit_api(bas_core *, const char *, va_list) {}
