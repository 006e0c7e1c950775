// Advice to the system about how a block of memory will be used.
#ifndef ZEP_CORE_BAS_MEMADVISE_H
#define ZEP_CORE_BAS_MEMADVISE_H

#include <cstddef>

// A large block that is about to be written whole: where the system has
// large pages, asks for them, so that the first writes fault a few times
// instead of once per small page. Blocks under a few megabytes, and
// systems without the advice, are left as they are.
void zep_bas_advise_filled(void *mem, size_t size) noexcept;

#endif
