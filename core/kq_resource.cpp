// Resource categories, the default search path, the resource file and
// opening files by search.
#include "core/bas_resource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/bas_contain.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_path.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_textfile.h"

// Keeps named resources in one growable list per category and opens files by trying virtual files,
// the plain name and the directories of the SearchPath category. The state hangs on the core as a
// bas_reslist and is filled lazily: the first add, lookup or search reads the resource file, which
// is itself found through the same search. A pending flag is cleared before that read, which stops
// these calls from running in a circle. Entries own their strings. SearchPath keeps the order of
// adding because later directories are tried first, while the other categories are sorted by name
// when needed.
struct bas_res {
    char *name;
    char *value;
};

// One list per core, created by get_reslist and freed by zep_bas_delete_reslist.
struct bas_reslist {
    // Indexed by category code. An element is null until the category gets its first entry, and
    // again after all its entries are removed.
    bas_vtr *categories[bas_rc_count];
    // 1 means sorted by name, 0 means entries were added since the last sort, and -1 marks
    // SearchPath, which must not be sorted because its order decides which directory wins.
    int sorted[bas_rc_count];
    // Set once the built-in SearchPath entries are in, so that reading a second resource file does
    // not add them again.
    int defaults_added;
    // Nonzero while a resource file still has to be looked for; zep_bas_read_resourcefile clears
    // it before doing anything else.
    int file_pending;
    // Owned copy of the name that was set, or of the name under which the file was last opened. It
    // may be null.
    char *filename;
};

