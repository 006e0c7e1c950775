// ICC profiles: reading with lcms2 over a block in memory, the description
// text, the profile ID. Profiles are only read, never written.
#ifndef ZEP_PDFSUPPORT_BAS_ICC_H
#define ZEP_PDFSUPPORT_BAS_ICC_H

#include <cstddef>
#include <cstdint>

#include <lcms2_plugin.h>

#include "core/bas_core.h"
#include "core/bas_optparse.h"

// A reader's file: a block in memory that it does not own.
struct bas_icmFileMem {
    int (*seek)(bas_icmFileMem *p, uint32_t offset);  // 0 moved, 1 refused
    size_t (*read)(bas_icmFileMem *p, void *buffer, size_t size, size_t count);
    void (*del)(bas_icmFileMem *p);
    bas_core *core;
    const unsigned char *start;
    const unsigned char *cur;
    const unsigned char *end;
};

// A reader's memory: the core allocator. The procedures never raise (lcms2
// must not be unwound): a failure returns null and is kept in `pending`,
// raised once lcms2 has returned.
struct bas_icmAlloc {
    void *(*malloc_proc)(bas_icmAlloc *p, size_t size);
    void *(*calloc_proc)(bas_icmAlloc *p, size_t count, size_t size);
    void *(*realloc_proc)(bas_icmAlloc *p, void *mem, size_t size);
    void (*free_proc)(bas_icmAlloc *p, void *mem);
    void (*del)(bas_icmAlloc *p);
    bas_core *core;
    bas_cb_error pending;
};

// The reader: one lcms2 context (with the adapter's allocator and an error
// log into `errmsg`) and, once read, the profile.
struct bas_icc {
    void (*del)(bas_icc *p);
    bas_core *core;
    bas_icmAlloc *al;
    bas_icmFileMem *fp;
    cmsContext ctx;
    cmsHPROFILE profile;
    cmsIOHANDLER io;
    char errmsg[256];
};

struct bas_icc_profile {
    const unsigned char *profile_data;  // not owned
    bas_icmAlloc *icm_alloc;
    bas_icmFileMem *icm_file;
    bas_icc *icc;
};

extern const bas_keyword profile_typenames[];

// The largest profile read: real ones, device links with fine grids among
// them, stay far below; a stream that decodes to more is a damaged profile
// (a decompression bomb), not read further.
inline constexpr size_t BAS_ICC_MAX_PROFILE = size_t{64} << 20;

bas_icmFileMem *zep_bas_new_icmFileMem(bas_core *core, const void *data, size_t length);
bas_icmAlloc *zep_bas_new_bas_icmAlloc(bas_core *core);
// A reader whose context allocates through al (al must outlive it).
bas_icc *zep_bas_new_icc_a(bas_core *core, bas_icmAlloc *al);
// Reads the header and tag table of fp's block after a structural check:
// 0 on success, else 1 with the reason in the reader's error text.
// Raises the core's out-of-memory error after lcms2 has returned.
int zep_bas_icc_read(bas_icc *icc, bas_icmFileMem *fp);
const char *zep_bas_icc_get_errmsg(bas_icc *icc);
// Whether the profile a successful zep_bas_icc_read left has the tag.
int zep_bas_icc_has_tag(bas_icc *icc, cmsTagSignature tag);

int zep_bas_check_icc_profile(bas_core *core, const void *data, size_t length);
// The result string is allocated by the core (free with zep_bas_free).
int zep_bas_get_icc_profile_desc(bas_core *core, bas_icc_profile *p, char **text, int *length);
void zep_bas_compute_icc_id(bas_core *core, const char *name, int flag, const void *data,
                            size_t length, unsigned char id[16]);
void zep_bas_cleanup_icc(bas_icc_profile *p);
const char *zep_bas_icc_get_profile_typename(bas_core *core, int code);
int zep_bas_number_ColorSpaceSignature(uint32_t sig);

#endif
