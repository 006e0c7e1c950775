// File objects over stdio streams, read-only mappings, caller memory and
// growing memory buffers; open messages; file-name forms.
#include "core/bas_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/bas_convert.h"
#include "core/bas_convfront.h"
#include "core/bas_encoding.h"
#include "core/bas_logg.h"
#include "core/bas_memfile.h"
#include "core/bas_optparse.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"
#include "core/bas_strutil.h"
#include "core/bas_iconv.h"

namespace {

constexpr size_t PIECE = 1048576;  // largest transfer per system call

int mode_of(const bas_file *f) { return f->flags & BAS_FILE_MODEMASK; }

// An update-mode object over the caller's block: it never grows.
bool fixed_block(const bas_file *f) {
    return mode_of(f) == BAS_FILE_UPDATE && !f->fp && !(f->flags & BAS_FILE_OWNDATA);
}

const char *name_or_empty(const bas_file *f) { return f->name ? f->name : ""; }

// The system's text for an error number, or null when it has none.
const char *sys_text(int err, char *buf, size_t size) {
    // This is the GNU form of strerror_r, which returns the text and may leave buf unused. The
    // result must be read through the pointer, and buf has to live as long as it does.
    const char *t = strerror_r(err, buf, size);
    if (!t || !*t) return nullptr;
    // glibc answers unknown numbers with "Unknown error N"
    if (std::strncmp(t, "Unknown error", 13) == 0) return nullptr;
    return t;
}

// A message for the system error err with its number and the host's text,
// or (without_text) with the number alone when the host has none. The
// parameters in front are the name, or the qualifier and the name.
void set_errno_msg(bas_core *core, int err, int with_text, int without_text, const char *p1, const char *p2) {
    // buf has to outlast the zep_bas_set_errmsg call, which copies its parameters. With a
    // qualifier the template sees qualifier, name, number and text as $1 to $4; without one, name,
    // number and text are $1 to $3.
    char buf[256];
    const char *text = sys_text(err, buf, sizeof buf);
    const char *code = zep_bas_errprintf(core, "%d", err);
    if (p2)
        zep_bas_set_errmsg(core, text ? with_text : without_text, p1, p2, code, text);
    else
        zep_bas_set_errmsg(core, text ? with_text : without_text, p1, code, text, nullptr);
}

void logg_openclose(bas_core *core, FILE *fp, bool open) {
    if (!zep_bas_logg_is_enabled(core, 3, bas_lc_filesearch)) return;
    // Logging may change errno, which callers still need for their error message, so it is saved
    // and put back.
    int err = errno;
    zep_bas_logg(core, "\t\t%p %s, fileno=%d, errno=%d\n", static_cast<void *>(fp), open ? "opened" : "closed",
                 fp ? fileno(fp) : -1, err);
    errno = err;
}

// Frees the memory block only when the object owns it. A mapping, a caller's block and an open
// stream are left alone, so callers have to deal with these first.
void free_object(bas_core *core, bas_file *f) {
    if (f->flags & BAS_FILE_OWNDATA) zep_bas_free(core, f->data);
    zep_bas_free(core, f->name);
    zep_bas_free(core, f);
}

// Grows an owned memory buffer to hold need bytes from its start.
void grow_to(bas_file *f, size_t need, bool stepwise) {
    bas_core *core = f->core;
    size_t cap = static_cast<size_t>(f->limit - f->data);
    size_t ncap = need;
    // Stepwise growth adds incr and doubles it until it has reached 1 MiB, which keeps the number
    // of reallocations low for many small writes. An empty buffer with incr 1024 that needs 5000
    // bytes goes to 1024, 3072 and 7168, and incr is 8192 afterwards. Without stepwise the new
    // capacity is exactly need.
    if (stepwise) {
        ncap = cap;
        while (ncap < need) {
            // Tested before adding, so that the capacity cannot wrap around to a small number.
            if (ncap > SIZE_MAX - f->incr) zep_bas_raise(core, BAS_E_NOMEM, "zep_bas_fwrite", need);
            ncap += f->incr;
            if (f->incr <= 1048575) f->incr *= 2;
        }
    }
    // The positions are kept as offsets because the block may move. Pointers into the old block,
    // including those a caller got from zep_bas_freadall, are no longer usable after this.
    size_t posoff = static_cast<size_t>(f->pos - f->data);
    size_t endoff = static_cast<size_t>(f->end - f->data);
    auto *grown = static_cast<unsigned char *>(zep_bas_realloc_impl(core, f->data, ncap, "zep_bas_fwrite"));
    f->data = grown;
    f->pos = grown + posoff;
    f->end = grown + endoff;
    f->limit = grown + ncap;
    f->flags |= BAS_FILE_OWNDATA;
}

// Maps a regular file read-only; false when it is not mapped.
bool try_map(bas_file *f, const char *native) {
    bas_core *core = f->core;
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tmapping file \"%s\" into memory\n", native);
    int fd = ::open(native, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zep_bas_warn(core, BAS_E_FILE_MEMORY_MAPPING, native, "open", errno);
        return false;
    }
    bool mapped = false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        zep_bas_warn(core, BAS_E_FILE_MEMORY_MAPPING, native, "fstat", errno);
    } else if (!S_ISREG(st.st_mode)) {
        zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\t\tmap file \"%s\": not a regular file\n", native);
    } else if (static_cast<uint64_t>(st.st_size) > core->mmiolimit) {
        // Files above mmiolimit are left to stdio; a file of exactly the limit is still mapped.
        zep_bas_logg_cond(core, 1, bas_lc_filesearch,
                          "\t\tmap file \"%s\": not mapping because file is too big (file size %lld, mmio limit %lld)\n",
                          native, static_cast<long long>(st.st_size), static_cast<long long>(core->mmiolimit));
    } else if (st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size);
        // The mapping stays valid after the descriptor is closed below, so no descriptor has to be
        // kept in the object.
        void *m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            zep_bas_warn(core, BAS_E_FILE_MEMORY_MAPPING, native, "mmap", errno);
        } else {
            f->data = f->pos = static_cast<unsigned char *>(m);
            f->end = f->limit = f->data + size;
            mapped = true;
            zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tmapped file \"%s\" successfully into memory at %p\n",
                              native, m);
        }
    }
    // an empty file is not mapped: it is read through stdio
    if (::close(fd) != 0) zep_bas_warn(core, BAS_E_FILE_MEMORY_MAPPING, native, "close", errno);
    return mapped;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening and closing

