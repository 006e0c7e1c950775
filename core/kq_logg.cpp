// Logging: the optional text log of API calls, errors, warnings and detail,
// written under classes whose levels the logging option list sets.
#include <algorithm>
#include "core/bas_logg.h"
#include "core/bas_owner.h"
#include "core/bas_printf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/bas_file.h"
#include "core/bas_intr.h"
#include "core/bas_mt.h"
#include "core/bas_string.h"
#include "core/bas_strutil.h"

// The codes are used directly as indexes into a classlevels row, so a new entry needs a code below
// bas_lc_numclasses. "vecgra" and "graphics" share code 27 and so set the same level. "other" has
// code 0 and is treated specially in apply_classes: its level is spread over the whole row.
const bas_keyword pdf_protoclass_keylist[] = {
    {"api", 1},         {"convert", 2},    {"digsig", 3},     {"document", 4}, {"encoding", 5},
    {"filesearch", 6},  {"font", 7},       {"image", 8},      {"memory", 9},   {"mt", 10},
    {"network", 11},    {"optlist", 12},   {"other", 0},      {"output", 13},  {"opath", 14},
    {"imx", 15},        {"pgxpage", 16},   {"resource", 19},  {"shadow", 20},  {"string", 21},
    {"table", 24},      {"tagging", 25},   {"text", 22},      {"textflow", 23}, {"user", 26},
    {"vecgra", 27},     {"graphics", 27},  {"warning", 28},   {"wordfinder", 29}, {"xmp", 30},
    {"zones", 31},      {"interactive", 32}, {nullptr, 0}};

const bas_keyword bas_strform_keylist[] = {{"readable", 0}, {"readable0", 1}, {"octal", 2}, {"hex", 3},
                                           {"java", 4},     {"cpp", 5},       {"utf8", 6},  {nullptr, 0}};

// The 66 in the "classes" entry is also the number that sizes the arrays in apply_classes. Change
// both together, because that method fills its arrays without a bounds check.
const bas_optdef bas_logg_options[] = {
    {"header", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"enable", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"disable", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"flush", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"remove", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"removeonsuccess", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"filename", bas_opt_string, 0, 1, 1, 0, 1024, nullptr},
    {"includepid", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"includetid", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"includeoid", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"restore", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"save", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"roundfloat", bas_opt_boolean, 0, 1, 1, 0, 0, nullptr},
    {"stringformat", bas_opt_keyword, 0, 1, 1, 0, 0, bas_strform_keylist},
    {"stringlimit", bas_opt_integer, 0, 1, 1, 0, 2147483647, nullptr},
    {"classes", bas_opt_string, 0x8400, 0, 66, 1, 64, nullptr},
    {nullptr, bas_opt_boolean, 0, 0, 0, 0, 0, nullptr}};

// Rows of saved class levels. Row 0 is the starting one, so nine "save" options can nest before
// the tenth raises BAS_E_SAVE_RESTORE.
enum { LOGG_STATES = 10 };

// With the call log on, a log file is written in blocks: at a line end once
// this much is waiting, and whenever an error is reported, a call fails,
// logging is switched off or the file is closed. A text at a time costs a
// system call per fragment, several per glyph.
constexpr size_t LOGG_FLUSH_BYTES = 64 * 1024;
// the file's own buffer: it writes by itself only for a longer text, so a
// block normally ends at a line end (several writers may append to one file)
constexpr size_t LOGG_FILE_BUFFER = 256 * 1024;

// The log state of one core, reached through core->logg. It is created on the first call of
// zep_bas_set_logg_options and released by zep_bas_delete_logg. Until it exists, the logging calls
// return without writing.
struct bas_logg {
    // Besides switching the log, this is the recursion guard: write_text holds it at 0 while it
    // formats and writes, so a nested log call is turned away by logging_on.
    int enabled;
    char *filename;
    // Set when the file name came from the environment. The "filename" option is then ignored for
    // the life of the record.
    int fromenv;
    // Asks for the log file to be deleted with the record. zep_bas_disable_logg_remonsucc clears
    // it as soon as an error is reported, which keeps the file.
    int removeonsuccess;
    int header;
    // In this mode a named file is opened and closed again around each text, so fp is normally
    // null between texts.
    int flush;
    FILE *fp;
    // The core's file object for the same stream. It has to follow every change of fp, which is
    // why open_file and close_file both update it.
    bas_file *outfile;
    int stringformat;
    uint64_t stringlimit;
    // Index of the classlevels row in force. "save" copies the row upwards and steps to the copy,
    // "restore" steps back.
    int sri;
    uint8_t classlevels[LOGG_STATES][bas_lc_numclasses];
    // True only while api and warning are at level 1 and the other classes at 0. It decides
    // whether the banner has its extra lines, so it must be recomputed whenever the row in force
    // changes.
    int defaultclasses;
    // formatting buffer, reused by every line
    char *buf;
    // Length of the last text formatted. It stays valid after write_text returns, and enter_logg
    // looks at it to see how that text ended.
    size_t buflen;
    size_t bufcap;
    // bytes handed to the file's buffer since it was last written out
    size_t unflushed;
};