namespace {

// The codes double as indexes into the arrays of bas_reslist and have to agree with the bas_rc_
// constants. The range tests in zep_bas_add_resource_ext also depend on this numbering.
const bas_keyword bas_rescategories[] = {
    {"SearchPath", 0}, {"Encoding", 1},      {"FontAFM", 2},  {"FontPFM", 3},  {"FontOutline", 4},
    {"FontnameAlias", 5}, {"HostFont", 6}, {"ICCProfile", 7}, {"CMap", 8},    {"CodeList", 9},
    {"GlyphList", 10}, {"GlyphMapping", 11}, {nullptr, 0}};

const bas_vtr_parms bas_res_parms = {0, 5, 5};

const char *const rootdirectories[] = {"/usr/local", "%s"};
// The arguments are root, product name and short version in that order; the shorter formats use
// only the leading ones.
const char *const searchpath_formats[] = {"%s/Morlex",
                                          "%s/Morlex/%s",
                                          "%s/Morlex/%s/%s",
                                          "%s/Morlex/%s/%s/resource/cmap",
                                          "%s/Morlex/%s/%s/resource/codepage",
                                          "%s/Morlex/%s/%s/resource/font",
                                          "%s/Morlex/%s/%s/resource/icc"};

// Drops the pointers without freeing them, so it must not run on an entry that still owns its
// strings; res_release is the one that frees.
void res_reclaim(void *item) {
    auto *r = static_cast<bas_res *>(item);
    r->name = nullptr;
    r->value = nullptr;
}

// The context is the core that was handed to zep_bas_vtr_new together with the descriptor.
void res_release(void *context, void *item) {
    auto *core = static_cast<bas_core *>(context);
    auto *r = static_cast<bas_res *>(item);
    zep_bas_free(core, r->name);
    zep_bas_free(core, r->value);
    r->name = r->value = nullptr;
}

// Orders by name, which is what both the sort and the binary search in lookup rely on. Values are
// compared only when the left entry has no name. Null strings count as empty.
int bas_compare_res(const void *a, const void *b) {
    const auto *x = static_cast<const bas_res *>(a);
    const auto *y = static_cast<const bas_res *>(b);
    if (x->name) return std::strcmp(x->name, y->name ? y->name : "");
    return std::strcmp(x->value ? x->value : "", y->value ? y->value : "");
}

const bas_ced pdf_res_ced = {sizeof(bas_res), res_reclaim, res_release, bas_compare_res};

const char *category_name(int cat) { return zep_bas_get_keyword(cat, bas_rescategories); }

// Categories whose value is a file name and therefore has to stay within BAS_FILENAME_MAX.
// SearchPath is left out because its path is the entry's name and is checked separately.
bool is_filename_category(int cat) {
    return cat == 1 || cat == 2 || cat == 3 || cat == 4 || cat == 7 || cat == 8 || cat == 9 || cat == 10;
}

bas_reslist *get_reslist(bas_core *core) {
    if (!core->reslist) {
        auto *rl = static_cast<bas_reslist *>(zep_bas_calloc_impl(core, sizeof(bas_reslist), "get_reslist"));
        rl->file_pending = 1;
        // The zeroed memory already means unsorted; only SearchPath needs a different start value.
        for (int i = 0; i < bas_rc_count; ++i) rl->sorted[i] = i == bas_rc_searchpath ? -1 : 0;
        core->reslist = rl;
    }
    return core->reslist;
}

// Works in place: trailing space is overwritten with zeros and the result may point behind the
// start of the buffer. The result must therefore not be freed, and callers move the text back to
// the front.
char *trim(char *s) {
    while (*s && bas_isclass(static_cast<unsigned char>(*s), BAS_CT_SPACE)) ++s;
    size_t n = std::strlen(s);
    while (n && bas_isclass(static_cast<unsigned char>(s[n - 1]), BAS_CT_SPACE)) s[--n] = 0;
    return s;
}

// The short version: cut behind the first digit after the first '.', or
// behind the second when two digits follow it.
void short_version(const char *version, char *buf, size_t size) {
    buf[0] = 0;
    if (!version) return;
    const char *dot = std::strchr(version, '.');
    size_t n = std::strlen(version);
    // For "10.0.3" the dot is at index 2, so n becomes 4 and the result is "10.0". For "9.12.1"
    // the dot is at 1, n starts as 3, the second digit makes it 4, and the result is "9.12".
    // Without a digit after the dot the whole string is kept, up to the buffer size.
    if (dot && bas_isclass(static_cast<unsigned char>(dot[1]), BAS_CT_DIGIT)) {
        n = static_cast<size_t>(dot - version) + 2;
        if (bas_isclass(static_cast<unsigned char>(dot[2]), BAS_CT_DIGIT)) ++n;
    }
    if (n >= size) n = size - 1;
    std::memcpy(buf, version, n);
    buf[n] = 0;
}

void add_defaults(bas_core *core, const char *shortver) {
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\tSet UNIX default SearchPath entries\n");
    for (const char *rootfmt : rootdirectories) {
        const char *home = std::getenv("HOME");
        char root[BAS_FILENAME_BUFSIZE];
        // Only the "%s" root stands for the home directory. When HOME is unset the literal text is
        // used as root and has to pass the access test below like the others.
        if (std::strcmp(rootfmt, "%s") == 0 && home)
            zep_bas_snprintf(core, root, sizeof root, "%s", home);
        else
            zep_bas_snprintf(core, root, sizeof root, "%s", rootfmt);
        // Only the root is tested, not the directories below it, so the list can hold paths that
        // don't exist. The search simply finds nothing in those.
        if (::access(root, X_OK) != 0) continue;
        // With root "/usr/local", product "X" and version "10.0" the sixth format gives
        // "/usr/local/Morlex/X/10.0/resource/font". As the search runs backwards, the deeper
        // directories are tried before the general ones, and those under the home directory before
        // "/usr/local".
        for (const char *fmt : searchpath_formats) {
            char dir[BAS_FILENAME_BUFSIZE];
            zep_bas_snprintf(core, dir, sizeof dir, fmt, root, core->prodname, shortver);
            // This calls back into zep_bas_read_resourcefile, which returns at once because the
            // pending flag is already cleared.
            zep_bas_add_resource_ext(core, "SearchPath", dir, nullptr, -7, 0, 0);
        }
    }
}

// One candidate of the search: a memfile or a disk file.
bas_file *open_memfile(bas_core *core, const char *name, const char *qualifier, int flags) {
    const bas_memfile *m = zep_bas_find_memfile(core, name);
    if (!m) return nullptr;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\n\tVirtual file \"%s\" found, size=%d\n", m->name,
                      static_cast<int>(m->size));
    // Only the mode and binary bits are passed on; other flags of the search are dropped for
    // virtual files.
    return zep_bas_fopen(core, m->name, qualifier, m->data, m->size, flags & (BAS_FILE_MODEMASK | BAS_FOPEN_BINARY));
}

bool is_regular(bas_core *core, const char *name) { return zep_bas_path_stat(core, name) == BAS_PATH_FILE; }

// A name from a document may only name a file inside a search directory.
bool resource_name_ok(const char *name) {
    // Refusing a leading dot covers "." and ".." as well as names such as "../a"; the loop then
    // refuses separators further on, as in "a/b".
    if (!*name || name[0] == '.') return false;
    for (const char *p = name; *p; ++p)
        if (*p == '/' || *p == '\\') return false;
    return true;
}

}  // namespace

// Case is ignored. An unknown or null name gives a large negative number, so callers test for less
// than zero and must do so before using the code as an index.
int zep_bas_get_rescategory(const char *name) {
    int c = name ? zep_bas_get_keycode_ci(name, bas_rescategories) : -1;
    return c < 0 ? -1234567890 : c;
}

// Only notes the name; the file is read by the next call that needs resources. Entries already
// present stay, and those from the new file are added or replace entries of the same name.
void zep_bas_set_resourcefile(bas_core *core, const char *name) {
    if (!name || !*name) return;
    bas_reslist *rl = get_reslist(core);
    // Copied before the old name is freed, so passing the current resource file name back in
    // works.
    char *copy = zep_bas_strdup(core, name, "zep_bas_set_resourcefile");
    zep_bas_free(core, rl->filename);
    rl->filename = copy;
    rl->file_pending = 1;
}

