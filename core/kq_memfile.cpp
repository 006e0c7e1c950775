// Memfiles: the core's list of named memory blocks.
#include "core/bas_memfile.h"

#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_optparse.h"
#include "core/bas_strutil.h"

namespace {

// The row with a null name ends the table, and the parser counts the rows up to it. The other rows
// are the options that zep_bas__create_memfile asks for by name, so a new option needs both a row
// here and a query there.
const bas_optdef bas_create_memfile_options[] = {
    {"deletedata", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"isebcdic", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"ident", bas_opt_string, 0, 1, 1, 1, 1024, nullptr},
    {"copy", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// zep_bas__info_memfile dispatches on these codes: 0 needs no file name, 1 accepts a missing file,
// 2 to 5 read a field of the record found. A new keyword needs its own case there, because the
// switch answers any code left over with the lock count.
const bas_keyword bas_memfile_info_keylist[] = {{"filecount", 0}, {"exists", 1},    {"size", 2},
                                                {"deldata", 3},   {"iscopy", 4},    {"lockcount", 5},
                                                {nullptr, 0}};

bas_memfile *head(bas_core *core) { return static_cast<bas_memfile *>(core->filesystem); }

// Searches from the head with a case-sensitive comparison, so the earliest of several equal names
// wins. That matters after zep_bas_clone_filesystem, which appends records without looking for
// names already in use. A null name finds nothing.
bas_memfile *find(bas_core *core, const char *name) {
    if (!name) return nullptr;
    for (bas_memfile *m = head(core); m; m = m->next)
        if (std::strcmp(m->name, name) == 0) return m;
    return nullptr;
}

void logg_found(bas_core *core, const bas_memfile *m) {
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\n\tVirtual file \"%s\" found, size=%d\n", m->name,
                      static_cast<int>(m->size));
}

// The record must already be off the list. Its data block is freed only when the record owns it,
// that is, when it was copied or handed over with "deletedata" and is not borrowed from another
// core. The name and the ident are private copies, and a missing ident is null, which zep_bas_free
// ignores.
void free_record(bas_core *core, bas_memfile *m) {
    if (!m->borrowed && (m->copy || m->deletedata)) zep_bas_free(core, const_cast<unsigned char *>(m->data));
    zep_bas_free(core, m->name);
    zep_bas_free(core, m->ident);
    zep_bas_free(core, m);
}

}  // namespace

void zep_bas__create_memfile(bas_core *core, const char *name, const void *data, size_t length,
                             const char *optlist) {
    if (!data) zep_bas_raise(core, BAS_E_DATA_SUPPLIED, "data = NULL");
    // The default for "copy": without a binding, or with "C++", the caller's block is used in
    // place, while any other binding gets a copy. The option can still override this, because
    // zep_bas_get_optvalues leaves the variable alone when the option is absent.
    int copy = core->binding && std::strcmp(core->binding, "C++") != 0;
    int deletedata = 0, isebcdic = 0;
    char *ident = nullptr;
    if (optlist && *optlist) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, bas_create_memfile_options, 1);
        zep_bas_get_optvalues("deletedata", ro, &deletedata, sizeof deletedata, nullptr);
        zep_bas_get_optvalues("isebcdic", ro, &isebcdic, sizeof isebcdic, nullptr);
        zep_bas_get_optvalues("copy", ro, &copy, sizeof copy, nullptr);
        char **sv;
        // The string found belongs to the option list, which is freed just below, so the record
        // needs its own copy.
        if (zep_bas_get_optvalues("ident", ro, nullptr, 0, reinterpret_cast<void **>(&sv)))
            ident = zep_bas_strdup(core, sv[0], "zep_bas__create_memfile");
        zep_bas_cleanup_optionlist(core, ro);
    }
    bas_memfile *rec = nullptr;
    // Undoes a half-built record when a later step raises. The record is zeroed on allocation, so
    // its data pointer is null until the copy exists; without "copy" the block is still the
    // caller's and must not be freed here.
    bas_scope_exit drop{[&] {
        if (rec) {
            if (copy) zep_bas_free(core, const_cast<unsigned char *>(rec->data));
            zep_bas_free(core, rec->name);
            zep_bas_free(core, rec);
        }
        zep_bas_free(core, ident);
    }};
    {
        if (const bas_memfile *old = find(core, name)) {
            logg_found(core, old);
            zep_bas_raise(core, BAS_E_CREATE_VIRTUAL_FILE, name);
        }
        rec = static_cast<bas_memfile *>(zep_bas_calloc_impl(core, sizeof(bas_memfile), "zep_bas__create_memfile"));
        rec->name = zep_bas_strdup(core, name, "zep_bas__create_memfile");
        if (copy) {
            // For the largest size_t value the length + 1 below would wrap to 0.
            if (length == SIZE_MAX) zep_bas_raise(core, BAS_E_NOMEM, "zep_bas__create_memfile", length);
            auto *block = static_cast<unsigned char *>(zep_bas_malloc_impl(core, length + 1, "zep_bas__create_memfile"));
            if (length) std::memcpy(block, data, length);
            // The extra zero byte lies outside the recorded size: 10 bytes of data occupy a block
            // of 11, and size stays 10.
            block[length] = 0;
            rec->data = block;
        } else {
            rec->data = static_cast<const unsigned char *>(data);
        }
    }
    // Only assignments and the linking follow until the record is on the list, so the guard can
    // go: from here the list owns the record.
    drop.release();
    rec->size = length;
    rec->ident = ident;
    rec->deletedata = deletedata;
    rec->isebcdic = isebcdic;
    rec->copy = copy;
    // Walking the links rather than the records makes the empty list no special case, as tail then
    // still points at core->filesystem. Appending at the end keeps the order of creation.
    bas_memfile **tail = reinterpret_cast<bas_memfile **>(&core->filesystem);
    while (*tail) tail = &(*tail)->next;
    *tail = rec;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\n\tVirtual file \"%s\" created, size=%d\n", rec->name,
                      static_cast<int>(length));
}