namespace {

const char SEPARATOR[] = "[------------------------------------------------------------------------------]\n";

#if defined(__APPLE__)
const char PLATFORM[] = "macOS (x64)";
#elif defined(__linux__) && defined(__x86_64__)
const char PLATFORM[] = "Alpine-Linux-x64";
#else
const char PLATFORM[] = "Unknown platform";
#endif

bool is_stdstream(const char *name) {
    return std::strcmp(name, "stdout") == 0 || std::strcmp(name, "stderr") == 0;
}

// The core's formatter into a local buffer, cut to it; the bytes written.
size_t cut_fmt(bas_core *core, char *buf, size_t size, const char *fmt, ...) {
    // Without this test size - 1 below would wrap round to a huge count.
    if (size == 0) return 0;
    va_list ap;
    va_start(ap, fmt);
    int n = zep_bas_vsnprintf(core, buf, size, fmt, ap);
    va_end(ap);
    // The formatter may report the length it wanted rather than the length it wrote, so the result
    // is capped. With size 64 and a wanted length of 80 this returns 63, and callers can add the
    // result to their write position without leaving the buffer.
    return n <= 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}

// "/tmp/<product>.log", or "<PRODUCT><suffix>" for environment names.
void product_name(bas_core *core, char *out, size_t size, bool upper) {
    // Stops one short of size to leave room for the terminating zero, so a long product name is
    // cut. A null product name gives an empty string.
    size_t i = 0;
    for (const char *p = core->prodname ? core->prodname : ""; *p && i + 1 < size; ++p)
        out[i++] = static_cast<char>(upper ? bas_toupper(static_cast<unsigned char>(*p))
                                           : bas_tolower(static_cast<unsigned char>(*p)));
    out[i] = 0;
}

void default_name(bas_core *core, char *out, size_t size) {
    char prod[64];
    product_name(core, prod, sizeof prod, false);
    cut_fmt(core, out, size, "/tmp/%s.log", prod);
}

// ---------------------------------------------------------------------------
// Formatting into the record's buffer. The conversions are those of the
// log formats: the standard ones plus %T and %P (text and byte length).

// Grows with the system's allocator of the core and never raises: a log
// line may be written from anywhere, destructors included. What does not
// fit after a failed allocation is dropped.
struct sink {
    bas_core *core;
    bas_logg *lg;

    bool reserve(size_t more) {
        // The comparison is strict so that one byte remains for the terminating zero. With bufcap
        // 512 and buflen 500, 11 more bytes fit but 12 make the buffer grow.
        if (lg->bufcap - lg->buflen > more) return true;
        size_t need = lg->buflen + more + 1;
        // Catches a sum that wrapped round, which would otherwise pass for a small request.
        if (need < more) return false;
        // Starts at 512 and doubles, so a need of 513 gives 1024 and repeated growth stays rare.
        size_t ncap = lg->bufcap ? lg->bufcap : 512;
        while (ncap < need) ncap *= 2;
        bas_core_priv *pr = core->priv;
        void *grown = lg->buf ? pr->reallocproc(pr->opaque, lg->buf, ncap, "bas_logg_format")
                              : pr->allocproc(pr->opaque, ncap, "bas_logg_format");
        // On failure buf and bufcap are left as they were, so the record still describes the old
        // buffer.
        if (!grown) return false;
        lg->buf = static_cast<char *>(grown);
        lg->bufcap = ncap;
        return true;
    }
    void put(const char *s, size_t n) {
        if (!reserve(n)) return;
        std::memcpy(lg->buf + lg->buflen, s, n);
        lg->buflen += n;
        lg->buf[lg->buflen] = 0;
    }
    void fill(char c, size_t n) {
        if (!reserve(n)) return;
        std::memset(lg->buf + lg->buflen, c, n);
        lg->buflen += n;
        lg->buf[lg->buflen] = 0;
    }
};

// ---------------------------------------------------------------------------
// The log file

bool open_file(bas_core *core, bas_logg *lg, bool raise) {
    // Repeated calls are cheap and keep the open stream. Otherwise filename must be set, since it
    // is compared without a null test.
    if (lg->fp) return true;
    const char *name = lg->filename;
    if (std::strcmp(name, "stdout") == 0) {
        lg->fp = stdout;
    } else if (std::strcmp(name, "stderr") == 0) {
        lg->fp = stderr;
    } else {
        // the name may lie in a directory others write to (the default
        // is in /tmp): a planted link is not followed, a planted FIFO does
        // not block, and only our own private regular file is written
        int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        FILE *fp = nullptr;
        if (fd >= 0) {
            // The checks go through the descriptor and not the name, so what is tested is the very
            // file that will be written, even if the name is changed meanwhile. O_NONBLOCK was
            // wanted only for the open and is cleared once the file is accepted. The flags are
            // read earlier in the same condition, so fl is valid by then.
            struct stat st;
            int fl = -1;
            if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (fl = fcntl(fd, F_GETFL)) < 0 ||
                fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
                close(fd);
            } else {
                // On success the stream owns the descriptor and fclose will close it. On failure
                // it is still ours and has to be closed here.
                fp = fdopen(fd, "ab");
                if (!fp)
                    close(fd);
                else
                    setvbuf(fp, nullptr, _IOFBF, LOGG_FILE_BUFFER);
            }
        }
        if (!fp) {
            // A failed open switches logging off, and does so before raising, so that reporting
            // the error cannot try to log to the file that did not open.
            lg->enabled = 0;
            if (raise) zep_bas_raise(core, BAS_E_OPEN_FILE_WRITE, "log ", name);
            return false;
        }
        lg->fp = fp;
    }
    lg->unflushed = 0;
    zep_bas_set_aux_diskfile(lg->outfile, lg->fp, BAS_FILE_APPEND);
    return true;
}

// The standard streams belong to the program, so they are flushed but not closed. In both cases fp
// and the core's file object let go of the stream, and a later open_file starts afresh.
void close_file(bas_logg *lg) {
    if (!lg->fp) return;
    if (lg->fp != stdout && lg->fp != stderr)
        std::fclose(lg->fp);
    else
        std::fflush(lg->fp);
    lg->fp = nullptr;
    zep_bas_set_aux_diskfile(lg->outfile, nullptr, BAS_FILE_APPEND);
}

bool real_file_open(const bas_logg *lg) { return lg->fp && lg->fp != stdout && lg->fp != stderr; }