// Returns null before any list or file name exists. The string belongs to the list and is gone
// once another file is set or read.
const char *zep_bas_get_resourcefile(bas_core *core) { return core->reslist ? core->reslist->filename : nullptr; }

void zep_bas_add_resource(bas_core *core, const char *category, const char *resource, const char *value) {
    zep_bas_add_resource_ext(core, category, resource, value, -7, 0, 0);
}

// Takes either a name with a separate value or one "name=value" string, stores it in the category
// and replaces an entry of the same name. An empty resource without a value empties the whole
// category.
void zep_bas_add_resource_ext(bas_core *core, const char *category, const char *resource, const char *value,
                              int, int, int) {
    bas_reslist *rl = get_reslist(core);
    if (!resource) resource = "";
    const bool has_value = value && *value;
    if (has_value)
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tAdd \"%s=%s\" to resource category \"%s\"\n", resource,
                          value, category);
    else
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tAdd \"%s\" to resource category \"%s\"\n", resource,
                          category);
    // The defaults and the resource file have to come in first. That way an entry added by the
    // caller overrides one from the file, and a directory added by the caller is searched before
    // those.
    zep_bas_read_resourcefile(core, rl->filename);
    const int cat = zep_bas_get_rescategory(category);
    if (cat < 0) zep_bas_raise(core, BAS_E_BAD_RESOURCE_CATEGORY, category);
    const char *catname = category_name(cat);

    // Since the file was read just above, this also removes the default directories and the file's
    // entries, and they don't come back on the next lookup.
    if (!*resource && !has_value) {
        zep_bas_vtr_delete(rl->categories[cat]);
        rl->categories[cat] = nullptr;
        rl->sorted[cat] = cat == bas_rc_searchpath ? -1 : 0;
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tAll resource entries of category \"%s\" removed\n", catname);
        return;
    }

    // name and value as copies, freed when an error unwinds or when they
    // are not stored
    char *name = nullptr, *val = nullptr;
    // Captures the two pointers by reference, so setting one to null once the list has taken the
    // string keeps it from being freed here.
    bas_scope_exit own{[&] {
        zep_bas_free(core, name);
        zep_bas_free(core, val);
    }};
    // Codes 1 to 10 need a value, so it is taken from the resource string itself:
    // "Arial=arial.ttf" becomes name "Arial" and value "arial.ttf". Any other number of parts
    // raises an error. SearchPath (0) and GlyphMapping (11) are not split, so a directory may
    // contain "=".
    if (!has_value && cat >= 1 && cat <= 10) {
        bas_owner<char *, zep_bas_cleanup_stringlist> parts{core};
        int n = zep_bas_split_stringlist(core, resource, "=", 0, parts.out());
        if (n != 2) zep_bas_raise(core, BAS_E_BAD_RESOURCE_ENTRY, resource, catname);
        name = zep_bas_strdup(core, parts.get()[0], "zep_bas_add_resource");
        val = zep_bas_strdup(core, parts.get()[1], "zep_bas_add_resource");
    } else {
        name = zep_bas_strdup(core, resource, "zep_bas_add_resource");
        val = zep_bas_strdup(core, has_value ? value : "", "zep_bas_add_resource");
    }
    char *tn = trim(name);
    // The text is moved to the front because name has to keep pointing at the start of its
    // allocation, which is what gets freed later. The regions may overlap, hence memmove.
    std::memmove(name, tn, std::strlen(tn) + 1);
    if (!*name) {
        if (!has_value) zep_bas_raise(core, BAS_E_BAD_RESOURCE_ENTRY, resource, catname);
        zep_bas_raise(core, BAS_E_BAD_RESOURCE_ENTRY_VALUE, resource, value, catname);
    }
    if (std::strlen(name) > BAS_FILENAME_MAX && (cat == bas_rc_searchpath))
        zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, name);
    // These two categories have names only. The value is stored as an empty string, not null,
    // because lookups and output read it without a null test.
    if (cat == bas_rc_searchpath || cat == bas_rc_glyphmapping) {
        val[0] = 0;
    } else {
        char *tv = trim(val);
        std::memmove(val, tv, std::strlen(tv) + 1);
        if (!*val) zep_bas_raise(core, BAS_E_BAD_RESOURCE_ENTRY_VALUE, resource,
                                 value ? value : "", catname);
        if (is_filename_category(cat) && std::strlen(val) > BAS_FILENAME_MAX)
            zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, val);
    }
    // An alias to itself would change nothing, so it is logged but not stored, and the copies are
    // freed on return.
    if (cat == bas_rc_fontnamealias && std::strcmp(name, val) == 0) {
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tcategory:resource \"%s:%s = %s\"\n", catname, name, val);
        return;
    }
    char name_for_log[BAS_FILENAME_BUFSIZE];
    // Kept for the log below, because name is null once the list has taken it.
    zep_bas_snprintf_cut(core, name_for_log, sizeof name_for_log, "%s", name);
    if (!rl->categories[cat]) rl->categories[cat] = zep_bas_vtr_new(core, &pdf_res_ced, core, &bas_res_parms);
    bas_vtr *v = rl->categories[cat];
    bool replaced = false;
    // A plain scan that works in whatever order the list is. A replaced entry keeps its place, so
    // a sorted list stays sorted, and adding a known directory again does not move it forward in
    // the search.
    for (int i = 0; i < zep_bas_vtr_size(v) && !replaced; ++i) {
        bas_res &r = zep_bas_vtr_at(v, bas_res, i);
        if (std::strcmp(r.name, name) == 0) {
            zep_bas_free(core, r.value);
            r.value = val;
            val = nullptr;
            replaced = true;
        }
    }
    if (!replaced) {
        bas_res &r = zep_bas_vtr_push(v, bas_res);
        r.name = name;
        r.value = val;
        name = val = nullptr;
        // The new entry sits at the end regardless of its name, so the category must be sorted
        // again before a binary search.
        rl->sorted[cat] = cat == bas_rc_searchpath ? -1 : 0;
    }
    // Looks the entry up again by its name. A name that was cut for the log buffer matches nothing
    // and is then not logged.
    const bas_res *stored = nullptr;
    for (int i = 0; i < zep_bas_vtr_size(v) && !stored; ++i)
        if (std::strcmp(zep_bas_vtr_at(v, bas_res, i).name, name_for_log) == 0) stored = &zep_bas_vtr_at(v, bas_res, i);
    if (stored) {
        // The same message goes to the resource log when that is enabled, and otherwise in
        // brackets to the API log.
        const bool reslog = zep_bas_logg_is_enabled(core, 1, bas_lc_resource);
        if (*stored->value)
            zep_bas_logg_cond(core, 1, reslog ? bas_lc_resource : bas_lc_api,
                              reslog ? "\tNew category:resource \"%s:%s = %s\"\n" : "[New category:resource \"%s:%s = %s\"]\n",
                              catname, stored->name, stored->value);
        else
            zep_bas_logg_cond(core, 1, reslog ? bas_lc_resource : bas_lc_api,
                              reslog ? "\tNew category:resource \"%s:%s\"\n" : "[New category:resource \"%s:%s\"]\n",
                              catname, stored->name);
    }
    if (cat == bas_rc_fontafm || cat == bas_rc_fontpfm)
        zep_bas_logg_cond(core, 1, bas_lc_api, "[PostScript Type 1 fonts are deprecated and will be removed in the future]\n");
}

