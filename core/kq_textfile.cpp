// Text-file reader: physical lines into logical lines, all kept in one block.
#include "core/bas_textfile.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_resource.h"
#include "core/bas_strutil.h"

namespace {

constexpr size_t POINTER_STEP = 256;

// Byte sources with one byte of push-back and a budget: never more than the
// size measured at the start is read, so the line block cannot overflow
// when a file grows while it is read.
struct mem_source {
    const unsigned char *p;
    const unsigned char *end;
    int get() { return p < end ? *p++ : -1; }
    void unget(int) { --p; }
};

// A stream read one byte at a time: for single physical lines, where
// nothing may be read ahead of the line.
struct stream_source {
    FILE *fp;
    int get() { return std::getc(fp); }
    void unget(int c) { std::ungetc(c, fp); }
};

// A stream read in chunks up to the budget: for reading it to its end.
struct chunked_source {
    FILE *fp;
    uint64_t left;
    unsigned char buf[16384] = {};
    size_t pos = 0, len = 0;
    int get() {
        if (pos == len) {
            if (left == 0) return -1;
            size_t want = left < sizeof buf ? static_cast<size_t>(left) : sizeof buf;
            size_t got = std::fread(buf, 1, want, fp);
            if (got == 0) {
                left = 0;
                return -1;
            }
            pos = 0;
            len = got;
            left = got < want ? 0 : left - got;
        }
        return buf[pos++];
    }
    void unget(int) { --pos; }  // always right behind a get() that read a byte
};

template <class Source>
char *getline_from(char *buf, size_t n, Source &src) {
    if (n < 2) return nullptr;
    size_t stored = 0;
    int c = src.get();
    if (c < 0) return nullptr;
    for (;;) {
        if (c == '\n') break;
        if (c == '\r') {
            int next = src.get();
            if (next >= 0 && next != '\n') src.unget(next);
            break;
        }
        buf[stored++] = static_cast<char>(c);
        // a full buffer leaves the rest of the line for the next call
        if (stored == n - 1) break;
        c = src.get();
        if (c < 0) break;
    }
    buf[stored] = 0;
    return buf;
}

// Memory data: the line end is found with memchr rather than byte by byte.
char *getline_from(char *buf, size_t n, mem_source &src) {
    if (n < 2 || src.p >= src.end) return nullptr;
    size_t avail = static_cast<size_t>(src.end - src.p);
    size_t lim = avail < n - 1 ? avail : n - 1;
    const auto *lf = static_cast<const unsigned char *>(std::memchr(src.p, '\n', lim));
    size_t k = lf ? static_cast<size_t>(lf - src.p) : lim;
    const auto *cr = static_cast<const unsigned char *>(std::memchr(src.p, '\r', k));
    if (cr) k = static_cast<size_t>(cr - src.p);
    std::memcpy(buf, src.p, k);
    buf[k] = 0;
    src.p += k;
    if (k < lim) {  // a line end: CR LF counts as one
        unsigned char end = *src.p++;
        if (end == '\r' && src.p < src.end && *src.p == '\n') ++src.p;
    }
    return buf;
}

// The lines under construction: one block, pointers in the layout of
// zep_bas_cleanup_stringlist (slot 0 holds the block).
struct line_list {
    bas_core *core;
    char *block = nullptr;
    char *blockend = nullptr;
    char **slots = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    char *w = nullptr;  // the current line's terminator