// Writes out what the file holds in its buffer.
void flush_file(bas_logg *lg) {
    if (!lg->fp) return;
    std::fflush(lg->fp);
    lg->unflushed = 0;
}

// Formats one log text with the core's engine into the record's buffer,
// which grows without raising; what cannot be had is cut.
void format_line(bas_core *core, bas_logg *lg, const char *fmt, va_list args) {
    sink out{core, lg};
    // Asks for a modest start: on an empty record this gives 512 bytes. If even that fails, the
    // text is dropped and buflen stays at the 0 set by write_text.
    if (!out.reserve(256)) return;
    va_list ap;
    // A va_list is used up by one pass, and a long text needs two, so each pass works on its own
    // copy of args.
    va_copy(ap, args);
    int n = zep_bas_vsnprintf(core, lg->buf, lg->bufcap, fmt, ap);
    va_end(ap);
    // A result at or above bufcap means the text was cut, so the buffer is enlarged and the text
    // formatted again. With bufcap 512 and a result of 700, reserve(701) doubles the buffer to
    // 1024. If growing fails, the first, cut text is kept and its length capped to 511 below.
    if (n > 0 && static_cast<size_t>(n) >= lg->bufcap && out.reserve(static_cast<size_t>(n) + 1)) {
        va_copy(ap, args);
        n = zep_bas_vsnprintf(core, lg->buf, lg->bufcap, fmt, ap);
        va_end(ap);
    }
    lg->buflen = n <= 0 ? 0 : std::min(static_cast<size_t>(n), lg->bufcap - 1);
}

// Writes one formatted text; nothing written here can log again.
void write_text(bas_core *core, bas_logg *lg, const char *fmt, va_list args) {
    // Formatting could need memory, so after an out-of-memory error a fixed string goes out
    // instead. The record's buffer is not touched.
    if (core->priv->errnum == BAS_E_NOMEM) {
        std::fputs("\tLogging disabled because of out-of-memory situation\n", lg->fp ? lg->fp : stderr);
        return;
    }
    // In flush mode the file is opened just for this text. If that fails, open_file has already
    // set enabled to 0, and the return comes before the guard that would set it to 1 again.
    if (lg->flush && !open_file(core, lg, false)) return;
    // Restores logging on every way out, including an exception from the formatter. It sets 1 and
    // not the earlier value, so callers either test first that logging is on or assign enabled
    // themselves afterwards, as zep_bas_set_logg_options does.
    bas_scope_exit guard{[lg] { lg->enabled = 1; }};
    lg->enabled = 0;
    lg->buflen = 0;
    if (lg->buf) lg->buf[0] = 0;
    format_line(core, lg, fmt, args);
    // a failing log write (full disk) is no error of the call being logged
    if (lg->fp && lg->buflen) std::fwrite(lg->buf, 1, lg->buflen, lg->fp);
    // Closing writes the text out and makes fp null, so the next text opens the file again.
    // Standard streams are not closed and take the last branch.
    if (lg->flush && real_file_open(lg)) {
        close_file(lg);
    } else if (real_file_open(lg) && lg->classlevels[lg->sri][bas_lc_api] > 0) {
        // Only a real file with the api class on collects texts into blocks. The message tests
        // below look at the format string and not at the finished text, so rewording those formats
        // elsewhere would delay the messages in the file.
        lg->unflushed += lg->buflen;
        // a warning or error message is read at once by clients that watch
        // their log (zep_extract, tests)
        const bool message = std::strncmp(fmt, "[Warning message", 16) == 0 || std::strncmp(fmt, "[Reason", 7) == 0 ||
                             std::strncmp(fmt, "[Nested exception", 17) == 0;
        if (message || (lg->unflushed >= LOGG_FLUSH_BYTES && lg->buflen && lg->buf[lg->buflen - 1] == '\n')) {
            std::fflush(lg->fp);
            lg->unflushed = 0;
        }
    } else if (lg->fp) {
        // standard output and error stay in step with the program's own
        // output, and without the call log a text is rare and may be read
        // at once (zep_extract reads its warnings from the log)
        std::fflush(lg->fp);
    }
}

void write_fmt(bas_core *core, bas_logg *lg, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_text(core, lg, fmt, ap);
    va_end(ap);
}

inline bool logging_on(const bas_core *core) { return core && core->logg && core->logg->enabled; }

void banner_line(bas_core *core, bas_logg *lg, const char *text) {
    // Pads with spaces so that the closing bracket lands in column 80: a text of 30 characters
    // gets 49 spaces. A text of 79 or more gets one space and a longer line.
    int len = static_cast<int>(std::strlen(text));
    int pad = len < 79 ? 79 - len : 1;
    // The text is passed as an argument, not as the format, because some banner lines contain
    // percent signs.
    write_fmt(core, lg, "%s%*s]\n", text, pad, "");
}

void write_banner(bas_core *core, bas_logg *lg) {
    write_fmt(core, lg, "%s", SEPARATOR);
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    char binding[80] = "";
    // The sizes fit exactly: 54 characters of the name, 9 of " binding " and the terminating zero
    // make 64.
    if (core->binding) cut_fmt(core, binding, 64, "%.54s binding ", core->binding);
    char line[512];
    // prodname is printed without a null test, so the caller must check it first.
    cut_fmt(core, line, sizeof line, "[ %s %s  %son %s (%s) %04d-%02d-%02d %02d:%02d:%02d", core->prodname,
            core->version ? core->version : "", binding, PLATFORM, "le", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
            t.tm_hour, t.tm_min, t.tm_sec);
    banner_line(core, lg, line);
    // k is the write position in line. Each class is appended there, and cut_fmt's capped result
    // keeps k inside the buffer even when the list is cut.
    size_t k = cut_fmt(core, line, sizeof line, "[ Classes:");
    for (int c = 0; c < bas_lc_numclasses; ++c) {
        int level = lg->classlevels[lg->sri][c];
        const char *name = zep_bas_get_keyword(c, pdf_protoclass_keylist);
        // Classes at level 0 are left out, and so are codes that have no keyword.
        if (!level || !name || k >= sizeof line) continue;
        k += cut_fmt(core, line + k, sizeof line - k, " %s=%d", name, level);
    }
    banner_line(core, lg, line);
    if (lg->defaultclasses) {
        banner_line(core, lg, "[ Enter in vi to compile it:");
        banner_line(core, lg, "[ %s/)$/);/g   and   %s/\"(NULL)\"/NULL/g   and   %s/\\[[^]]*\\]//g");
        banner_line(core, lg, "[ Program should run on a little-endian platform");
    }
    write_fmt(core, lg, "%s", SEPARATOR);
}