namespace {

// Sorting waits until an ordered list is needed, so a run of adds costs one sort. SearchPath,
// marked -1, is returned in its order of adding. The result is null for a category without a list.
bas_vtr *sorted_category(bas_core *core, int cat) {
    bas_reslist *rl = get_reslist(core);
    bas_vtr *v = rl->categories[cat];
    if (v && rl->sorted[cat] == 0) {
        zep_bas_vtr_sort(v);
        rl->sorted[cat] = 1;
    }
    return v;
}

// Shared by the searches by name and by value. The result points into the list, so its strings
// last only until the entry is replaced, the category emptied or the list deleted.
const bas_res *lookup(bas_core *core, const char *category, const char *key, bool by_value) {
    const int cat = zep_bas_get_rescategory(category);
    if (cat < 0 || !key) return nullptr;
    bas_reslist *rl = get_reslist(core);
    zep_bas_read_resourcefile(core, rl->filename);
    // Fetched after the resource file is read, because reading it may create the category's list
    // or add to it.
    bas_vtr *v = sorted_category(core, cat);
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\n\tSearching for resource \"%s.%s\"\n", category_name(cat), key);
    const bas_res *hit = nullptr;
    if (v) {
        // The binary search needs entries sorted by name, so it is no use for a search by value or
        // for SearchPath. Lists of up to five entries are scanned instead.
        if (!by_value && rl->sorted[cat] == 1 && zep_bas_vtr_size(v) > 5) {
            bas_res probe = {const_cast<char *>(key), nullptr};
            int i = zep_bas_vtr_bsearch(v, &probe);
            if (i >= 0) hit = &zep_bas_vtr_at(v, bas_res, i);
        } else {
            for (int i = 0; i < zep_bas_vtr_size(v) && !hit; ++i) {
                const bas_res &r = zep_bas_vtr_at(v, bas_res, i);
                if (std::strcmp(by_value ? r.value : r.name, key) == 0) hit = &r;
            }
        }
    }
    if (hit)
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tFound category.resource: \"%s.%s%s%s\"\n",
                          category_name(cat), hit->name, *hit->value ? " = " : "", hit->value);
    else
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tNot found\n");
    return hit;
}

}  // namespace

