// Stands in for the CMap layer until it lands (then this file compiles to
// nothing and can go): an empty stack in which nothing can be loaded.
#include "fonts/ft_pdffont_cmapuse.h"

#if !__has_include("fonts/fnt_cmap.h")
#include "fonts/fnt_errnum.h"

struct fnt_cmapstack {
    bas_core *core;
};

fnt_cmapstack *zep_fnt_new_cmapstack(bas_core *core) {
    auto *s = static_cast<fnt_cmapstack *>(
        zep_bas_calloc_impl(core, sizeof(fnt_cmapstack), "zep_fnt_new_cmapstack"));
    s->core = core;
    return s;
}

void zep_fnt_delete_cmapstack(fnt_cmapstack *stack) {
    if (stack) zep_bas_free(stack->core, stack);
}

int zep_fnt_load_cmap(fnt_cmapstack *stack, const char *name, int) {
    zep_bas_set_errmsg(stack->core, FNT_E_PREDEFINED_CMAP_UNKNOWN, name, nullptr, nullptr, nullptr);
    return -1;
}

int zep_fnt_load_tounicode_codelist(fnt_cmapstack *stack, const char *name, int) {
    zep_bas_set_errmsg(stack->core, FNT_E_PREDEFINED_CMAP_UNKNOWN, name, nullptr, nullptr, nullptr);
    return -1;
}

fnt_cmap *zep_fnt_get_cmap(fnt_cmapstack *, int) { return nullptr; }

void zep_fnt_logg_tucmap(bas_core *, const fnt_cmap *) {}
#endif