// Returns 1 when no such file is left, which includes a name that was never there and a null name,
// and -1 when a lock still holds the file. In the latter case the list is unchanged.
int zep_bas__delete_memfile(bas_core *core, const char *name) {
    bas_memfile **link = reinterpret_cast<bas_memfile **>(&core->filesystem);
    while (*link && (!name || std::strcmp((*link)->name, name) != 0)) link = &(*link)->next;
    bas_memfile *m = *link;
    if (!m) return 1;
    logg_found(core, m);
    if (m->lockcount > 0) return -1;
    *link = m->next;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tVirtual file \"%s\" deleted\n", m->name);
    free_record(core, m);
    return 1;
}

double zep_bas__info_memfile(bas_core *core, const char *name, const char *keyword) {
    if (!keyword || !*keyword) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, "keyword");
    const int code = zep_bas_get_keycode_ci(keyword, bas_memfile_info_keylist);
    if (code == 0) {
        int n = 0;
        for (const bas_memfile *m = head(core); m; m = m->next) ++n;
        return n;
    }
    if (code < 0) zep_bas_raise(core, BAS_E_STRING_PARAMETER_BAD, "keyword", keyword);
    if (!name || !*name) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, "filename");
    const bas_memfile *m = find(core, name);
    if (code == 1) return m ? 1 : 0;
    // From here the keyword asks for a property of a file, and -1 stands for a file that does not
    // exist.
    if (!m) return -1;
    switch (code) {
    case 2: return static_cast<double>(m->size);
    case 3: return m->deletedata;
    case 4: return m->copy;
    default: return m->lockcount;
    }
}

const bas_memfile *zep_bas_find_memfile(bas_core *core, const char *name) { return find(core, name); }

// Looks up in the other direction, from ident to file name, and returns the first match. The
// result points into the record and is gone once the file is deleted.
const char *zep_bas_find_memfile_ident(bas_core *core, const char *ident) {
    if (!ident) return nullptr;
    for (const bas_memfile *m = head(core); m; m = m->next)
        if (m->ident && std::strcmp(m->ident, ident) == 0) return m->name;
    return nullptr;
}

// Takes no lock: a caller that keeps the pointer must hold the file with zep_bas_lock_memfile, or
// a deletion may free the data under it.
const void *zep_bas_get_memfile_data(bas_core *core, const char *name) {
    const bas_memfile *m = find(core, name);
    return m ? m->data : nullptr;
}

const char *zep_bas_get_memfile_ident(bas_core *core, const char *name) {
    const bas_memfile *m = find(core, name);
    return m ? m->ident : nullptr;
}

// Locks are counted, so each successful lock needs its own unlock before zep_bas__delete_memfile
// will remove the file. An unknown name is only logged.
void zep_bas_lock_memfile(bas_core *core, const char *name) {
    bas_memfile *m = find(core, name);
    if (!m) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tmemfile file \"%s\" not found, lock failed\n", name);
        return;
    }
    logg_found(core, m);
    ++m->lockcount;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tVirtual file \"%s\" locked, lockcount is now %d\n", name,
                      m->lockcount);
}