bas_file *zep_bas_alloc_aux_diskfile(bas_core *core) {
    // The record starts zeroed: no stream, no data, no name and no ownership flags. zep_bas_fclose
    // releases it.
    auto *f = static_cast<bas_file *>(zep_bas_calloc_impl(core, sizeof(bas_file), "zep_bas_alloc_aux_diskfile"));
    f->core = core;
    return f;
}

void zep_bas_set_aux_diskfile(bas_file *file, FILE *fp, int flags) {
    // Only the mode and the mapped flag are replaced. The ownership flags stay as they were, so a
    // stream put in here is not closed by zep_bas_fclose unless the object was already marked as
    // owning one.
    file->fp = fp;
    file->flags = static_cast<uint8_t>((file->flags & ~(BAS_FILE_MODEMASK | BAS_FILE_MAPPED)) |
                                       (flags & BAS_FILE_MODEMASK) | ((flags & BAS_FOPEN_MAP) ? BAS_FILE_MAPPED : 0));
}

bas_file *zep_bas_fopen(bas_core *core, const char *name, const char *qualifier, const void *data,
                        size_t length, int flags) {
    // Clears an earlier error number, so that after a null result zep_bas_get_errnum tells about
    // this call.
    zep_bas_set_errmsg(core, 0, nullptr, nullptr, nullptr, nullptr);
    bas_file *f = zep_bas_alloc_aux_diskfile(core);
    const int mode = flags & BAS_FILE_MODEMASK;
    f->flags = static_cast<uint8_t>(mode);
    // the record goes again on every way out but success
    bas_scope_exit drop{[&] {
        // free_object does not know about mappings, so a mapped file is unmapped first, with the
        // same length it was mapped with.
        if (f->data && (f->flags & BAS_FILE_MAPPED)) ::munmap(f->data, static_cast<size_t>(f->end - f->data));
        free_object(core, f);
    }};
    if (name) f->name = zep_bas_strdup(core, name, "zep_bas_fopen");
    // A nonzero length without data also selects memory: in write or append mode it asks for an
    // empty buffer of that capacity, in the other modes it gives an empty object.
    if (data || length) {
        if (mode == BAS_FILE_WRITE || mode == BAS_FILE_APPEND) {
            // At least one byte is reserved, so that data is a real pointer even for length 0.
            size_t cap = length ? length : 1;
            f->data = static_cast<unsigned char *>(zep_bas_calloc_impl(core, cap, "zep_bas_fopen"));
            f->flags |= BAS_FILE_OWNDATA;
            f->limit = f->data + cap;
            f->pos = f->end = f->data;
            if (data && length) {
                // Initial contents are copied and the position is set behind them, so later writes
                // continue there and the caller's block is not changed.
                std::memcpy(f->data, data, length);
                f->pos = f->end = f->data + length;
            }
        } else {
            // the caller's block, in place
            f->data = f->pos = static_cast<unsigned char *>(const_cast<void *>(data));
            // limit equals end, so the block has no spare room. In update mode a write may replace
            // bytes in it but fails when it would go past the end.
            f->end = f->limit = f->data + (data ? length : 0);
            // The memory is locked under its name while the object reads from it; zep_bas_fclose
            // releases the lock for a named read object that is neither mapped nor the owner of
            // its data.
            if (mode == BAS_FILE_READ && name) zep_bas_lock_memfile(core, name);
        }
        // The growth step starts at the size of the data, but not below 1024 bytes.
        f->incr = length > 1024 ? length : 1024;
        drop.release();
        return f;
    }
    ZEP_BAS_ASSERT(core, name != nullptr);
    if ((flags & BAS_FOPEN_MAP) && mode == BAS_FILE_READ) {
        // The converted name is owned by the holder because try_map may raise. If mapping does not
        // work out, control simply falls through to the stdio open below.
        bas_mem<char> native{core, zep_bas_get_char_filename(core, name)};
        if (try_map(f, native.get())) {
            f->flags |= BAS_FILE_MAPPED;
            drop.release();
            return f;
        }
    }
    // Modes other than read, write and append open with "rb+", which needs an existing file and
    // does not truncate it. Text mode is possible for reading only.
    const char *m = mode == BAS_FILE_READ ? ((flags & BAS_FOPEN_BINARY) ? "rb" : "r")
                    : mode == BAS_FILE_WRITE ? "wb"
                    : mode == BAS_FILE_APPEND ? "ab"
                                              : "rb+";
    f->fp = zep_bas_fopen_logg(core, name, m);
    if (!f->fp) {
        // Relies on errno as zep_bas_fopen_logg left it. The caller gets null with the reason
        // recorded in the core, and nothing is raised for an ordinary failure to open.
        zep_bas_set_fopen_errmsg(core, mode == BAS_FILE_READ ? BAS_E_OPEN_FILE_READ : BAS_E_OPEN_FILE_WRITE,
                                 qualifier ? qualifier : "", name);
        return nullptr;
    }
    // Marks the stream as one that zep_bas_fclose has to close.
    f->flags |= BAS_FILE_OWNSTREAM;
    drop.release();
    return f;
}

// The stream stays the caller's: without the ownership flag zep_bas_fclose frees the object but
// leaves fp open. The holder frees the record if copying the name raises.
bas_file *zep_bas_fopen_fp(bas_core *core, const char *name, FILE *fp, int flags) {
    ZEP_BAS_ASSERT(core, fp != nullptr);
    bas_mem<bas_file> f{core, zep_bas_alloc_aux_diskfile(core)};
    if (name) f->name = zep_bas_strdup(core, name, "zep_bas_fopen_fp");
    f->fp = fp;
    f->flags = static_cast<uint8_t>(flags & BAS_FILE_MODEMASK);
    return f.release();
}

