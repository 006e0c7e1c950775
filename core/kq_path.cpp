// Path strings, directories and small file utilities.
#include "core/bas_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"

namespace {

// Both slash kinds count, so a name such as "a\b/c" splits at either one without first going
// through zep_bas_get_unix_pathname.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// One forward scan keeps the latest hit. The result points into the caller's string, or is null
// when the path has no separator.
const char *last_sep(const char *path) {
    const char *s = nullptr;
    for (const char *p = path; *p; ++p)
        if (is_sep(*p)) s = p;
    return s;
}

[[noreturn]] void too_long(bas_core *core, const char *dir, const char *name) {
    // With no directory the bare name is the message argument, so the text shows no stray leading
    // slash.
    const char *joined = dir && *dir ? zep_bas_errprintf(core, "%s/%s", dir, name) : name;
    zep_bas_raise(core, BAS_E_FULLY_SPECIFIED_FILE, joined);
}

// stat of the native form of an internal name; errno of a failure in *err.
int stat_native(bas_core *core, const char *path, struct stat *st, int *err) {
    char *native = zep_bas_get_char_filename(core, path);
    // errno is read straight after the call, because the free that follows may change it. *err
    // means something only when the result is nonzero.
    int r = ::stat(native, st);
    *err = errno;
    zep_bas_free(core, native);
    return r;
}

}  // namespace

// Joins into a caller's buffer without allocating. The length is checked before the first byte is
// copied, so a name that is too long raises and leaves buf untouched. A null or empty dir yields
// the name alone.
void zep_bas_file_fullname(bas_core *core, const char *dir, const char *name, char *buf, size_t size) {
    const bool has_dir = dir && *dir;
    const size_t dl = has_dir ? std::strlen(dir) : 0;
    const size_t nl = std::strlen(name);
    const size_t total = has_dir ? dl + 1 + nl : nl;
    // total leaves out the terminator, hence >= for size: "a/b" and "c.pdf" give 3 + 1 + 5 = 9 and
    // need a buffer of 10.
    if (total > BAS_FILENAME_MAX || total >= size) too_long(core, dir, name);
    if (has_dir) {
        std::memcpy(buf, dir, dl);
        buf[dl] = '/';
        std::memcpy(buf + dl + 1, name, nl + 1);
    } else {
        std::memcpy(buf, name, nl + 1);
    }
}

// The result is a fresh allocation that the caller must release with zep_bas_free.
char *zep_bas_file_fullname_mem(bas_core *core, const char *dir, const char *name) {
    return zep_bas_file_concat(core, dir, name, nullptr);
}

// Measures all parts first, then allocates once and copies them in order. dir and suffix may be
// null, name may not. No length limit applies here, unlike zep_bas_file_fullname.
char *zep_bas_file_concat(bas_core *core, const char *dir, const char *name, const char *suffix) {
    const bool has_dir = dir && *dir;
    // dl includes the slash: "out", "a" and ".pdf" give 4 + 1 + 4, so 10 bytes are allocated with
    // the terminator.
    const size_t dl = has_dir ? std::strlen(dir) + 1 : 0;
    const size_t nl = std::strlen(name);
    const size_t sl = suffix ? std::strlen(suffix) : 0;
    auto *out = static_cast<char *>(zep_bas_malloc_impl(core, dl + nl + sl + 1, "zep_bas_file_concat"));
    char *p = out;
    if (has_dir) {
        std::memcpy(p, dir, dl - 1);
        p[dl - 1] = '/';
        p += dl;
    }
    std::memcpy(p, name, nl);
    p += nl;
    if (sl) std::memcpy(p, suffix, sl);
    // p stands behind the name, and sl is 0 without a suffix, so this one line terminates both
    // cases.
    p[sl] = 0;
    return out;
}

char *zep_bas_file_concat_copy(bas_core *core, char *buf, size_t size, const char *dir, const char *name,
                               const char *suffix) {
    char *joined = zep_bas_file_concat(core, dir, name, suffix);
    const size_t n = std::strlen(joined);
    if (n >= size) {
        // The message gets its own copy, since joined has to be freed before the raise, which does
        // not return.
        const char *shown = zep_bas_errprintf(core, "%s", joined);
        zep_bas_free(core, joined);
        zep_bas_raise(core, BAS_E_FULLY_SPECIFIED_FILE, shown);
    }
    std::memcpy(buf, joined, n + 1);
    zep_bas_free(core, joined);
    return buf;
}

// Returns a pointer into path, not a copy, so it lives only as long as path does. A path ending in
// a separator gives an empty string.
const char *zep_bas_file_strip_dirs(const char *path) {
    const char *s = last_sep(path);
    return s ? s + 1 : path;
}

// Copies the base name and keeps a leading UTF-8 byte order mark, which would otherwise vanish
// together with the directories. A result that is too long is cut to fit and terminated; with size
// 0 buf is not touched.
char *zep_bas_file_strip_utf8dirs(const char *path, char *buf, size_t size) {
    if (size == 0) return buf;
    size_t at = 0;
    const char *base = zep_bas_file_strip_dirs(path);
    // Without directories the mark is still part of base, and adding it again would double it.
    // size > 3 keeps room for the terminator behind the three bytes.
    if (base != path && zep_bas_has_utf8bom(path) && size > 3) {
        std::memcpy(buf, path, 3);
        at = 3;
    }
    size_t n = std::strlen(base);
    if (n > size - 1 - at) n = size - 1 - at;
    std::memcpy(buf + at, base, n);
    buf[at + n] = 0;
    return buf;
}

// Works in place: "a/b/c" becomes "a/b", and a name without a separator becomes empty, as it has
// no directory part.
char *zep_bas_file_strip_name(char *path) {
    char *s = const_cast<char *>(last_sep(path));
    if (s)
        *s = 0;
    else
        *path = 0;
    return path;
}

