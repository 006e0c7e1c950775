// Process-wide init-once and mutexes: the only state the library shares
// between handles.
#ifndef ZEP_CORE_BAS_MT_H
#define ZEP_CORE_BAS_MT_H

#include <cstdarg>

#include "core/bas_core.h"
#include "core/bas_optparse.h"

enum bas_mt_mutex { bas_mt_icu = 0, bas_mt_numentries = 2 };

extern const bas_keyword bas_mt_mutex_names[];

// Init procedures get the extra arguments of init-once; nonzero is success.
typedef int (*bas_mt_initproc)(bas_core *core, va_list args);
typedef int (*bas_mt_shutdownproc)(bas_core *core);
typedef int (*bas_mt_protproc)(bas_core *core, void *arg);

int zep_bas_mt_init_once(bas_core *core, int mutex, bas_mt_initproc init, ...);
int zep_bas_mt_shutdown_once(bas_core *core, int mutex, bas_mt_shutdownproc shutdown);
int zep_bas_mt_protected_call(bas_core *core, int mutex, bas_mt_protproc func, void *arg);
const char *zep_bas_mt_getpid(bas_core *core);
const char *zep_bas_mt_gettid(bas_core *core);
void zep_bas_mt_set_opts(bas_core *core, bas_resopt *resopt);
size_t zep_bas_mt_mutex_size();
void zep_bas_mt_mutex_init(void *mutex);

// Reference count of an entry (for diagnostics and tests).
unsigned zep_bas_mt_refcount(int mutex);

// ICU for this core, once per process.
void zep_bas_init_icu(bas_core *core);
void zep_bas_shutdown_icu(bas_core *core);

#endif