// No buffer is reserved yet: data, pos, end and limit are null, which counts as capacity 0, and
// the first write allocates through grow_to.
bas_file *zep_bas_fopen_membuf(bas_core *core, const char *name, size_t incr) {
    bas_mem<bas_file> f{core, zep_bas_alloc_aux_diskfile(core)};
    if (name) f->name = zep_bas_strdup(core, name, "zep_bas_fopen_membuf");
    f->flags = BAS_FILE_WRITE | BAS_FILE_OWNDATA;
    f->incr = incr < 1024 ? 1024 : incr;
    return f.release();
}

void zep_bas_fclose(bas_file *file) {
    if (!file) return;
    bas_core *core = file->core;
    if (file->fp) {
        // A stream handed in through zep_bas_fopen_fp does not carry this flag and stays open.
        if (file->flags & BAS_FILE_OWNSTREAM) zep_bas_fclose_logg(core, file->fp);
    } else if (mode_of(file) == BAS_FILE_READ) {
        if ((file->flags & BAS_FILE_MAPPED) && file->data) {
            zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tunmapping %p from memory\n",
                              static_cast<void *>(file->data));
            // end - data must still be the mapped length. It is, because writing to a read object
            // raises an error and seeking in a mapped one never moves end.
            if (::munmap(file->data, static_cast<size_t>(file->end - file->data)) != 0)
                zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tunmapping of %p failed, errno %d\n",
                                  static_cast<void *>(file->data), errno);
        } else if (file->name && !(file->flags & BAS_FILE_OWNDATA)) {
            // over memory of a memfile (a file read whole from disk owns its data)
            zep_bas_unlock_memfile(core, file->name);
        }
    }
    // Comes last, since unlocking and logging above still need the name and the data pointer.
    free_object(core, file);
}

// ---------------------------------------------------------------------------
// Transfers

namespace {

// size x count bytes in pieces of at most PIECE, stopping after a short one.
template <class Buffer, class Transfer>
size_t transfer_pieces(Buffer *buffer, size_t size, size_t count, FILE *fp, Transfer fn) {
    // A product that does not fit into size_t transfers nothing and returns 0.
    size_t total;
    if (__builtin_mul_overflow(size, count, &total)) return 0;
    size_t done = 0;
    while (done < total) {
        size_t piece = total - done < PIECE ? total - done : PIECE;
        // The item size passed on is 1, so fn returns bytes and a short piece can be counted
        // exactly. The result is a number of bytes, not of items as with fread.
        size_t n = fn(buffer + done, 1, piece, fp);
        done += n;
        if (n < piece) break;
    }
    return done;
}

}  // namespace

size_t zep_bas__fread(void *buffer, size_t size, size_t count, FILE *fp) {
    return transfer_pieces(static_cast<unsigned char *>(buffer), size, count, fp,
                           [](unsigned char *p, size_t s, size_t n, FILE *f) { return std::fread(p, s, n, f); });
}

size_t zep_bas__fwrite(const void *data, size_t size, size_t count, FILE *fp) {
    return transfer_pieces(static_cast<const unsigned char *>(data), size, count, fp,
                           [](const unsigned char *p, size_t s, size_t n, FILE *f) { return std::fwrite(p, s, n, f); });
}

int zep_bas__fseek(FILE *fp, int64_t offset, int whence) { return fseeko(fp, static_cast<off_t>(offset), whence); }

int64_t zep_bas__ftell(FILE *fp) { return static_cast<int64_t>(ftello(fp)); }

size_t zep_bas_fread(void *buffer, size_t size, size_t count, bas_file *file) {
    size_t total;
    // Size 0 has to be caught here because of the divisions by size below.
    if (size == 0 || __builtin_mul_overflow(size, count, &total)) return 0;
    // zep_bas__fread returns bytes, so only complete items are counted. Bytes of an incomplete
    // last item have still been taken from the stream.
    if (file->fp) return zep_bas__fread(buffer, size, count, file->fp) / size;
    if (file->pos >= file->end) return 0;
    size_t left = static_cast<size_t>(file->end - file->pos);
    // From memory only whole items are delivered: with 30 bytes left and items of 4 bytes, a
    // request for 10 items copies 7 (28 bytes) and leaves the last 2 unread.
    size_t items = total <= left ? count : left / size;
    std::memcpy(buffer, file->pos, items * size);
    file->pos += items * size;
    return items;
}

size_t zep_bas_fwrite(const void *data, size_t size, size_t count, bas_file *file) {
    bas_core *core = file->core;
    size_t len;
    if (__builtin_mul_overflow(size, count, &len)) return 0;
    // Stands before the test for an empty write, so even a write of no bytes to a read object is
    // reported.
    if (mode_of(file) == BAS_FILE_READ) zep_bas_raise(core, BAS_E_WRITE_FILE_OPENED);
    if (len == 0) return count;
    if (file->fp) {
        // Cleared so that the message below does not pick up an error number from some earlier
        // call. A short write is raised as an error; a return with count means that everything was
        // handed to the stream.
        errno = 0;
        if (zep_bas__fwrite(data, 1, len, file->fp) != len) {
            zep_bas_set_fwrite_errmsg(core, name_or_empty(file));
            zep_bas_rethrow(core);
        }
        return count;
    }
    // Append mode writes at the end wherever a seek has put the position.
    if (mode_of(file) == BAS_FILE_APPEND) file->pos = file->end;
    size_t used = static_cast<size_t>(file->pos - file->data);
    size_t cap = static_cast<size_t>(file->limit - file->data);
    // Compares with the room left instead of adding used and len, which could overflow. With
    // capacity 1024 and position 1000, a write of 24 bytes still fits and one of 25 makes the
    // buffer grow.
    if (len > cap - used) {
        if (fixed_block(file)) {
            // A full block of the caller's is reported like a full disk, through the same messages
            // as a failed stream write.
            errno = ENOSPC;
            zep_bas_set_fwrite_errmsg(core, name_or_empty(file));
            zep_bas_rethrow(core);
        }
        if (used > SIZE_MAX - len) zep_bas_raise(core, BAS_E_NOMEM, "zep_bas_fwrite", SIZE_MAX);
        grow_to(file, used + len, true);
    }
    std::memcpy(file->pos, data, len);
    file->pos += len;
    // Writing in the middle replaces bytes and leaves end alone; end moves only when the write
    // goes past it.
    if (file->pos > file->end) file->end = file->pos;
    return count;
}