// An entry without a value gives an empty string, so only null means that the name was not found.
const char *zep_bas_find_resource(bas_core *core, const char *category, const char *name) {
    const bas_res *r = lookup(core, category, name, false);
    return r ? r->value : nullptr;
}

// When several entries share the value, the first in list order wins, which is the lowest name in
// a sorted category.
const char *zep_bas_find_resource_name(bas_core *core, const char *category, const char *value) {
    const bas_res *r = lookup(core, category, value, true);
    return r ? r->name : nullptr;
}

// Numbers start at 1, and an empty string marks an unknown category or a number out of range, so a
// caller can count up until it gets one. Except for SearchPath the numbers follow the sorted
// names, so an add between two calls can shift them.
const char *zep_bas_find_resource_nr(bas_core *core, const char *category, int n) {
    const int cat = zep_bas_get_rescategory(category);
    if (cat < 0) return "";
    bas_reslist *rl = get_reslist(core);
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\n\tSearching for resource \"%s\" #%d\n", category_name(cat), n);
    zep_bas_read_resourcefile(core, rl->filename);
    bas_vtr *v = rl->categories[cat];
    if (!v || n < 1 || n > zep_bas_vtr_size(v)) return "";
    v = sorted_category(core, cat);
    const bas_res &r = zep_bas_vtr_at(v, bas_res, n - 1);
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\tFound category.resource #%d: \"%s.%s%s%s\"\n", n,
                      category_name(cat), r.name, *r.value ? " = " : "", r.value);
    return *r.value ? zep_bas_errprintf(core, "%s = %s", r.name, r.value) : zep_bas_errprintf(core, "%s", r.name);
}

// Each "." ends a section and the line after it names the next category. The lines "FontOutline",
// ".", "FontOutline", "Arial=arial.ttf", "." skip the first one as header, then set the category
// and add one entry. Without any "." nothing is added.
void zep_bas_detail::apply_resource_lines(bas_core *core, char **lines, int count, int utf8) {
    int i = 0;
    while (i < count && std::strcmp(lines[i], ".") != 0) ++i;  // header
    const char *category = nullptr;
    bool want_category = false;
    for (; i < count; ++i) {
        const char *line = lines[i];
        if (std::strcmp(line, ".") == 0) {
            want_category = true;
            category = nullptr;
            continue;
        }
        if (want_category) {
            category = line;
            want_category = false;
            continue;
        }
        if (!category) continue;
        // An unknown category only gives a warning for each of its lines, so the rest of the file
        // still takes effect. The same name passed directly to zep_bas_add_resource_ext would
        // raise an error.
        if (zep_bas_get_rescategory(category) < 0) {
            zep_bas_warn(core, BAS_E_BAD_RESOURCE_CATEGORY, category);
            continue;
        }
        const bool linebom = zep_bas_has_utf8bom(line);
        const int flags = utf8 || linebom ? 0x2000 : 0;
        // Skips the three bytes of the mark that zep_bas_write_resources may put before an entry;
        // otherwise they would become part of the name.
        if (linebom) line += 3;
        zep_bas_add_resource_ext(core, category, line, nullptr, -7, 0, flags);
    }
}