void update_defaultclasses(bas_logg *lg) {
    const uint8_t *lv = lg->classlevels[lg->sri];
    int sum = 0;
    for (int c = 0; c < bas_lc_numclasses; ++c) sum += lv[c];
    // A sum of 2 with both classes above 0 can only mean 1 and 1, with the other classes at 0.
    lg->defaultclasses = sum == 2 && lv[bas_lc_api] && lv[bas_lc_warning];
}

bas_logg *create_logg(bas_core *core) {
    auto *lg = static_cast<bas_logg *>(zep_bas_calloc_impl(core, sizeof(bas_logg), "bas_new_logg"));
    // Until release, an exception such as a failed name copy frees the half-built record.
    // core->logg is set only at the end, so the core never points to an unfinished one.
    bas_scope_exit drop{[&] {
        zep_bas_fclose(lg->outfile);
        zep_bas_free(core, lg);
    }};
    {
        lg->outfile = zep_bas_alloc_aux_diskfile(core);
        char var[64], prod[40];
        product_name(core, prod, 32, true);
        cut_fmt(core, var, sizeof var, "%sLOGFILE", prod);
        const char *env = std::getenv(var);
        // An empty variable counts as not set.
        if (env && *env) {
            lg->filename = zep_bas_strdup(core, env, "bas_new_logg");
            lg->fromenv = 1;
        }
    }
    drop.release();
    // The remaining fields rely on the zeroed allocation: logging off, row 0, no buffer, string
    // format 0. The caller switches logging on once a file name is settled.
    lg->header = 1;
    lg->classlevels[0][bas_lc_api] = 1;
    lg->classlevels[0][bas_lc_warning] = 1;
    lg->defaultclasses = 1;
    core->logg = lg;
    return lg;
}

// False means the option was not given, so callers keep their present setting or their initial
// value.
bool get_bool(bas_resopt *ro, const char *name, int *v) { return zep_bas_get_optvalues(name, ro, v, sizeof *v, nullptr) > 0; }

// A copy of name with "_pid..", "_tid.." and "_oid.." put before the
// extension.
char *decorate_name(bas_core *core, const char *name, bool pid, bool tid, bool oid) {
    size_t len = std::strlen(name);
    const char *slash = std::strrchr(name, '/');
    const char *dot = std::strrchr(name, '.');
    // A dot counts as the start of an extension only after the last slash. In "/tmp/a.b/log" the
    // stem is therefore the whole name and the additions go at the end.
    size_t stem = dot && (!slash || dot > slash) ? static_cast<size_t>(dot - name) : len;
    char extra[96] = "";
    size_t k = 0;
    if (pid) k += cut_fmt(core, extra + k, sizeof extra - k, "_pid%s", zep_bas_mt_getpid(core));
    if (tid) k += cut_fmt(core, extra + k, sizeof extra - k, "_tid%s", zep_bas_mt_gettid(core));
    if (oid)
        k += cut_fmt(core, extra + k, sizeof extra - k, "_oid%08lX",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(core)));
    // Room for the name, the additions and the terminating zero. For "out.log" and "_pid42" that
    // is 7 + 6 + 1 = 14 bytes, filled by copies of 3, 6 and 5 bytes, the last one being ".log"
    // with its zero.
    char *out = static_cast<char *>(zep_bas_malloc_impl(core, len + k + 1, "bas_set_logg_options"));
    std::memcpy(out, name, stem);
    std::memcpy(out + stem, extra, k);
    std::memcpy(out + stem + k, name + stem, len - stem + 1);
    return out;
}

void apply_classes(bas_core *core, bas_logg *lg, bas_resopt *ro) {
    void *vals;
    int n = zep_bas_get_optvalues("classes", ro, nullptr, 0, &vals);
    if (n == 0) return;
    auto **items = static_cast<char **>(vals);
    uint8_t *lv = lg->classlevels[lg->sri];
    int levels[66 / 2 + 1];
    int codes[66 / 2 + 1];
    int pairs = n / 2;
    // Every pair is checked before any level is stored, so a bad class name or number raises with
    // the row unchanged.
    for (int i = 0; i < pairs; ++i) {
        const char *key = items[2 * i];
        const char *val = items[2 * i + 1];
        int code = zep_bas_get_keycode_ci(key, pdf_protoclass_keylist);
        if (code == BAS_KEY_NOTFOUND) zep_bas_raise(core, BAS_E_OPT_BAD_KEYWORD, "classes", key);
        // Accepts digits only, and at least one. Adding digits stops once the value is over 20, so
        // a long number cannot overflow: "99999" stops at 99 and is then stored as 20.
        bool ok = *val != 0;
        unsigned long level = 0;
        for (const char *d = val; *d && ok; ++d) {
            if (*d < '0' || *d > '9')
                ok = false;
            else if (level <= 20)
                level = level * 10 + static_cast<unsigned long>(*d - '0');
        }
        if (!ok) zep_bas_raise(core, BAS_E_OPT_BAD_INTEGER, key, val);
        codes[i] = code;
        levels[i] = level > 20 ? 20 : static_cast<int>(level);
    }
    // "other" goes first wherever it stands in the list, because it overwrites the whole row. So
    // "font 3 other 1" still gives font level 3 and the rest level 1.
    for (int i = 0; i < pairs; ++i)
        if (codes[i] == bas_lc_other) std::memset(lv, levels[i], bas_lc_numclasses);
    // If a class is named twice, the later pair wins.
    for (int i = 0; i < pairs; ++i) lv[codes[i]] = static_cast<uint8_t>(levels[i]);
    update_defaultclasses(lg);
}

}  // namespace