size_t zep_bas_fwrite_direct(bas_file *file, const void *data, size_t length) {
    return zep_bas_fwrite(data, 1, length, file);
}

// For memory objects the target is computed first, and a negative or overflowing one returns -1
// with the position unchanged. A target within the data just moves pos; what happens beyond the
// end depends on the kind of object.
int zep_bas_fseek(bas_file *file, int64_t offset, int whence) {
    if (file->fp) return zep_bas__fseek(file->fp, offset, whence);
    const int64_t length = file->end - file->data;
    // beyond counts how far a mapped file's position lies past its end; pos itself cannot express
    // that. Relative seeks start from the sum of both.
    const int64_t at = file->pos - file->data + static_cast<int64_t>(file->beyond);
    int64_t base = whence == 0 ? 0 : whence == 1 ? at : length;
    int64_t target;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    file->beyond = 0;
    if (target <= length) {
        file->pos = file->data + target;
        return 0;
    }
    if (file->flags & BAS_FILE_MAPPED) {
        // as on the disk file read through stdio: reads there find nothing
        file->pos = file->end;
        // In a mapped file of 100 bytes, a seek to 130 sets pos to the end and beyond to 30.
        // zep_bas_ftell then gives 130, and a relative seek by -40 leads to 90.
        file->beyond = static_cast<uint64_t>(target - length);
        return 0;
    }
    if (mode_of(file) == BAS_FILE_READ) return -1;
    const int64_t cap = file->limit - file->data;
    if (target > cap) {
        // a caller's block never grows; an owned one grows no further than
        // the address space
        if (fixed_block(file) || static_cast<uint64_t>(target) > SIZE_MAX / 2) return -1;
        // Grows to exactly the target, without the stepwise reserve that zep_bas_fwrite adds.
        grow_to(file, static_cast<size_t>(target), false);
    }
    // The gap is filled with zeros and belongs to the contents at once: after a seek from length
    // 10 to 50 the size is 50, even if nothing is written there.
    std::memset(file->end, 0, static_cast<size_t>(target - length));
    file->end = file->pos = file->data + target;
    return 0;
}

int64_t zep_bas_ftell(bas_file *file) {
    if (file->fp) return zep_bas__ftell(file->fp);
    return file->pos - file->data + static_cast<int64_t>(file->beyond);
}

int zep_bas_fgetc(bas_file *file) {
    if (file->fp) return std::fgetc(file->fp);
    if (file->pos >= file->end) return -1;
    // The byte is returned as 0 to 255, so it cannot be confused with the -1 at the end.
    return *file->pos++;
}

int zep_bas_feof(bas_file *file) {
    if (file->fp) return std::feof(file->fp);
    // For memory this is true as soon as the position reaches the end. A stream reports it only
    // after a read has run into the end, so a loop should test the result of the read rather than
    // this function.
    return file->pos >= file->end;
}

int zep_bas_ferror(bas_file *file) { return file->fp ? std::ferror(file->fp) : 0; }

// Lets go of the resident pages of a mapped file between two offsets; other objects are left
// untouched. The data pointers stay valid.
void zep_bas_file_release(bas_file *file, uint64_t from, uint64_t to) {
    if (!(file->flags & BAS_FILE_MAPPED) || !file->data) return;
    const auto length = static_cast<uint64_t>(file->end - file->data);
    if (to > length) to = length;
    static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // from is rounded up and to rounded down, so pages that are only partly in the range are kept.
    // With pages of 4096 bytes, 100 to 10000 shrinks to 4096 to 8192, a single page. The addresses
    // are aligned because a mapping starts on a page boundary.
    from = (from + page - 1) / page * page;
    to = to / page * page;
    if (from >= to) return;
    // a read-only private mapping has no changes to lose: its pages come
    // back from the file when they are read again. A failure only keeps
    // them resident.
    (void)::madvise(file->data + from, static_cast<size_t>(to - from), MADV_DONTNEED);
}

uint64_t zep_bas_file_size(bas_file *file) {
    if (!file->fp) return static_cast<uint64_t>(file->end - file->data);
    // The size of a stream is found by seeking to its end, so the old position is restored
    // afterwards. A stream that cannot seek raises an error here.
    int64_t old = zep_bas__ftell(file->fp);
    int64_t size = -1;
    if (old >= 0 && zep_bas__fseek(file->fp, 0, SEEK_END) == 0) size = zep_bas__ftell(file->fp);
    if (size < 0 || zep_bas__fseek(file->fp, old, SEEK_SET) != 0)
        zep_bas_raise(file->core, BAS_E_READ_DATA, name_or_empty(file));
    return static_cast<uint64_t>(size);
}

// Reads a stream from its start, wherever it stood. With flag 0 only the size is delivered and the
// stream is left at the beginning; otherwise the caller owns the returned block and has to free
// it.
unsigned char *zep_bas_read_file(bas_core *core, FILE *fp, size_t *length, int flag) {
    *length = 0;
    int64_t size = -1;
    if (zep_bas__fseek(fp, 0, SEEK_END) == 0) size = zep_bas__ftell(fp);
    // The last comparison keeps n + 1 below from overflowing.
    if (size < 0 || zep_bas__fseek(fp, 0, SEEK_SET) != 0 || static_cast<uint64_t>(size) >= SIZE_MAX)
        zep_bas_raise(core, BAS_E_READ_DATA, "");
    if (!flag) {
        *length = static_cast<size_t>(size);
        return nullptr;
    }
    size_t n = static_cast<size_t>(size);
    auto *block = static_cast<unsigned char *>(zep_bas_malloc_impl(core, n + 1, "zep_bas_read_file"));
    size_t got = zep_bas__fread(block, 1, n, fp);
    // Null means that the file has a size but not one byte could be read. An empty file gives a
    // block holding just the NUL, and a partial read is accepted with the length actually
    // obtained.
    if (n > 0 && got == 0) {
        zep_bas_free(core, block);
        return nullptr;
    }
    // The NUL lets text parsers run over the data; it is not counted in the length.
    block[got] = 0;
    *length = got;
    return block;
}