void zep_bas_read_resourcefile(bas_core *core, const char *name) {
    bas_reslist *rl = get_reslist(core);
    if (!rl->file_pending) return;
    // Cleared before any other work, because the adds and the file search below call this function
    // again. It stays cleared when the read fails, so a missing file is reported once and not on
    // each later call.
    rl->file_pending = 0;
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\n\tSearching for resource file...\n");
    char shortver[64];
    short_version(core->version, shortver, sizeof shortver);
    if (core->release && *core->release)
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tProduct release: %s%s, version: %s, long version: %s\n",
                          core->prodname, core->release, shortver, core->version);
    // The defaults go in before the file is searched, since the file may lie in one of those
    // directories. Directories listed in the file then come later in the list and are tried first.
    if (!rl->defaults_added && *shortver) {
        rl->defaults_added = 1;
        add_defaults(core, shortver);
    }

    char chosen[BAS_FILENAME_BUFSIZE];
    bool named = true;
    const char *prod = core->prodname ? core->prodname : "";
    // The name comes from the caller, else from an environment variable, else from the product.
    // For a product "Abc" the variable is "ABCRESOURCEFILE" and the fallback file is "abc.upr".
    if (name && *name) {
        zep_bas_snprintf(core, chosen, sizeof chosen, "%s", name);
    } else {
        char var[64];
        zep_bas_snprintf(core, var, sizeof var, "%sRESOURCEFILE", prod);
        for (char *p = var; *p; ++p) *p = static_cast<char>(bas_toupper(static_cast<unsigned char>(*p)));
        const char *env = std::getenv(var);
        if (env && *env) {
            zep_bas_snprintf(core, chosen, sizeof chosen, "%s", env);
        } else {
            zep_bas_snprintf(core, chosen, sizeof chosen, "%s.upr", prod);
            for (char *p = chosen; *p; ++p) *p = static_cast<char>(bas_tolower(static_cast<unsigned char>(*p)));
            named = false;
        }
    }
    char found[BAS_FILENAME_BUFSIZE];
    bas_file *f = zep_bas_fsearch_fopen(core, chosen, found, sizeof found, "UPR ", 0);
    if (!f) {
        // The fallback file is optional, so its absence is no error. A file that was asked for by
        // name or by the environment has to open.
        if (!named) return;
        zep_bas_rethrow(core);
    }
    zep_bas_logg_cond(core, 1, bas_lc_resource, "\tRead resource file \"%s\":\n", chosen);
    bas_file_owner file{core, f};
    char *copy = zep_bas_strdup(core, chosen, "zep_bas_read_resourcefile");
    // name may be this very string, so from here on only the copy in chosen may be used.
    zep_bas_free(core, rl->filename);
    rl->filename = copy;
    if (!zep_bas_logg_is_enabled(core, 1, bas_lc_resource))
        zep_bas_logg_cond(core, 1, bas_lc_api, "[Read resource file \"%s\"]\n", found);
    bas_owner<char *, zep_bas_cleanup_stringlist> lines{core};
    const int n = zep_bas_read_textfile(core, f, 0, lines.out());
    const int utf8 = zep_bas_file_isutf8(f);
    // The text is already held in lines, so the file is closed before adding entries, which can
    // raise errors. Releasing it from its owner keeps it from being closed twice.
    zep_bas_fclose(file.release());
    zep_bas_detail::apply_resource_lines(core, lines.get(), n, utf8);
}

void zep_bas_write_resources(bas_core *core, const char *filename) {
    bas_reslist *rl = get_reslist(core);
    zep_bas_read_resourcefile(core, rl->filename);
    bas_file *f = zep_bas_fopen(core, filename, "UPR ", nullptr, 0, BAS_FILE_WRITE);
    if (!f) zep_bas_rethrow(core);
    bas_file_owner file{core, f};
    {
        // a "." first, so that the file reads back without losing its
        // first category to the header
        zep_bas_fwrite_direct(f, ".\n", 2);
        for (int c = 0; c < bas_rc_count; ++c) {
            bas_vtr *v = rl->categories[c];
            if (!v) continue;
            if (zep_bas_vtr_size(v) > 0) {
                zep_bas_logg_cond(core, 1, bas_lc_resource, "\tWriting \"%s\" resources to file\n", category_name(c));
                // Sorts in place, so v stays valid. SearchPath is written in its own order, which
                // keeps the search order when the file is read back.
                if (c != bas_rc_searchpath) sorted_category(core, c);
                const char *cn = category_name(c);
                zep_bas_fwrite_direct(f, cn, std::strlen(cn));
                zep_bas_fwrite_direct(f, "\n", 1);
                for (int i = 0; i < zep_bas_vtr_size(v); ++i) {
                    const bas_res &r = zep_bas_vtr_at(v, bas_res, i);
                    const size_t nl = std::strlen(r.name), vl = std::strlen(r.value);
                    auto multibyte = [](const char *t, size_t n) {
                        for (size_t k = 0; k < n; ++k)
                            if (static_cast<unsigned char>(t[k]) >= 0x80) return true;
                        return false;
                    };
                    // Plain ASCII entries need no mark. It is written only when the name is
                    // well-formed UTF-8 and the name or the value holds a byte of 0x80 or above.
                    if (zep_bas_utf8_wellformed(reinterpret_cast<const unsigned char *>(r.name), nl) &&
                        (multibyte(r.name, nl) || multibyte(r.value, vl)))
                        zep_bas_fwrite_direct(f, "\xEF\xBB\xBF", 3);
                    zep_bas_fwrite_direct(f, r.name, nl);
                    if (vl) {
                        zep_bas_fwrite_direct(f, "=", 1);
                        zep_bas_fwrite_direct(f, r.value, vl);
                    }
                    zep_bas_fwrite_direct(f, "\n", 1);
                }
            }
            zep_bas_fwrite_direct(f, ".\n\n", 3);
        }
    }
    zep_bas_fclose(file.release());
}