    ~line_list() {
        zep_bas_free(core, block);
        zep_bas_free(core, slots);
    }
    void start(size_t datasize) {
        // every physical line of 1023 bytes cut from a longer one needs a
        // terminator it did not bring: one per 1023 bytes, one for the last
        // (datasize is at most INT_MAX: no wraparound)
        size_t need = datasize + datasize / (BAS_TEXT_LINEBUF - 1) + 2;
        block = static_cast<char *>(zep_bas_malloc_impl(core, need, "zep_bas_read_textfile"));
        blockend = block + need;
        w = block;
    }
    void open_line() {
        if (count == capacity) {
            size_t ncap = capacity + POINTER_STEP;
            slots = static_cast<char **>(
                zep_bas_realloc_impl(core, slots, (ncap + 1) * sizeof(char *), "zep_bas_read_textfile"));
            capacity = ncap;
        }
        if (count > 0) ++w;  // behind the previous terminator
        slots[++count] = w;
        *w = 0;
    }
    void append(const char *text, size_t n) {
        ZEP_BAS_ASSERT(core, n < static_cast<size_t>(blockend - w));
        std::memcpy(w, text, n);
        w += n;
        *w = 0;
    }
};

bool is_blank(char c) { return bas_isclass(static_cast<unsigned char>(c), BAS_CT_SPACE); }

void logg_line(bas_core *core, size_t number, const char *line, bool last) {
    zep_bas_logg_cond(core, 2, bas_lc_filesearch, last ? "\t\tLine %d; \"%s\"\n" : "\t\tLine %d: \"%s\"\n",
                      static_cast<int>(number), line);
}

template <class Source>
int read_lines(bas_core *core, Source &src, size_t datasize, int flags, char ***lines, int *isutf8) {
    *lines = nullptr;
    if (isutf8) *isutf8 = 0;
    if (datasize == 0) return 0;
    if (datasize > static_cast<size_t>(INT_MAX)) zep_bas_raise(core, BAS_E_FILE_SIZE_EXCEEDS_2GB);

    const char comment = (flags & BAS_TEXT_HASHCOMM) ? '#' : '%';
    line_list ll{core};
    ll.start(datasize);
    char buf[BAS_TEXT_LINEBUF];
    char save[BAS_TEXT_LINEBUF];
    bool first = true;
    bool cont = false;  // the previous physical line continues
    bool logging = core->logg && zep_bas_logg_is_enabled(core, 2, bas_lc_filesearch);

    while (getline_from(buf, sizeof buf, src)) {
        char *s = buf;
        size_t len = std::strlen(buf);
        if (first) {
            first = false;
            if (zep_bas_has_utf8bom(s)) {
                s += 3;
                len -= 3;
                if (isutf8) *isutf8 = 1;
            }
        }
        while (len > 0 && is_blank(s[len - 1])) --len;
        if (!cont)
            while (len > 0 && is_blank(*s)) ++s, --len;
        if (len == 0 || *s == comment) {
            cont = false;
            continue;
        }

        // comments, escaped comment characters and the continuation
        size_t o = 0, bs = 0;
        bool next_cont = false;
        bool cut = false;
        for (size_t i = 0; i < len && !cut; ++i) {
            char c = s[i];
            if (c == '\\') {
                ++bs;
                continue;
            }
            if (c == comment) {
                if (bs % 2 == 0) {
                    for (; bs; --bs) s[o++] = '\\';
                    cut = true;
                    break;
                }
                for (bs /= 2; bs; --bs) s[o++] = '\\';
            } else {
                for (; bs; --bs) s[o++] = '\\';
            }
            s[o++] = c;
        }
        if (!cut) {
            if (bs % 2 == 1) {
                next_cont = true;
                for (bs /= 2; bs; --bs) s[o++] = '\\';
                if (flags & BAS_TEXT_NEWLINE) s[o++] = '\n';
            } else {
                for (; bs; --bs) s[o++] = '\\';
            }
        }
        s[o] = 0;

        if ((flags & BAS_TEXT_SUBST) && o > 0) {
            // a bad sequence leaves the line as it was: no format errors here
            std::memcpy(save, s, o + 1);
            int r = zep_bas_subst_backslash(core, s, static_cast<int>(o), bas_tf_bytes, 0,
                                            BAS_SUBST_NOSTOP, nullptr, 0);
            if (r < 0) {
                std::memcpy(s, save, o + 1);
                zep_bas_init_errnum(core);
            } else {
                o = static_cast<size_t>(r);
            }
        }

        if (!cont) {
            if (logging && ll.count > 0) logg_line(core, ll.count, ll.slots[ll.count], false);
            ll.open_line();
        }
        ll.append(s, o);
        cont = next_cont;
    }
    if (ll.count == 0) return 0;
    if (logging) logg_line(core, ll.count, ll.slots[ll.count], true);
    ll.slots[0] = ll.block;
    *lines = ll.slots + 1;
    int n = static_cast<int>(ll.count);
    ll.block = nullptr;
    ll.slots = nullptr;
    return n;
}

}  // namespace

char *zep_bas_fgetline(char *buf, int n, bas_file *file) {
    if (n < 2) return nullptr;
    if (file->fp) {
        stream_source src{file->fp};
        return getline_from(buf, static_cast<size_t>(n), src);
    }
    if (!file->pos) return nullptr;
    mem_source src{file->pos, file->end};
    char *r = getline_from(buf, static_cast<size_t>(n), src);
    file->pos = const_cast<unsigned char *>(src.p);
    return r;
}

int zep_bas_read_textmem(bas_core *core, const char *data, size_t size, int flags, char ***lines,
                         int *isutf8) {
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    mem_source src{p, p + size};
    return read_lines(core, src, size, flags, lines, isutf8);
}

int zep_bas_read_textfile(bas_core *core, bas_file *file, int flags, char ***lines) {
    int utf8 = 0;
    int n;
    if (file->fp) {
        FILE *fp = file->fp;
        const char *name = file->name ? file->name : "";
        // the size from here to the end, the position kept
        off_t here = ftello(fp);
        if (here < 0 || fseeko(fp, 0, SEEK_END) != 0) zep_bas_raise(core, BAS_E_READ_DATA, name);
        off_t end = ftello(fp);
        if (end < 0 || fseeko(fp, here, SEEK_SET) != 0) zep_bas_raise(core, BAS_E_READ_DATA, name);
        uint64_t size = end > here ? static_cast<uint64_t>(end - here) : 0;
        if (size > static_cast<uint64_t>(INT_MAX)) zep_bas_raise(core, BAS_E_FILE_SIZE_EXCEEDS_2GB);
        chunked_source src{fp, size};
        n = read_lines(core, src, static_cast<size_t>(size), flags, lines, &utf8);
        if (std::ferror(fp)) {
            zep_bas_cleanup_stringlist(core, *lines);
            *lines = nullptr;
            zep_bas_raise(core, BAS_E_READ_DATA, name);
        }
    } else {
        const unsigned char *pos = file->pos ? file->pos : file->end;
        size_t size = pos && file->end > pos ? static_cast<size_t>(file->end - pos) : 0;
        mem_source src{pos, pos + size};
        n = read_lines(core, src, size, flags, lines, &utf8);
        if (pos) file->pos = file->end;
    }
    file->isutf8 = utf8;
    return n;
}

int zep_bas_read_textfile_path(bas_core *core, const char *name, const char *qualifier, int flags,
                               char ***lines, int *isutf8) {
    *lines = nullptr;
    if (isutf8) *isutf8 = 0;
    bas_file *f =
        zep_bas_fsearch_fopen(core, name, nullptr, 0, qualifier, BAS_FILE_READ | (flags & BAS_FSEARCH_RESOURCE));
    if (!f) return -1;
    bas_file_owner file{core, f};
    int n = zep_bas_read_textfile(core, f, flags & ~BAS_FSEARCH_RESOURCE, lines);
    if (isutf8) *isutf8 = zep_bas_file_isutf8(f);
    zep_bas_fclose(file.release());
    return n;
}