// Returns the whole contents as memory that stays with the object, so the pointer must not be
// freed and ends with zep_bas_fclose. A stream opened for reading is read in and the object
// becomes a memory object; a second call then returns the same block without reading again.
const unsigned char *zep_bas_freadall(bas_file *file, size_t *length) {
    bas_core *core = file->core;
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tAttempting to read whole file \"%s\"\n", name_or_empty(file));
    const char *kind = (file->flags & BAS_FILE_MAPPED) ? "mapped" : "memory";
    if (file->fp && mode_of(file) == BAS_FILE_READ && !file->data) {
        size_t n = 0;
        unsigned char *block = zep_bas_read_file(core, file->fp, &n, 1);
        if (!block) zep_bas_assert_failed(core, "kq_file", __LINE__);
        // The stream is no longer needed. One that belongs to the caller is not closed, only
        // forgotten by the object.
        if (file->flags & BAS_FILE_OWNSTREAM) zep_bas_fclose_logg(core, file->fp);
        file->fp = nullptr;
        file->data = block;
        // The position is set to the end, as after reading everything: a later zep_bas_fread
        // delivers nothing until a seek goes back.
        file->pos = file->end = file->limit = block + n;
        file->flags = static_cast<uint8_t>((file->flags & ~BAS_FILE_OWNSTREAM) | BAS_FILE_OWNDATA);
        kind = "disk";
    }
    // A stream opened for writing, appending or update has not been converted above and stops
    // here.
    ZEP_BAS_ASSERT(core, !file->fp);
    *length = static_cast<size_t>(file->end - file->data);
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\t%d bytes read from %s file, contents=%p\n",
                      static_cast<int>(*length), kind, static_cast<void *>(file->data));
    return file->data;
}

// Unlike zep_bas_freadall, the result belongs to the caller and outlives the object, which keeps
// its stream or memory. For a stream, the position is moved by the read.
unsigned char *zep_bas_freadall_copy(bas_file *file, size_t *length) {
    bas_core *core = file->core;
    ZEP_BAS_ASSERT(core, mode_of(file) == BAS_FILE_READ);
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\tAttempting to create copy of whole file \"%s\"\n",
                      name_or_empty(file));
    unsigned char *copy;
    const char *kind;
    if (file->fp) {
        copy = zep_bas_read_file(core, file->fp, length, 1);
        if (!copy) zep_bas_assert_failed(core, "kq_file", __LINE__);
        kind = "disk";
    } else {
        size_t n = static_cast<size_t>(file->end - file->data);
        // One byte more than the data, so that the copy ends with a NUL like the block from
        // zep_bas_read_file.
        copy = static_cast<unsigned char *>(zep_bas_malloc_impl(core, n + 1, "zep_bas_freadall_copy"));
        if (n) std::memcpy(copy, file->data, n);
        copy[n] = 0;
        *length = n;
        kind = (file->flags & BAS_FILE_MAPPED) ? "mapped" : "memory";
    }
    zep_bas_logg_cond(core, 1, bas_lc_filesearch, "\t%d bytes copied from %s file, contents=%p\n",
                      static_cast<int>(*length), kind, static_cast<void *>(copy));
    return copy;
}

// Empties a write buffer for reuse. A size of 0 keeps the capacity and another size sets it
// exactly, smaller or larger; a caller's block keeps its size in any case. Streams and read
// objects are left as they are.
void zep_bas_freset(bas_file *file, size_t size) {
    if (file->fp || mode_of(file) == BAS_FILE_READ) return;
    const size_t cap = static_cast<size_t>(file->limit - file->data);
    if (size && size != cap && !fixed_block(file)) {
        auto *nb = static_cast<unsigned char *>(zep_bas_realloc_impl(file->core, file->data, size, "zep_bas_freset"));
        file->data = nb;
        file->limit = nb + size;
        file->flags |= BAS_FILE_OWNDATA;
    }
    file->pos = file->end = file->data;
    if (!fixed_block(file)) file->incr = size > 1024 ? size : 1024;
}

const char *zep_bas_file_name(const bas_file *file) { return file->name; }
bas_core *zep_bas_file_getbas(const bas_file *file) { return file->core; }
FILE *zep_bas_get_fileptr(bas_file *file) { return file->fp; }
// An object whose stream was read whole by zep_bas_freadall counts as virtual from then on, since
// its fp is null and it is not mapped.
bool zep_bas_file_isvirtual(const bas_file *file) { return !file->fp && !(file->flags & BAS_FILE_MAPPED); }
int zep_bas_file_isutf8(const bas_file *file) { return file->isutf8; }

// ---------------------------------------------------------------------------
// Native opens and their messages

FILE *zep_bas_fopen_logg(bas_core *core, const char *name, const char *mode) {
    errno = 0;
    char *native = zep_bas_get_char_filename(core, name);
    struct stat st;
    // The kind of file is checked before opening, because fopen for reading succeeds on a
    // directory and may block on a FIFO. Directories give EISDIR, other special files except
    // character devices ENOENT. If stat fails, the open below decides, which also lets new files
    // be created.
    if (::stat(native, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        zep_bas_free(core, native);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ENOENT;
        return nullptr;
    }
    errno = 0;
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\topen file \"%s\" (mode \"%s\"):\n", native, mode);
    FILE *fp = std::fopen(native, mode);
    // Saved at once, since freeing and logging may change errno. It is put back before returning,
    // because zep_bas_set_fopen_errmsg reads it.
    int err = errno;
    zep_bas_free(core, native);
    logg_openclose(core, fp, true);
    errno = err;
    return fp;
}

void zep_bas_fclose_logg(bas_core *core, FILE *fp) {
    if (!fp) return;
    // Logged before closing, as the log line asks the stream for its descriptor.
    logg_openclose(core, fp, false);
    std::fclose(fp);
}