// ---------------------------------------------------------------------------

void zep_bas_set_logg_options(bas_core *core, const char *optlist) {
    bas_logg *lg = core->logg ? core->logg : create_logg(core);
    bool was_on = lg->enabled != 0;
    // Logging ends up on unless "disable" is given as true, so a call that only changes a class
    // level, or has an empty list, also switches it on.
    bool on = true;
    bool remove = false;
    // Owned here until it is handed to the record; the guard frees it if an exception or an early
    // return comes first.
    char *newname = nullptr;
    bas_scope_exit guard{[&] { zep_bas_free(core, newname); }};

    if (optlist && *optlist) {
        bas_resopt *ro = zep_bas_parse_optionlist(core, optlist, bas_logg_options, 1);
        int v;
        if (get_bool(ro, "flush", &v)) {
            // Entering flush mode closes a file held open, since from now on each text opens it
            // for itself.
            lg->flush = v;
            if (v && real_file_open(lg)) close_file(lg);
        }
        // Save and restore come before the classes are applied, so levels given in the same list
        // go to the row that is then in force. "save" with new classes leaves the old levels in
        // the row below, ready for "restore".
        if (get_bool(ro, "save", &v) && v) {
            if (lg->sri == LOGG_STATES - 1) zep_bas_raise(core, BAS_E_SAVE_RESTORE);
            std::memcpy(lg->classlevels[lg->sri + 1], lg->classlevels[lg->sri], bas_lc_numclasses);
            ++lg->sri;
        }
        if (get_bool(ro, "restore", &v) && v) {
            if (lg->sri == 0) zep_bas_raise(core, BAS_E_SAVE_RESTORE);
            --lg->sri;
            // The flag describes the row just left and must be worked out again. "save" does not
            // need this, because the copied row has the same levels.
            update_defaultclasses(lg);
        }
        if (get_bool(ro, "header", &v)) lg->header = v;
        if (get_bool(ro, "remove", &v)) remove = v;
        if (get_bool(ro, "removeonsuccess", &v)) lg->removeonsuccess = v;
        if (get_bool(ro, "roundfloat", &v)) core->roundfloat = v;
        if (!lg->fromenv) {
            char *given = zep_bas_get_opt_filename("filename", ro, 0);
            if (given) {
                int pid = 0, tid = 0, oid = 0;
                // The names of the standard streams are matched literally, so adding an id would
                // turn them into ordinary file names.
                if (!is_stdstream(given)) {
                    get_bool(ro, "includepid", &pid);
                    get_bool(ro, "includetid", &tid);
                    get_bool(ro, "includeoid", &oid);
                }
                if (pid || tid || oid) {
                    // Takes over the plain name, which is freed once the decorated copy exists, or
                    // if making that copy raises.
                    bas_mem<char> gg{core, given};
                    newname = decorate_name(core, given, pid, tid, oid);
                } else {
                    newname = given;
                }
            }
        }
        if (zep_bas_get_optvalues("stringformat", ro, &v, sizeof v, nullptr)) lg->stringformat = v;
        if (zep_bas_get_optvalues("stringlimit", ro, &v, sizeof v, nullptr)) lg->stringlimit = static_cast<uint64_t>(v);
        apply_classes(core, lg, ro);
        if (get_bool(ro, "disable", &v) && v) on = false;
        zep_bas_cleanup_optionlist(core, ro);
    }

    // Reached when neither the options nor the environment nor an earlier call gave a name.
    // Switching off a log that never had one ends here without creating a file; otherwise the
    // default name is used.
    if (!newname && !lg->filename) {
        if (!on) {
            lg->enabled = 0;
            return;
        }
        char def[128];
        default_name(core, def, sizeof def);
        newname = zep_bas_strdup(core, def, "bas_set_logg_options");
    }

    // The closing separator has to be written before enabled gets its final value, because
    // write_text leaves enabled at 1. Both branches below then assign it.
    if (was_on && lg->header && !on) write_fmt(core, lg, "\n%s", SEPARATOR);
    if (!on) flush_file(lg);

    // Giving the current name again does not count as a change: the file stays open and no second
    // banner is written.
    if (newname && (!lg->filename || std::strcmp(newname, lg->filename) != 0)) {
        if (real_file_open(lg)) {
            // The old file gets the time of the switch as its last line, provided logging was on.
            if (was_on) {
                std::time_t now = std::time(nullptr);
                std::tm t;
                localtime_r(&now, &t);
                write_fmt(core, lg, "[%04d-%02d-%02d %02d:%02d:%02d]\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                          t.tm_hour, t.tm_min, t.tm_sec);
            }
            close_file(lg);
        } else {
            close_file(lg);
        }
        // Must come before the open, which appends to an existing file. It applies only when the
        // name changes, so repeating the same options does not delete a running log.
        if (remove && !is_stdstream(newname)) unlink(newname);
        zep_bas_free(core, lg->filename);
        // The record owns the name from here. Clearing newname keeps the guard from freeing it.
        lg->filename = newname;
        newname = nullptr;
        // Logging is off during the open, so an error raised there is not logged and leaves
        // logging off. In flush mode nothing is opened here, and the first text, normally the
        // banner, does it.
        lg->enabled = 0;
        if (!lg->flush && on) open_file(core, lg, true);
        lg->enabled = on;
        if (on && lg->header && core->prodname) write_banner(core, lg);
    } else {
        lg->enabled = on;
        // The same name with no open stream, for instance after flush mode was switched off or
        // after an earlier open failed: the file is opened again without a banner.
        if (on && !lg->flush && !lg->fp) {
            lg->enabled = 0;
            open_file(core, lg, true);
            lg->enabled = 1;
        }
    }
}

void zep_bas_logg(bas_core *core, const char *fmt, ...) {
    // Tests only the main switch. Callers that depend on a class level use zep_bas_logg_cond or
    // ask for the level first.
    if (!logging_on(core)) return;
    va_list ap;
    va_start(ap, fmt);
    write_text(core, core->logg, fmt, ap);
    va_end(ap);
}

void zep_bas_logg_cond(bas_core *core, int level, int lclass, const char *fmt, ...) {
    if (!zep_bas_logg_is_enabled(core, level, lclass)) return;
    va_list ap;
    va_start(ap, fmt);
    write_text(core, core->logg, fmt, ap);
    va_end(ap);
}

void zep_bas_logg_va(bas_core *core, const char *fmt, va_list args) {
    if (!logging_on(core)) return;
    write_text(core, core->logg, fmt, args);
}

void zep_bas_logg_output(bas_core *core, const char *fmt, va_list args) { zep_bas_logg_va(core, fmt, args); }

bool zep_bas_logg_is_enabled(bas_core *core, int level, int lclass) {
    if (!logging_on(core) || lclass < 0 || lclass >= bas_lc_numclasses) return false;
    bas_logg *lg = core->logg;
    // A higher configured level includes the lower ones: with the class at 3, requests for 1, 2
    // and 3 pass and 4 does not.
    return lg->classlevels[lg->sri][lclass] >= level;
}

bool zep_bas_logg_active(const bas_core *core) { return logging_on(core); }

int zep_bas_logg_getlevel(bas_core *core, int lclass) {
    // Off, no record and an unknown class all read as level 0, so callers need no separate test
    // that logging is on.
    if (!logging_on(core) || lclass < 0 || lclass >= bas_lc_numclasses) return 0;
    return core->logg->classlevels[core->logg->sri][lclass];
}

void zep_bas_logg_enable(bas_core *core, int value) {
    // Without a file name logging cannot be switched on, because open_file needs one.
    if (core && core->logg && core->logg->filename) core->logg->enabled = value != 0;
}

// -1 tells "logging is off" apart from the two settings 0 and 1.
int zep_bas_logg_getflush(bas_core *core) { return logging_on(core) ? core->logg->flush : -1; }

// Called when an error is reported: the log is kept, and it is on disk
// before the client's handler runs (which may never come back).
void zep_bas_disable_logg_remonsucc(bas_core *core) {
    if (!core || !core->logg) return;
    core->logg->removeonsuccess = 0;
    flush_file(core->logg);
}

void zep_bas_delete_logg(bas_core *core) {
    if (!core || !core->logg) return;
    bas_logg *lg = core->logg;
    // Logging goes off first, so that nothing called during the teardown writes to the record. The
    // file is closed before it is unlinked, and core->logg is cleared before the record itself is
    // freed.
    lg->enabled = 0;
    close_file(lg);
    zep_bas_fclose(lg->outfile);
    if (lg->removeonsuccess && lg->filename && !is_stdstream(lg->filename)) unlink(lg->filename);
    zep_bas_free(core, lg->filename);
    // The buffer came straight from the core's allocator procedures, so it goes back through the
    // matching one and not through zep_bas_free.
    if (lg->buf) core->priv->freeproc(core->priv->opaque, lg->buf);
    core->logg = nullptr;
    zep_bas_free(core, lg);
}

const char *zep_bas_print_loggstring(bas_core *core, const char *text, int n, bas_strprinter printer) {
    // With no record there are no settings to read, so limit 0 and format 1, the code of
    // "readable0", are passed.
    if (!core || !core->logg) return printer(core, text, n, 0, 1);
    return printer(core, text, n, core->logg->stringlimit, core->logg->stringformat);
}

void zep_bas_logg_timestamp(bas_core *core) {
    if (!logging_on(core)) return;
    std::time_t now = std::time(nullptr);
    std::tm t;
    localtime_r(&now, &t);
    write_fmt(core, core->logg, "[%02d:%02d:%02d] ", t.tm_hour, t.tm_min, t.tm_sec);
}

namespace {

// The environment variable "<PRODUCT>LOGGING", once per core.
void check_env(bas_core *core) {
    if (core->logg_env_checked) return;
    // Set before the options are applied, so a variable with a syntax error is reported once and
    // not again on each later API call.
    core->logg_env_checked = 1;
    char prod[64], var[80];
    product_name(core, prod, 54, true);
    cut_fmt(core, var, sizeof var, "%sLOGGING", prod);
    const char *value = std::getenv(var);
    // A variable that is set but empty passes this test, and the empty option list then switches
    // logging on with its defaults.
    if (!value) return;
    // A true result means that an exception was caught. It is raised again with the variable's
    // name, so the user can see that the bad options came from the environment.
    if (zep_bas_try(core, [&] { zep_bas_set_logg_options(core, value); })) {
        zep_bas_raise(core, BAS_E_LOGGING_ENV_SYNTAX, var, zep_bas_get_errmsg(core));
    }
}

void enter_logg(bas_core *core, const char *name, const char *fmt, va_list args, bool internal) {
    // Must precede the level query, since the variable may be what creates the log and sets the
    // api level.
    check_env(core);
    int level = zep_bas_logg_getlevel(core, bas_lc_api);
    // Internal calls are logged from level 2 only and are wrapped in a C comment, which sets them
    // apart from the client's own calls.
    if (level >= (internal ? 2 : 1)) {
        bas_logg *lg = core->logg;
        if (internal) write_fmt(core, lg, "/* ");
        if (level >= 2) {
            // A leading newline is written ahead of the timestamp, so that the time stands on the
            // same line as the name.
            if (*name == '\n') {
                write_fmt(core, lg, "\n");
                ++name;
            }
            zep_bas_logg_timestamp(core);
        }
        write_fmt(core, lg, "%s", name);
        write_text(core, lg, fmt, args);
        // a format may close the comment itself
        if (internal && !(lg->buflen >= 3 && std::strcmp(lg->buf + lg->buflen - 3, "*/\n") == 0))
            write_fmt(core, lg, " */\n");
    }
    // Runs whether or not anything was logged, since the entry has to be recorded in either case.
    zep_bas_intr_tl_enter_function(&core->intr_tl);
}

}  // namespace

bool zep_bas_enter_api_quiet(bas_core *core) {
    // False means nothing has been done and the caller must take the full entry path. That is so
    // for a core's first call, whose environment is still unread, and whenever API calls are
    // logged. True means the entry is complete.
    if (!core->logg_env_checked || zep_bas_logg_getlevel(core, bas_lc_api) >= 1) return false;
    zep_bas_intr_tl_enter_function(&core->intr_tl);
    return true;
}

void zep_bas_enter_api_logg(bas_core *core, const char *name, const char *fmt, va_list args) {
    enter_logg(core, name, fmt, args, false);
}

void zep_bas_enter_api_internal_logg(bas_core *core, const char *name, const char *fmt, va_list args) {
    enter_logg(core, name, fmt, args, true);
}

void zep_bas_logg_exit_api(bas_core *core, const char *fmt, va_list args) {
    if (zep_bas_logg_getlevel(core, bas_lc_api) > 0) write_text(core, core->logg, fmt, args);
    // a failed call is on disk before the caller sees it
    if (core->priv->errnum && core->logg) flush_file(core->logg);
}

// ---------------------------------------------------------------------------
// Dumps

void zep_bas_logg_hexdump(bas_core *core, const char *label, const char *prefix, const void *data,
                          size_t length) {
    if (!logging_on(core)) return;
    bas_logg *lg = core->logg;
    const auto *b = static_cast<const unsigned char *>(data);
    // Bytes from 160 up count as printable and are written unchanged, as single bytes.
    auto printable = [](unsigned char c) { return (c >= 32 && c <= 126) || c >= 160; };
    if (length == 1) {
        write_fmt(core, lg, "%s%s: %02X '%c'\n", prefix, label, b[0], printable(b[0]) ? b[0] : '.');
        return;
    }
    write_fmt(core, lg, "%s%s [%d]:\n", prefix, label, static_cast<int>(length));
    // Sixteen bytes a row, with missing ones filled by three blanks so that the text column lines
    // up. For 20 bytes the second row has 4 values and 12 blank groups. A row needs 48 + 1 + 16
    // characters, well inside line. Length 0 writes the heading only.
    for (size_t row = 0; row < length; row += 16) {
        char line[128];
        size_t k = 0;
        for (size_t i = 0; i < 16; ++i) {
            if (row + i < length)
                k += cut_fmt(core, line + k, sizeof line - k, "%02X ", b[row + i]);
            else
                k += cut_fmt(core, line + k, sizeof line - k, "   ");
        }
        line[k++] = ' ';
        for (size_t i = 0; i < 16 && row + i < length; ++i) line[k++] = printable(b[row + i]) ? static_cast<char>(b[row + i]) : '.';
        line[k] = 0;
        write_fmt(core, lg, "%s%s\n", prefix, line);
    }
}

void zep_bas_logg_bitarr(bas_core *core, const char *label, const char *prefix, const void *bytes,
                         size_t length) {
    if (!logging_on(core)) return;
    bas_logg *lg = core->logg;
    const auto *b = static_cast<const unsigned char *>(bytes);
    write_fmt(core, lg, "%s%s:", prefix, label);
    // Up to 4 bytes fit on the label's line. Longer data starts on a new one, so that the rows
    // line up.
    if (length > 4) write_fmt(core, lg, "\n%s", prefix);
    if (length == 0) {
        write_fmt(core, lg, "\n");
        return;
    }
    size_t i = length;  // bytes still to write, highest first
    // The short row comes first, so later rows are full. With 6 bytes the first row holds b[5] and
    // b[4], the second b[3] down to b[0].
    size_t count = length % 4 ? length % 4 : 4;
    while (i > 0) {
        size_t missing = 4 - count;
        char line[128];
        size_t k = 0;
        // A byte takes 9 columns, 8 bits and a bar, so skipping 9 for each missing byte keeps the
        // low bytes under each other.
        std::memset(line, ' ', 9 * missing);
        k += 9 * missing;
        line[k++] = '|';
        for (size_t j = 0; j < count; ++j) {
            unsigned char c = b[i - 1 - j];
            for (int bit = 7; bit >= 0; --bit) line[k++] = (c >> bit) & 1 ? '1' : '0';
            line[k++] = '|';
        }
        k += cut_fmt(core, line + k, sizeof line - k, "  x");
        // Missing bytes become zeros, so each row shows eight hex digits: with two bytes it reads
        // x0000 and then their four digits.
        for (size_t j = 0; j < missing; ++j) k += cut_fmt(core, line + k, sizeof line - k, "00");
        for (size_t j = 0; j < count; ++j)
            k += cut_fmt(core, line + k, sizeof line - k, "%02X", b[i - 1 - j]);
        line[k] = 0;
        i -= count;
        // The prefix of the next row is written along with the current one. On the last row the
        // format has no place for it and the extra argument is ignored.
        write_fmt(core, lg, i > 0 ? "%s\n%s" : "%s\n", line, prefix);
        count = 4;
    }
}

void zep_bas_logg_unichar(bas_core *core, int cp, int align, int newline) {
    if (!logging_on(core)) return;
    bas_logg *lg = core->logg;
    write_fmt(core, lg, cp >= 0x10000 ? "U+%05X" : "U+%04X", cp);
    // Shows the character itself only for the printable part of Latin-1, leaving out 0 to 31 and
    // 127 to 159. Two UTF-8 bytes are enough for this range: 0xE9 becomes C3 A9.
    if (cp >= 32 && cp <= 255 && !(cp >= 127 && cp <= 159)) {
        char utf8[3];
        size_t n;
        if (cp < 0x80) {
            utf8[0] = static_cast<char>(cp);
            n = 1;
        } else {
            utf8[0] = static_cast<char>(0xC0 | (cp >> 6));
            utf8[1] = static_cast<char>(0x80 | (cp & 0x3F));
            n = 2;
        }
        utf8[n] = 0;
        write_fmt(core, lg, " [%s]", utf8);
    } else if (align) {
        // Four blanks, the width that " [x]" takes up, keep following columns in line.
        write_fmt(core, lg, "    ");
    }
    if (newline) write_fmt(core, lg, "\n");
}

void zep_bas_logg_ustr(bas_core *core, const char *label, const bas_us *ustring) {
    if (!logging_on(core)) return;
    // A null string is shown like an empty one, as a pair of quotes.
    const size_t units = ustring ? zep_bas_us_length(ustring) : 0;
    const char *text = ustring ? reinterpret_cast<const char *>(zep_bas_detail::us_data(ustring)) : "";
    char *u8 = units ? zep_bas_detail::utf16_to_utf8_tmp(core, text, units * 2) : nullptr;
    // an unpaired surrogate has no UTF-8 form: the readable rendering instead
    const int bytes = static_cast<int>(std::min<size_t>(units * 2, INT32_MAX));
    const char *shown = u8      ? u8
                        : units ? zep_bas_strprint(core, text, bytes, 0, BAS_STRFORM_READABLE)
                                : "";
    write_fmt(core, core->logg, "%s\"%s\"\n", label ? label : "", shown);
    // Both conversions return temporary memory, but for an empty string shown is a literal, which
    // must not be freed.
    if (units) zep_bas_free_tmp(core, const_cast<char *>(shown));
}

void zep_bas_logg_unitext(bas_core *core, const void *text, size_t length, int flags, int newline) {
    if (!logging_on(core)) return;
    bas_logg *lg = core->logg;
    write_fmt(core, lg, "\"");
    static const char letters[] = {0, 0, 0, 0, 0, 0, 0, 'a', 'b', 't', 'n', 'v', 'f', 'r'};
    const auto *bytes = static_cast<const unsigned char *>(text);
    // length and i count units, not bytes. Bit 0 of flags selects 8-bit text. The 16-bit units are
    // copied out because the text need not be aligned.
    auto unit = [&](size_t i) -> unsigned {
        if (flags & 1) return bytes[i];
        uint16_t w;
        std::memcpy(&w, bytes + 2 * i, 2);
        return w;
    };
    for (size_t i = 0; i < length; ++i) {
        unsigned u = unit(i);
        if (lg->stringformat == BAS_STRFORM_UTF8) {
            if (flags & 1) {  // 8-bit text as it is
                write_fmt(core, lg, "%c", static_cast<int>(u));
                continue;
            }
            unsigned cp = u;
            // The neighbour is read only if it lies within length. A valid pair is joined and ++i
            // consumes its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF)
                cp = 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
            else if (u >= 0xD800 && u <= 0xDFFF)
                cp = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
            char utf8[5];
            size_t n = 0;
            if (cp < 0x80) {
                utf8[n++] = static_cast<char>(cp);
            } else if (cp < 0x800) {
                utf8[n++] = static_cast<char>(0xC0 | (cp >> 6));
                utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else if (cp < 0x10000) {
                utf8[n++] = static_cast<char>(0xE0 | (cp >> 12));
                utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
            } else {
                utf8[n++] = static_cast<char>(0xF0 | (cp >> 18));
                utf8[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                utf8[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                utf8[n++] = static_cast<char>(0x80 | (cp & 0x3F));
            }
            utf8[n] = 0;
            // A zero character would end the string for %s at once, so it is written with %c.
            if (cp == 0)
                write_fmt(core, lg, "%c", 0);
            else
                write_fmt(core, lg, "%s", utf8);
        } else if (u > 254) {
            write_fmt(core, lg, "\\u%04X", u);
        } else if (u < sizeof letters && letters[u]) {
            // The short escapes are tried before the general \x form, which would otherwise catch
            // the same control codes: 10 comes out as \n, while 1, which has no letter, becomes
            // \x01.
            write_fmt(core, lg, "\\%c", letters[u]);
        } else if (u == 27) {
            write_fmt(core, lg, "\\e");
        } else if (u < 32 || (u >= 127 && u <= 159)) {
            write_fmt(core, lg, "\\x%02X", u);
        } else if (u < 0x80) {
            write_fmt(core, lg, "%c", static_cast<int>(u));
        } else {
            // What is left here lies from 160 to 254 and takes exactly two UTF-8 bytes.
            char utf8[3] = {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F)), 0};
            write_fmt(core, lg, "%s", utf8);
        }
    }
    write_fmt(core, lg, newline ? "\"\n" : "\"");
}
