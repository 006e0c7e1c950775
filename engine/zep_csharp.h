/* What the flat .NET entry points (written in C) need from the engine. */
#ifndef ZEP_ENGINE_ZEP_CSHARP_H
#define ZEP_ENGINE_ZEP_CSHARP_H

#include "zep.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An object path of a flat entry gets exactly one int: at most one
 * conversion, an integer one (%d %i %u %x %X, with flags, width and
 * precision; "%%" is text). Returns 1 when the path may be used, 0 when the
 * handle refuses work; any other format raises BAS_E_PRINTF_FORMAT in
 * apiname's name. */
/* 1 when an error has reached the client and the handle refuses work. */
int zep_csharp_refused(ZEP *p);

int zep_csharp_path_ok(ZEP *p, const char *apiname, const char *path);

#ifdef __cplusplus
}
#endif

#endif