// Turns errno into a message number; base only chooses between the read and the write variant. It
// has to be called before anything else can change errno, and with errno 0 it raises instead of
// returning.
int zep_bas_get_fopen_errnum(bas_core *core, int base) {
    const bool rd = base == BAS_E_OPEN_FILE_READ;
    switch (errno) {
    case 0: zep_bas_raise(core, BAS_E_SYSTEM_IO_ERROR);
    case ENOENT: return rd ? BAS_E_OPEN_FILE_READ_SUCH : BAS_E_OPEN_FILE_WRITE_SUCH;
    case EACCES: return rd ? BAS_E_OPEN_FILE_READ_PERMISSION : BAS_E_OPEN_FILE_WRITE_PERMISSION;
    case EEXIST: return BAS_E_OPEN_FILE_WRITE_FILE_ALREADY;
    case EISDIR: return rd ? BAS_E_OPEN_FILE_READ_DIRECTORY : BAS_E_OPEN_FILE_WRITE_DIRECTORY;
    case ENFILE:
    case EMFILE: return rd ? BAS_E_OPEN_FILE_READ_TOO : BAS_E_OPEN_FILE_WRITE_TOO;
    case ENOSPC: return BAS_E_OPEN_FILE_WRITE_SPACE;
    case ENAMETOOLONG: return rd ? BAS_E_OPEN_FILE_READ_FILE_NAME_TOO : BAS_E_OPEN_FILE_WRITE_FILE_NAME_TOO;
    case EDQUOT: return rd ? BAS_E_OPEN_FILE_READ_QUOTA : BAS_E_OPEN_FILE_WRITE_QUOTA;
    default: return rd ? BAS_E_OPEN_FILE_READ_ERRNO_MSG : BAS_E_OPEN_FILE_WRITE_ERRNO_MSG;
    }
}

void zep_bas_set_fopen_errmsg(bas_core *core, int base, const char *qualifier, const char *name) {
    // Kept in a local variable for set_errno_msg, so that nothing called in between can alter the
    // number reported.
    const int err = errno;
    int num = zep_bas_get_fopen_errnum(core, base);
    const char *q = qualifier ? qualifier : "";
    if (num == BAS_E_OPEN_FILE_READ_SUCH) {
        // The message for a missing file takes a third parameter, the kind of file looked for.
        zep_bas_set_errmsg(core, num, q, name, "regular", nullptr);
    } else if (num == BAS_E_OPEN_FILE_READ_ERRNO_MSG) {
        set_errno_msg(core, err, num, BAS_E_OPEN_FILE_READ_ERRNO, q, name);
    } else if (num == BAS_E_OPEN_FILE_WRITE_ERRNO_MSG) {
        set_errno_msg(core, err, num, BAS_E_OPEN_FILE_WRITE_ERRNO, q, name);
    } else {
        zep_bas_set_errmsg(core, num, q, name, nullptr, nullptr);
    }
}

void zep_bas_set_fwrite_errmsg(bas_core *core, const char *name) {
    // Uses errno directly, so it must follow the failed write without another call that could
    // change it.
    set_errno_msg(core, errno, BAS_E_WRITE_DATA_ERRNO_MSG, BAS_E_WRITE_DATA_ERRNO, name, nullptr);
}

void zep_bas_set_fseek_errmsg(bas_core *core, const char *name) {
    set_errno_msg(core, errno, BAS_E_SEEK_ERRNO_MSG, BAS_E_SEEK_ERRNO, name, nullptr);
}

// Returns -1 only if flag is 0 and the last open failed because the file does not exist; other
// reasons, and a nonzero flag, give 0.
int zep_bas_check_fopen_errmsg(bas_core *core, int flag) {
    if (flag) return 0;
    return zep_bas_get_errnum(core) == BAS_E_OPEN_FILE_READ_SUCH ? -1 : 0;
}

void zep_bas_set_mmio_opts(bas_core *core, bas_resopt *resopt) {
    int mb;
    // The option is given in units of 1048576 bytes, so 10 becomes 10485760. The cast comes before
    // the multiplication, which keeps values from 2048 up from overflowing an int. A missing or
    // negative value leaves the limit unchanged.
    if (zep_bas_get_optvalues("mmiolimit", resopt, &mb, sizeof mb, nullptr) && mb >= 0)
        core->mmiolimit = static_cast<uint64_t>(mb) * 1048576u;
}

// ---------------------------------------------------------------------------
// File names

void zep_bas_init_filenamehandling(bas_core *core) { core->filenamehandling = -3; }

namespace {

const bas_keyword handling_keytable[] = {{"honorlang", bas_enc_honorlang}, {"unicode", bas_enc_unicode}, {nullptr, 0}};

// A pseudo code page (a host code set) is kept negated, below -16777214.
bool is_pseudo(int handling) { return handling < -16777214; }

const char *handling_name(bas_core *core, int handling) {
    return handling == bas_enc_unicode ? "unicode" : zep_bas_get_user_encoding(core, handling, 0);
}

}  // namespace

// Looks the text up as a keyword first and as an encoding name second; a text that is neither
// raises an error. Keywords are then resolved to a concrete encoding, so what is stored can be
// used for conversion directly.
void zep_bas_set_filename_handling(bas_core *core, const char *text) {
    if (!text) text = "";
    int cp = 0;
    int code = zep_bas_get_keycode_ci(text, handling_keytable);
    if (code == BAS_KEY_NOTFOUND) {
        code = zep_bas_get_encoding(core, text, &cp, 0);
        if (code == bas_enc_invalid) zep_bas_raise(core, BAS_E_PARAMETER_FILENAMEHANDLING_BAD, text);
    }
    if (code == bas_enc_honorlang) code = zep_bas_find_lang_encoding(core, &cp);
    else if (code == -9) code = zep_bas_get_encoding(core, "auto", &cp, BAS_ENC_RAISE);
    // Encodings and host code pages share this one field: a code page is stored as its negative
    // value and turned back with -h where it is used.
    core->filenamehandling = cp >= BAS_MB_HOST_CODEPAGE ? -cp : code;
    if (zep_bas_logg_getlevel(core, bas_lc_filesearch) >= 2) {
        zep_bas_logg(core, "\t\tset filenamehandling: \"%s\"", text);
        const char *user = handling_name(core, core->filenamehandling);
        if (std::strcmp(user, text) != 0)
            zep_bas_logg(core, " -> \"%s\" (internal code=%d)", user, core->filenamehandling);
        zep_bas_logg(core, "\n");
    }
}

