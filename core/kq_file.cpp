// File objects over stdio streams and growing memory buffers.
#include "core/bas_file.h"

#include <cerrno>
#include <cstring>

#include "core/bas_printf.h"

bas_file *zep_bas_alloc_aux_diskfile(bas_core *core) {
    auto *f = static_cast<bas_file *>(zep_bas_calloc_impl(core, sizeof(bas_file), "zep_bas_alloc_aux_diskfile"));
    f->core = core;
    return f;
}

void zep_bas_set_aux_diskfile(bas_file *file, FILE *fp, int flags) {
    file->fp = fp;
    file->flags = static_cast<uint8_t>((file->flags & ~(BAS_FILE_MODEMASK | BAS_FILE_MAPPED)) |
                                       (flags & BAS_FILE_MODEMASK) | ((flags & 0x20) ? BAS_FILE_MAPPED : 0));
}

bas_file *zep_bas_fopen_fp(bas_core *core, const char *name, FILE *fp, int flags) {
    ZEP_BAS_ASSERT(core, fp != nullptr);
    bas_file *f = zep_bas_alloc_aux_diskfile(core);
    if (name) f->name = zep_bas_strdup(core, name, "zep_bas_fopen_fp");
    f->fp = fp;
    f->flags = static_cast<uint8_t>(flags & BAS_FILE_MODEMASK);
    return f;
}

bas_file *zep_bas_fopen_membuf(bas_core *core, const char *name, size_t incr) {
    bas_file *f = zep_bas_alloc_aux_diskfile(core);
    bool failed = zep_bas_try(core, [&] {
        if (name) f->name = zep_bas_strdup(core, name, "zep_bas_fopen_membuf");
    });
    if (failed) {
        zep_bas_free(core, f);
        zep_bas_rethrow(core);
    }
    f->flags = BAS_FILE_WRITE | BAS_FILE_OWNDATA;
    f->incr = incr < 1024 ? 1024 : incr;
    return f;
}

void zep_bas_fclose(bas_file *file) {
    if (!file) return;
    bas_core *core = file->core;
    if (file->fp && (file->flags & BAS_FILE_OWNSTREAM)) std::fclose(file->fp);
    if (file->flags & BAS_FILE_OWNDATA) zep_bas_free(core, file->data);
    zep_bas_free(core, file->name);
    zep_bas_free(core, file);
}

size_t zep_bas_fwrite(const void *data, size_t size, size_t count, bas_file *file) {
    if (size == 0 || count == 0) return 0;
    bas_core *core = file->core;
    if (file->fp) {
        size_t n = std::fwrite(data, size, count, file->fp);
        if (n != count) {
            int err = errno;
            zep_bas_raise(core, BAS_E_WRITE_DATA_ERRNO, file->name ? file->name : "", err);
        }
        return n;
    }
    if (count > SIZE_MAX / size) zep_bas_raise(core, BAS_E_STRING_TOO_LONG, SIZE_MAX);
    size_t len = size * count;
    size_t used = static_cast<size_t>(file->pos - file->data);
    size_t cap = static_cast<size_t>(file->limit - file->data);
    if (len > cap - used) {
        size_t need = used + len;
        if (need < used) zep_bas_raise(core, BAS_E_STRING_TOO_LONG, SIZE_MAX);
        size_t ncap = cap + file->incr;
        if (ncap < need) ncap = need + file->incr;
        auto *grown = static_cast<unsigned char *>(zep_bas_realloc_impl(core, file->data, ncap, "zep_bas_fwrite"));
        size_t endoff = static_cast<size_t>(file->end - file->data);
        file->data = grown;
        file->pos = grown + used;
        file->end = grown + endoff;
        file->limit = grown + ncap;
    }
    std::memcpy(file->pos, data, len);
    file->pos += len;
    if (file->pos > file->end) file->end = file->pos;
    return count;
}

size_t zep_bas_fwrite_direct(bas_file *file, const void *data, size_t length) {
    return zep_bas_fwrite(data, 1, length, file);
}

void zep_bas_freset(bas_file *file, size_t) {
    if (file->fp) return;
    file->pos = file->data;
    file->end = file->data;
}

FILE *zep_bas_get_fileptr(bas_file *file) { return file->fp; }

bool zep_bas_file_isvirtual(const bas_file *file) {
    return !file->fp && !(file->flags & BAS_FILE_MAPPED);
}