// Tries the name as a virtual file, then as a disk file, then both ways in each SearchPath
// directory from last to first. Returns the open file, with the name that matched in found, or
// null with the error message set.
bas_file *zep_bas_fsearch_fopen(bas_core *core, const char *name, char *found, size_t size, const char *qualifier,
                                int flags) {
    const bool resource_mode = (flags & BAS_FSEARCH_RESOURCE) != 0;
    // Meaningful only to this function, so it is removed before the flags are passed on to the
    // open calls.
    flags &= ~BAS_FSEARCH_RESOURCE;
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
        (resource_mode && !resource_name_ok(name))) {
        zep_bas_set_errmsg(core, BAS_E_BAD_FILE_NAME, name ? name : "", nullptr, nullptr, nullptr);
        return nullptr;
    }
    if (std::strlen(name) > BAS_FILENAME_MAX) {
        char cut[BAS_FILENAME_BUFSIZE];
        std::memcpy(cut, name, BAS_FILENAME_MAX);
        cut[BAS_FILENAME_MAX] = 0;
        zep_bas_set_errmsg(core, BAS_E_SPECIFIED_FILE_NAME, cut, nullptr, nullptr, nullptr);
        return nullptr;
    }
    char local[BAS_FILENAME_BUFSIZE];
    // The caller passes either null or a buffer of at least BAS_FILENAME_BUFSIZE; a smaller one
    // trips the assertion.
    if (!found || size < BAS_FILENAME_BUFSIZE) {
        ZEP_BAS_ASSERT(core, found == nullptr);
        found = local;
        size = sizeof local;
    }
    // This stands as the result when the plain name matches; a match in a directory overwrites it.
    zep_bas_snprintf(core, found, size, "%s", name);
    bas_reslist *rl = get_reslist(core);
    zep_bas_read_resourcefile(core, rl->filename);
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\n\tSearching for file \"%s\":\n", name);

    bas_file *f = nullptr;
    bool is_virtual = false;
    bool have_msg = false;
    bool stop = false;
    zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    const bool memfiles = core->filesystem != nullptr;
    if (memfiles) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tas virtual file\n");
        f = open_memfile(core, name, qualifier, flags);
        is_virtual = f != nullptr;
    }
    // In resource mode the plain name is not tried on disk, since it would be taken relative to
    // the current directory instead of a search directory.
    if (!f && !resource_mode) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tas disk file\n");
        // The trial open tells a missing file, where the search goes on quietly, from other
        // failures, whose message is kept for the end.
        FILE *probe = zep_bas_fopen_logg(core, name, "rb");
        if (probe) {
            zep_bas_fclose_logg(core, probe);
            f = zep_bas_fopen(core, name, qualifier, nullptr, 0, flags);
            if (!f) have_msg = true;
        } else {
            int num = zep_bas_get_fopen_errnum(core, BAS_E_OPEN_FILE_READ);
            if (num != BAS_E_OPEN_FILE_READ_SUCH) {
                zep_bas_set_fopen_errmsg(core, BAS_E_OPEN_FILE_READ, qualifier, name);
                have_msg = true;
                stop = num == BAS_E_OPEN_FILE_READ_TOO;
            }
        }
    }
    bas_vtr *sp = rl->categories[bas_rc_searchpath];
    if (!f && !stop && sp && zep_bas_vtr_size(sp) > 0) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tSearching for file \"%s\" in paths of SearchPath:\n", name);
        // Backwards, so the directory added last wins.
        for (int i = zep_bas_vtr_size(sp) - 1; i >= 0 && !f && !stop; --i) {
            const char *dir = zep_bas_vtr_at(sp, bas_res, i).name;
            if (memfiles) {
                char cand[BAS_FILENAME_MAX];
                zep_bas_snprintf_cut(core, cand, sizeof cand, "%s/%s", dir, name);
                zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tas virtual file \"%s\"\n", cand);
                f = open_memfile(core, cand, qualifier, flags);
                if (f) {
                    is_virtual = true;
                    zep_bas_snprintf(core, found, size, "%s", cand);
                    break;
                }
            }
            char cand[BAS_FILENAME_BUFSIZE];
            zep_bas_file_fullname(core, dir, name, cand, sizeof cand);
            zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tas disk file \"%s\" in directory \"%s\"\n", cand, dir);
            // Resource mode accepts only regular files, so a directory or device of that name is
            // passed over.
            if (resource_mode && !is_regular(core, cand)) continue;
            FILE *probe = zep_bas_fopen_logg(core, cand, "rb");
            if (probe) {
                zep_bas_fclose_logg(core, probe);
                f = zep_bas_fopen(core, cand, qualifier, nullptr, 0, flags);
                if (f) zep_bas_snprintf(core, found, size, "%s", cand);
                else have_msg = true;
                // Goes back to the loop test, which ends the search if the file opened and
                // otherwise moves on to the next directory.
                continue;
            }
            int num = zep_bas_get_fopen_errnum(core, BAS_E_OPEN_FILE_READ);
            // An unreadable candidate gives a warning and the search goes on, as a later directory
            // may have a readable one. It doesn't count as the final error.
            if (num == BAS_E_OPEN_FILE_READ_PERMISSION) {
                zep_bas_warn(core, BAS_E_OPEN_FILE_READ_PERMISSION, qualifier ? qualifier : "", cand);
            } else if (num != BAS_E_OPEN_FILE_READ_SUCH && !have_msg) {
                zep_bas_set_fopen_errmsg(core, BAS_E_OPEN_FILE_READ, qualifier, cand);
                have_msg = true;
                stop = num == BAS_E_OPEN_FILE_READ_TOO;
            }
        }
    }
    if (!f) {
        if (!have_msg) {
            // errno may be left over from some other call, so it is set to match the message for a
            // file that was found nowhere.
            errno = ENOENT;
            zep_bas_set_fopen_errmsg(core, BAS_E_OPEN_FILE_READ, qualifier, name);
        }
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tFile \"%s\" not found\n", name);
        return nullptr;
    }
    if (zep_bas_logg_is_enabled(core, 3, bas_lc_filesearch)) {
        long long sz = 0;
        if (!f->fp) sz = static_cast<long long>(f->end - f->data);
        zep_bas_logg(core, "\tFile \"%s\" found (%s file, size=%lld Bytes, %lld kB)\n", found,
                     is_virtual ? "virtual" : "disk", sz, sz / 1024);
    } else {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tFile \"%s\" found\n", found);
    }
    return f;
}