// Settles a handling that was left open, at the first use of a file name. Values other than the
// three tested are already final, so calling it again costs little more than the log line.
void zep_bas_finish_filename_handling_initialization(bas_core *core) {
    zep_bas_logg_cond(core, 2, bas_lc_filesearch, "\t\tget filenamehandling internal: \"%s\"\n",
                      handling_name(core, core->filenamehandling));
    if (core->filenamehandling == -7) core->filenamehandling = bas_enc_unicode;
    else if (core->filenamehandling == bas_enc_honorlang) zep_bas_set_filename_handling(core, "honorlang");
    else if (core->filenamehandling == -9) zep_bas_set_filename_handling(core, "auto");
}

namespace {

bool has_utf16_mark(const char *name, size_t length) {
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    return length >= 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE));
}

// A name given with a length and a UTF-16 mark: the name conversion takes
// it to UTF-8 and checks the file-name limits.
char *convert_utf16_filename(bas_core *core, const char *name, size_t length, const char *paramname, int flags) {
    // The conversion takes an int length, so longer names are refused before the cast.
    if (length > static_cast<size_t>(INT32_MAX - 2)) zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, "");
    // UTF-16 units have two bytes, so an odd length loses its last byte: 7 becomes 6.
    const int n = static_cast<int>(length & ~static_cast<size_t>(1));
    zep_bas_logg_cond(core, 2, bas_lc_filesearch, "\n\t\tfilename \"%T\" will be converted to %s\n", name, n, "utf8");
    // The caller's flags are adjusted for this path: the bytes are certainly not UTF-8, and the
    // result has to be a block that zep_bas_free accepts, as on the other path.
    const unsigned f = (static_cast<unsigned>(flags) & ~static_cast<unsigned>(bas_cf_utf8bytes | bas_cf_tmpmem)) |
                       bas_cf_filename | bas_cf_nobom;
    char *out = zep_bas_convert_name_ext(core, name, n, bas_enc_unicode, 0, f);
    if (!out || !*out) {
        if (out) zep_bas_free(core, out);
        zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, paramname);
    }
    return out;
}

}  // namespace

char *zep_bas_convert_filename_ext(bas_core *core, const char *name, size_t length, const char *paramname,
                                   int encoding, int codepage, int flags) {
    // bas_enc_invalid means that no encoding was given, so the core's current handling applies.
    if (encoding == bas_enc_invalid) {
        zep_bas_finish_filename_handling_initialization(core);
    } else {
        // an explicit code is also the core's handling from now on
        const int old = core->filenamehandling;
        const int now = codepage >= BAS_MB_HOST_CODEPAGE ? -codepage : encoding;
        core->filenamehandling = now;
        if (zep_bas_logg_getlevel(core, bas_lc_filesearch) >= 2) {
            zep_bas_logg(core, "\t\tfile name handling: \"%s\" (internal code=%d)", handling_name(core, old), old);
            if (now != old) zep_bas_logg(core, " -> \"%s\" (internal code=%d)", handling_name(core, now), now);
            zep_bas_logg(core, "\n");
        }
        // a keyword code ("honorlang", automatic) still needs its encoding
        if (now == bas_enc_honorlang || now == -9) zep_bas_finish_filename_handling_initialization(core);
    }
    if (!name) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, paramname);
    // A name without a length is never taken as UTF-16, since its length is found with strlen and
    // UTF-16 text usually contains zero bytes.
    if (length && has_utf16_mark(name, length)) return convert_utf16_filename(core, name, length, paramname, flags);
    return zep_bas_detail::convert_filename_bytes(core, name, length, paramname, flags);
}

char *zep_bas_convert_filename(bas_core *core, const char *name, size_t length, const char *paramname, int flags) {
    return zep_bas_convert_filename_ext(core, name, length, paramname, bas_enc_invalid, 0, flags);
}

namespace zep_bas_detail {

// Returns the name as UTF-8 in a new block that the caller frees. It raises an error for an empty
// name or one longer than BAS_FILENAME_MAX; length 0 stands for a NUL-terminated name.
char *convert_filename_bytes(bas_core *core, const char *name, size_t length, const char *paramname, int flags) {
    if (length == 0) length = std::strlen(name);
    if (length == 0) zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, paramname);
    if (length > BAS_FILENAME_MAX) {
        // The message gets a shortened copy, because the name need not be NUL-terminated when a
        // length was given.
        char cut[BAS_FILENAME_BUFSIZE];
        std::memcpy(cut, name, BAS_FILENAME_MAX);
        cut[BAS_FILENAME_MAX] = 0;
        zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, cut);
    }
    const int h = core->filenamehandling;
    char *out = nullptr;
    // Bytes are converted unless the handling is Unicode, the flags declare them to be UTF-8, or
    // the name starts with a UTF-8 mark. In those cases they are copied as they are, without the
    // mark.
    if (h != bas_enc_unicode && !(static_cast<unsigned>(flags) & bas_cf_utf8bytes) &&
        !zep_bas_has_utf8bom(name)) {
        // the caller's bytes are in the handling's encoding or host code set
        zep_bas_logg_cond(core, 2, bas_lc_filesearch,
                          "\n\t\tfilename \"%s\" will be converted from \"%s\" to \"%s\"\n",
                          zep_bas_strprint(core, name, static_cast<int>(length), 0, BAS_STRFORM_READABLE),
                          handling_name(core, h), "utf8");
        bas_textformat of = bas_tf_utf8;
        int outlen = 0;
        // Either a host code page or an encoding vector describes the source bytes, and the other
        // one stays 0 or null.
        const int cp = is_pseudo(h) ? -h : 0;
        bas_encvector *ev = is_pseudo(h) ? nullptr : zep_bas_get_encoding_vector(core, h);
        if (zep_bas_convert_string(core, bas_tf_bytes, cp, ev, nullptr, name, static_cast<int>(length), &of,
                                   nullptr, &out, &outlen, bas_cf_nobom, 0) != 0 ||
            !out) {
            if (out) zep_bas_free(core, out);
            zep_bas_raise(core, BAS_E_FILE_NAME_CONTAINS,
                          zep_bas_strprint(core, name, static_cast<int>(length), 0, BAS_STRFORM_READABLE),
                          handling_name(core, h));
        }
        // The limit is tested again because UTF-8 can be longer than the input: one byte for an
        // accented Latin letter turns into two.
        if (std::strlen(out) > BAS_FILENAME_MAX) {
            char cut[BAS_FILENAME_BUFSIZE];
            std::memcpy(cut, out, BAS_FILENAME_MAX);
            cut[BAS_FILENAME_MAX] = 0;
            // Freed before the raise, which does not return; cut keeps the text for the message.
            zep_bas_free(core, out);
            zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, cut);
        }
    } else {
        // a UTF-8 name loses its byte-order mark here, whatever the handling:
        // the mark is no part of the name on the file system
        if (length >= 3 && std::memcmp(name, "\xEF\xBB\xBF", 3) == 0) {
            name += 3;
            length -= 3;
        }
        out = static_cast<char *>(zep_bas_malloc_impl(core, length + 1, "zep_bas_convert_filename"));
        std::memcpy(out, name, length);
        out[length] = 0;
    }
    // A name that consisted only of a byte-order mark has become empty and is refused like an
    // empty one.
    if (std::strlen(out) == 0) {
        zep_bas_free(core, out);
        zep_bas_raise(core, BAS_E_PARAMETER_EMPTY, paramname);
    }
    return out;
}

}  // namespace zep_bas_detail