void zep_bas_unlock_memfile(bas_core *core, const char *name) {
    bas_memfile *m = find(core, name);
    if (!m) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tmemfile file \"%s\" not found, unlock failed\n", name);
        return;
    }
    // The count must not drop below zero, or a later lock would bring it back to 0 and leave the
    // file open to deletion.
    if (m->lockcount == 0) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch,
                          "\tVirtual file \"%s\" unlocked, lockcount was already 0!\n", name);
        return;
    }
    --m->lockcount;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tVirtual file \"%s\" unlocked, lockcount is now %d\n", name,
                      m->lockcount);
}

// Frees the records whatever their lock counts. The head is cleared first, so that the list is
// already empty for anything that looks at it meanwhile.
void zep_bas_delete_filesystem(bas_core *core) {
    bas_memfile *m = head(core);
    core->filesystem = nullptr;
    while (m) {
        bas_memfile *next = m->next;
        free_record(core, m);
        m = next;
    }
}

// Appends a record for each file of the source, sharing the data but not the name. Idents and lock
// counts are not taken over: they stay null and 0 from the zeroed allocation. The source must keep
// its data for as long as the clone uses it.
void zep_bas_clone_filesystem(bas_core *core, bas_core *source) {
    bas_memfile **tail = reinterpret_cast<bas_memfile **>(&core->filesystem);
    while (*tail) tail = &(*tail)->next;
    for (const bas_memfile *s = head(source); s; s = s->next) {
        // The guard frees the new record if duplicating the name raises, since it is not on the
        // list yet.
        bas_mem<bas_memfile> owned{core, static_cast<bas_memfile *>(zep_bas_calloc_impl(core, sizeof(bas_memfile), "zep_bas_clone_filesystem"))};
        owned->name = zep_bas_strdup(core, s->name, "zep_bas_clone_filesystem");
        bas_memfile *rec = owned.release();
        rec->data = s->data;
        rec->size = s->size;
        rec->deletedata = s->deletedata;
        rec->isebcdic = s->isebcdic;
        rec->copy = s->copy;
        // the source owns the data: the clone's flags only report it
        rec->borrowed = 1;
        *tail = rec;
        tail = &rec->next;
    }
}

bas_memfile_cache_mgr *zep_bas_memfile_cache_mgr_create(bas_core *core, const char *scope) {
    auto *mgr = static_cast<bas_memfile_cache_mgr *>(
        zep_bas_calloc_impl(core, sizeof(bas_memfile_cache_mgr), "zep_bas_memfile_cache_mgr_create"));
    // The pointer itself is stored, so the scope text must outlive the manager.
    mgr->scope = scope;
    return mgr;
}

void zep_bas_memfile_cache_mgr_add(bas_core *core, bas_memfile_cache_mgr *mgr, const char *name) {
    // The set is made on first use; a manager that never gets a name has none, which
    // zep_bas_memfile_cache_mgr_release checks for.
    if (!mgr->names) mgr->names = zep_bas_string_uset_new_d_std(core);
    if (zep_bas_string_uset_count(mgr->names, name)) {
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tmemfile file '%s' already present in cache manager for scope '%s'\n",
                          name, mgr->scope);
        return;
    }
    // The set receives this private copy as its key. The guard frees it if the insertion raises
    // and lets go once the set holds it.
    bas_mem<char> copy{core, zep_bas_strdup(core, name, "zep_bas_memfile_cache_mgr_add")};
    zep_bas_string_uset_insert(mgr->names, copy.get());
    copy.release();
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\tKeeping memfile file '%s' for scope '%s'\n", name, mgr->scope);
}

void zep_bas_memfile_cache_mgr_release(bas_core *core, bas_memfile_cache_mgr *mgr) {
    if (!mgr->names) return;
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\tCleaning up memfile files for scope '%s'\n", mgr->scope);
    // The bounds are end markers and hold no name, so the walk starts behind the lower one and
    // stops at the upper one.
    bas_string_uset_node *end = zep_bas_string_uset_ub(mgr->names);
    for (bas_string_uset_node *n = zep_bas_string_uset_next(zep_bas_string_uset_lb(mgr->names)); n != end;
         n = zep_bas_string_uset_next(n)) {
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tRemoving memfile file '%s'\n", n->key);
        // a memfile still open stays; its name is forgotten all the same
        zep_bas__delete_memfile(core, n->key);
    }
    zep_bas_string_uset_clear(mgr->names);
}

void zep_bas_memfile_cache_mgr_delete(bas_core *core, bas_memfile_cache_mgr *mgr) {
    if (!mgr) return;
    // Must come first, as it still reads the names and the scope of the manager.
    zep_bas_memfile_cache_mgr_release(core, mgr);
    zep_bas_string_uset_delete(mgr->names);
    zep_bas_free(core, mgr);
}