// Visits the directories in the same order as the file search, so files from the winning directory
// are reported first. The callback must not empty SearchPath, because the loop still uses the list
// and its strings.
void zep_bas_find_searchpath_files(bas_core *core, void *arg1, void *arg2, bas_find_files_proc func) {
    bas_reslist *rl = get_reslist(core);
    zep_bas_read_resourcefile(core, rl->filename);
    bas_vtr *sp = rl->categories[bas_rc_searchpath];
    if (!sp) return;
    for (int i = zep_bas_vtr_size(sp) - 1; i >= 0; --i) {
        const char *dir = zep_bas_vtr_at(sp, bas_res, i).name;
        zep_bas_logg_cond(core, 1, bas_lc_resource, "\tLook for files in \"%s\"\n", dir);
        zep_bas_find_files(core, dir, arg1, arg2, func);
    }
}

// Returns a copy of the matching name, which the caller has to free, or null when nothing is
// found. If file is given it receives the open file and the caller closes it; it is left untouched
// on failure.
char *zep_bas_detect_filename(bas_core *core, const char *dir, const char *name, const char *qualifier,
                              bas_file **file) {
    char found[BAS_FILENAME_BUFSIZE];
    bas_file *f = nullptr;
    {
        bas_mem<char> joined{core, zep_bas_file_concat(core, dir, name, nullptr)};
        f = zep_bas_fsearch_fopen(core, joined.get(), found, sizeof found, qualifier, BAS_FILE_READ | BAS_FOPEN_BINARY);
    }
    if (!f) return nullptr;
    bas_file_owner owned{core, f};
    // Copied while the owner still holds the file, so that an error here closes it.
    char *result = zep_bas_strdup(core, found, "zep_bas_detect_filename");
    if (file)
        *file = owned.release();
    else
        zep_bas_fclose(owned.release());
    return result;
}

void zep_bas_clone_resources(bas_core *core, bas_core *source) {
    bas_reslist *rl = get_reslist(core);
    // Set even when the source has no list, so that the new core uses what it was given and
    // doesn't add defaults or look for a resource file itself. Setting a resource file later turns
    // reading on again.
    rl->file_pending = 0;
    rl->defaults_added = 1;
    if (!source->reslist) return;
    for (int c = 0; c < bas_rc_count; ++c) {
        bas_vtr *sv = source->reslist->categories[c];
        if (!sv) continue;
        if (!rl->categories[c]) rl->categories[c] = zep_bas_vtr_new(core, &pdf_res_ced, core, &bas_res_parms);
        for (int i = 0; i < zep_bas_vtr_size(sv); ++i) {
            const bas_res &s = zep_bas_vtr_at(sv, bas_res, i);
            // Both copies have owners until the push has succeeded, so an error in between frees
            // them.
            bas_mem<char> n{core, zep_bas_strdup(core, s.name, "zep_bas_clone_resources")};
            bas_mem<char> v{core, zep_bas_strdup(core, s.value, "zep_bas_clone_resources")};
            bas_res &r = zep_bas_vtr_push(rl->categories[c], bas_res);
            r.name = n.release();
            r.value = v.release();
        }
        // The entries were copied in the source's order, so its sort state fits too, provided the
        // target category was empty before.
        rl->sorted[c] = source->reslist->sorted[c];
    }
}

void zep_bas_delete_reslist(bas_core *core) {
    bas_reslist *rl = core->reslist;
    if (!rl) return;
    for (bas_vtr *v : rl->categories) zep_bas_vtr_delete(v);
    zep_bas_free(core, rl->filename);
    zep_bas_free(core, rl);
    // With the pointer cleared, a later call builds a new list and reads the resource file again.
    core->reslist = nullptr;
}