char *zep_bas_convert_filename_param(bas_core *core, const char *name, int length, int flags) {
    if (length < 0 || length > 32767) zep_bas_raise(core, BAS_E_STRLEN_BAD, length, 32767);
    if (!name) name = "";
    size_t n = length ? static_cast<size_t>(length) : std::strlen(name);
    const auto *u = reinterpret_cast<const unsigned char *>(name);
    // A name made up of nothing but a byte-order mark is handed back unchanged, just like an empty
    // one. zep_bas_convert_filename would raise an error for it.
    const bool bom_only = (n == 3 && zep_bas_has_utf8bom(name)) ||
                          (n == 2 && ((u[0] == 0xFE && u[1] == 0xFF) || (u[0] == 0xFF && u[1] == 0xFE)));
    if (n == 0 || bom_only) {
        auto *out = static_cast<char *>(zep_bas_malloc_impl(core, n + 1, "zep_bas_convert_filename_param"));
        std::memcpy(out, name, n);
        out[n] = 0;
        return out;
    }
    char *utf8 = zep_bas_convert_filename(core, name, n, "filename", flags);
    if (!(static_cast<unsigned>(flags) & bas_cf_nocheck) && core->filenamehandling != bas_enc_unicode) {
        // a name the system cannot take is reported (a warning) at the call
        bas_mem<char> keep{core, utf8};
        // The converted name is thrown away; the call is made for its warning alone. The holder
        // frees utf8 if that call raises, and gives it up afterwards so that it can be returned.
        zep_bas_free(core, zep_bas_get_char_filename(core, utf8));
        keep.release();
    }
    return utf8;
}

namespace {

// The UTF-8 name in place of a conversion that gave nothing: a byte-order
// mark is no part of a name on the file system.
char *utf8_fallback(bas_core *core, const char *name) {
    if (std::strncmp(name, "\xEF\xBB\xBF", 3) == 0) name += 3;
    return zep_bas_strdup(core, name, "zep_bas_get_char_filename");
}

}  // namespace

// The one place where a UTF-8 name turns into the system's form.
char *zep_bas_get_char_filename(bas_core *core, const char *name) {
    // The result is a new block on each path, even if nothing had to be converted, so callers free
    // it without distinguishing cases. A null name gives an empty string.
    int h = core->filenamehandling;
    if (h == bas_enc_unicode || h == -7 || !name || !*name)
        return zep_bas_strdup(core, name ? name : "", "zep_bas_get_char_filename");
    zep_bas_finish_filename_handling_initialization(core);
    // Read again, because settling the handling may have changed it, possibly to Unicode, which
    // needs no conversion.
    h = core->filenamehandling;
    if (h == bas_enc_unicode) return zep_bas_strdup(core, name, "zep_bas_get_char_filename");
    const char *user = handling_name(core, h);
    zep_bas_logg_cond(core, 3, bas_lc_filesearch, "\t\tfilename \"%s\": try to convert to \"%s\"\n", name, user);
    const size_t len = std::strlen(name);
    if (len > static_cast<size_t>(INT32_MAX)) zep_bas_raise(core, BAS_E_SPECIFIED_FILE_NAME, "");
    if (is_pseudo(h)) {
        bas_mbencoding *mb = zep_bas_get_mb_encoding(core, -h);
        size_t outlen = 0;
        // A code page that is not known, or a conversion that fails, gives null, and the UTF-8
        // name is used instead.
        char *out = mb && mb->name ? bas_iconv_from_utf8(core, mb->name, name, len, &outlen) : nullptr;
        return out ? out : utf8_fallback(core, name);
    }
    bas_encvector *ev = zep_bas_get_encoding_vector(core, h);
    bas_textformat of = bas_tf_bytes;
    char *out = nullptr;
    int outlen = 0;
    // The result counts only if strlen agrees with outlen. A zero byte inside would make the
    // system see a shorter name, and so perhaps open another file.
    if (ev && zep_bas_convert_string(core, bas_tf_utf8, 0, nullptr, nullptr, name, static_cast<int>(len), &of, ev,
                                     &out, &outlen, bas_cf_nobom, 0) == 0 &&
        out && std::strlen(out) == static_cast<size_t>(outlen))
        return out;
    // A rejected result may still have been allocated and has to go before the fallback is
    // returned.
    if (out) zep_bas_free(core, out);
    // as with host code sets: the failure is a warning, no error stays pending
    zep_bas_init_errnum(core);
    zep_bas_warn(core, BAS_E_FILE_NAME_CONTAINS, name, user);
    return utf8_fallback(core, name);
}

char *zep_bas_get_native_filename(bas_core *core, const char *name) { return zep_bas_get_char_filename(core, name); }