char *zep_bas_file_strip_ext(char *path) {
    char *dot = std::strrchr(path, '.');
    if (dot) *dot = 0;
    return path;
}

char *zep_bas_get_unix_pathname(char *path) {
    for (char *p = path; *p; ++p)
        if (*p == '\\') *p = '/';
    return path;
}

int zep_bas_path_stat(bas_core *core, const char *path) {
    // stat follows symbolic links, so a link is classed by its target, and a dangling one fails
    // with ENOENT and counts as missing.
    struct stat st;
    int err = 0;
    int r = stat_native(core, path, &st, &err);
    if (r != 0) return err == ENOENT ? BAS_PATH_MISSING : BAS_PATH_STATFAIL;
    if (S_ISREG(st.st_mode)) return BAS_PATH_FILE;
    if (S_ISDIR(st.st_mode)) return BAS_PATH_DIR;
    return BAS_PATH_OTHER;
}

// Creates one level only: a missing parent or an existing directory is a failure. A failure
// returns 0 with the error message set but not raised, leaving the decision to the caller.
int zep_bas_mkdir(bas_core *core, const char *path) {
    char *native = zep_bas_get_char_filename(core, path);
    // The process umask still takes bits away from 0777.
    int r = ::mkdir(native, 0777);
    int err = errno;
    zep_bas_free(core, native);
    if (r == 0) return 1;
    char buf[256];
    // The returned pointer has to be used, not buf: this form of strerror_r may return a fixed
    // string and leave buf unfilled.
    const char *text = strerror_r(err, buf, sizeof buf);
    zep_bas_set_errmsg(core, BAS_E_SYSTEM_CALL_FAILED, "mkdir", path, zep_bas_errprintf(core, "%d", err), text);
    return 0;
}

// Calls func for the entries until it returns nonzero, and passes that value on. 0 therefore means
// that no call stopped the search, that there were no entries, or that the directory could not be
// opened.
int zep_bas_find_files(bas_core *core, const char *dir, void *arg1, void *arg2, bas_find_files_proc func) {
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tFind files in \"%s\"\n", dir);
    DIR *d = ::opendir(dir);
    if (!d) return 0;
    int result = 0;
    // Closes the directory on each way out of the function from here on.
    bas_scope_exit close{[d] { ::closedir(d); }};
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // d_name belongs to the directory stream and may be overwritten by the next readdir, so
        // func has to copy a name it wants to keep.
        result = func(arg1, arg2, e->d_name);
        if (result) break;
    }
    return result;
}

// A failure is only logged, never reported to the caller; that includes a file that did not exist.
void zep_bas_remove_file(bas_core *core, const char *path) {
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\tremove file \"%s\":\n", path);
    char *native = zep_bas_get_char_filename(core, path);
    errno = 0;
    int r = ::remove(native);
    int err = errno;
    zep_bas_free(core, native);
    // The error text is worked out only if one of the two log classes will show it.
    if (r != 0 && (zep_bas_logg_is_enabled(core, 1, bas_lc_warning) ||
                   zep_bas_logg_is_enabled(core, 3, bas_lc_filesearch))) {
        char buf[256];
        zep_bas_logg(core, "\t\tremoval of file \"%s\" failed (system error code %d: %s)\n", path, err,
                     strerror_r(err, buf, sizeof buf));
    }
}

// Takes a name already in native form and needs no core, so nothing is converted or logged; the
// result is 1 on success.
int zep_bas_remove_file_native(const char *path) { return ::remove(path) == 0 ? 1 : 0; }

// Returns 1 with the modification time in date, converted through local time. On failure it
// returns 0, leaves date unwritten and sets the error message without raising.
int zep_bas_get_moddate(bas_core *core, const char *path, char (&date)[BAS_PDFDATE_SIZE]) {
    struct stat st;
    int err = 0;
    int r = stat_native(core, path, &st, &err);
    if (r != 0) {
        char buf[256];
        zep_bas_set_errmsg(core, BAS_E_STAT_ERRNO_MSG, path, zep_bas_errprintf(core, "%d", err),
                           strerror_r(err, buf, sizeof buf), nullptr);
        zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tstat of file \"%s\" failed\n", path);
        return 0;
    }
    bas_time bt;
    zep_bas_localtime_from_time_t(st.st_mtime, &bt);
    zep_bas_get_pdf_date(core, &bt, date);
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "stat of file \"%s\" succeeded\n", path);
    return 1;
}

// 0 stands for an empty file as well as one that cannot be opened; the latter also logs the open's
// error as a warning.
uint64_t zep_bas_get_filesize(bas_core *core, const char *path, const char *qualifier) {
    bas_file *f = zep_bas_fopen(core, path, qualifier, nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY);
    if (!f) {
        zep_bas_logg_cond(core, 1, bas_lc_warning, "[Warning %d: %s]\n", zep_bas_get_errnum(core),
                          zep_bas_get_errmsg(core));
        return 0;
    }
    bas_file_owner file{core, f};
    // The size is taken before the owner's destructor runs, so the file is still open at this
    // point.
    return zep_bas_file_size(f);
}

size_t zep_bas_write_file(bas_core *core, const char *path, const char *qualifier, const void *data, size_t length,
                          int flags) {
    bas_file *f = zep_bas_fopen(core, path, qualifier, nullptr, 0, flags);
    // A failed open gives 0, the same result as a successful call with length 0.
    if (!f) return 0;
    bas_file_owner file{core, f};
    zep_bas_fwrite(data, 1, length, f);
    // release() takes the file out of the owner first, so it is not closed a second time at the
    // end of the scope.
    zep_bas_fclose(file.release());
    return length;
}
