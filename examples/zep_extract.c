/* zep_extract: the text of a PDF document, as plain text or as JSON lines of
 * character records, through nothing but include/zep.h.
 *
 *     zep_extract [options] FILE [OUT]
 *
 * Output is UTF-8 whatever the locale; setlocale is never called, so the
 * few numbers stdio formats are in the C locale. See --help and
 * docs/zep_extract.md. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "json_writer.h"
#include "zep.h"

#define PROG "zep_extract"
#define EXIT_DONE 0
#define EXIT_NOT_OPENED 1
#define EXIT_USAGE 2
#define EXIT_PAGES_FAILED 3
#define ERR_NOMEM 1000
#define ERR_NOMEM_UTF 1502
/* the option-list errors: a bad --doc-options or --page-options */
#define ERR_OPTION_FIRST 1400
#define ERR_OPTION_LAST 1499
#define PASSWORD_MAX 65536
#define PAGE_MAX 2147483647
#define COLOR_CACHE_MAX 65536
#define FONT_SEEN_MAX 65536
/* the memory file that holds standard input */
#define STDIN_FILE "-"
#define WARN_SHOWN_MAX 256

static const char usage_text[] =
    "usage: " PROG " [options] FILE [OUT]\n"
    "Writes the text of the PDF document FILE (\"-\": standard input) to OUT\n"
    "(standard output when OUT is absent or \"-\"); OUT is created once the\n"
    "document has opened, and refused when it is FILE itself.\n"
    "\n"
    "  -f N                 first page (past the last page: a usage error)\n"
    "  -l N                 last page\n"
    "  -p LIST              pages, e.g. 1-3,7,10- (with -f/-l: the pages in both;\n"
    "                       a list that selects no page is a usage error)\n"
    "  -g GRANULARITY       page (default: reading order, lines and paragraphs),\n"
    "                       zone, line, word (one chunk a line each), or glyph\n"
    "                       (content order)\n"
    "  -raw                 the same as -g glyph\n"
    "  -nopgbrk             no form feed after each page of plain text\n"
    "  -enc UTF-8           the only output encoding\n"
    "  --format FORMAT      text (default) or jsonl: a page line, a chunk line and\n"
    "                       one line per character record\n"
    "  --color              jsonl: colour space, pattern and components per record\n"
    "  --password PW        document password (visible in the process list);\n"
    "  -opw PW, -upw PW     the same\n"
    "  --password-file F    password from the first line of F (\"-\": stdin)\n"
    "  --doc-options LIST   further options of ZEP_open_document\n"
    "  --page-options LIST  further options of ZEP_open_page\n"
    "  --timeout S          time limit in seconds for the whole run\n"
    "  -q                   no messages and no progress\n"
    "  -h, --help           this text\n"
    "  -v, --version        the version\n"
    "\n"
    "Exit status: 0 done, 1 document not opened, 2 usage or output error,\n"
    "3 some pages failed.\n";

typedef struct {
    int first, last; /* inclusive; last PAGE_MAX for an open end */
} page_range;

typedef struct {
    const char *file;
    const char *out;
    int first, last;
    page_range *ranges;
    int nranges;
    const char *pagelist; /* -p as given, for messages */
    const char *granularity;
    int jsonl, color, quiet, nopgbrk;
    char *password; /* NULL without one */
    size_t password_size; /* bytes allocated for it, all cleared when freed */
    const char *docopts, *pageopts;
    long timeout;
    int stdin_used; /* by the password file */
    unsigned char *input; /* standard input's bytes when FILE is "-" */
    size_t input_size;
} options;

typedef struct {
    int valid;
    zep_color_info ci;
} color_entry;

/* The open document; replaced by a fresh one after an error reached the
 * client, since the handle then refuses further work. */
typedef struct {
    ZEP *p;
    int doc;
    int pages; /* the page count once asked for, else -1 */
    int hi;    /* the last page to extract */
    char *docoptlist;
    size_t docoptsize; /* bytes allocated for it (it holds the password) */
    long time_limit;   /* the handle's time limit in seconds, -1 without */
    char *pageoptlist;
    color_entry *colors;
    int ncolors;
    unsigned char *fonts_seen; /* fonts whose font line was written */
    int nfonts_seen;
} session;

/* One distinct warning of the run: where it came first and how often. */
typedef struct {
    unsigned long hash; /* of number and text */
    int num, page;
    long count;
    char *text;
} warning;

/* Plain-text joining state of one page at granularity glyph. */
typedef struct {
    int have;        /* a glyph was written on this page */
    double x, y;     /* origin of the previous glyph */
    double ex, ey;   /* its end on the baseline */
    double ux, uy;   /* its baseline direction */
    double fontsize;
    int last_space;  /* its last character is white space */
    int at_line_start;
} joiner;

typedef struct {
    FILE *out;
    const options *opt;
    joiner join; /* outside the frame that calls setjmp */
    int show_progress;
    int progress_shown;
    struct timespec progress_last;
    int status;
    char *cmap_path; /* option naming poppler-data's CMap folders, or NULL */
    FILE *log; /* the handle's warnings, read back after each page; NULL without */
    warning warns[WARN_SHOWN_MAX]; /* distinct warnings of the run */
    int nwarns;
    long warn_more; /* further distinct warnings, not kept */
    unsigned long errors[WARN_SHOWN_MAX]; /* errors reported (hashes), not shown again as warnings */
    int nerrors;
    struct timespec start; /* of the run, which --timeout bounds */
} run;

static const char *display_name = "";

/* ---- messages ---------------------------------------------------------- */

static void progress_erase(run *r) {
    if (!r->progress_shown) return;
    fputs("\r                              \r", stderr);
    fflush(stderr);
    r->progress_shown = 0;
}

static void message(run *r, const char *text) {
    if (r->opt->quiet) return;
    progress_erase(r);
    fprintf(stderr, PROG ": %s: %s\n", display_name, text);
}

/* ---- the library's warnings -------------------------------------------- */

static void log_stop(run *r) {
    if (r->log) fclose(r->log);
    r->log = NULL;
}

static unsigned long message_hash(long num, const char *text, size_t len) {
    unsigned long h = 2166136261u ^ (unsigned long)num;
    size_t i;
    for (i = 0; i < len; ++i) h = ((h ^ (unsigned char)text[i]) * 16777619u) & 0xFFFFFFFFu;
    return h;
}

static void keep_warning(run *r, long num, const char *text, size_t len, int pageno) {
    const unsigned long h = message_hash(num, text, len);
    warning *w;
    int k;
    for (k = 0; k < r->nwarns; ++k)
        if (r->warns[k].hash == h && r->warns[k].num == num) {
            ++r->warns[k].count;
            return;
        }
    w = &r->warns[r->nwarns];
    if (r->nwarns == WARN_SHOWN_MAX || num < 0 || num > 99999 || (w->text = malloc(len + 1)) == NULL) {
        ++r->warn_more;
        return;
    }
    memcpy(w->text, text, len);
    w->text[len] = 0;
    w->hash = h;
    w->num = (int)num;
    w->page = pageno;
    w->count = 1;
    ++r->nwarns;
}

/* Takes in the warnings the log holds ("[Warning message N: "text"]"). */
static void read_warnings(run *r, int pageno) {
    char *line = NULL;
    size_t cap = 0;
    ssize_t n;
    int any = 0;
    if (!r->log) return;
    clearerr(r->log);
    while ((n = getline(&line, &cap, r->log)) > 0) {
        any = 1;
        static const char head[] = "[Warning message ";
        char *text, *end;
        long num;
        if (strncmp(line, head, sizeof head - 1) != 0) continue;
        num = strtol(line + sizeof head - 1, &text, 10);
        if (strncmp(text, ": \"", 3) != 0) continue;
        text += 3;
        end = line + n;
        while (end > text && (end[-1] == '\n' || end[-1] == '\r')) --end;
        if (end - text < 2 || end[-2] != '"' || end[-1] != ']') continue;
        keep_warning(r, num, text, (size_t)(end - 2 - text), pageno);
    }
    free(line);
    /* the library appends: the file starts again from nothing (an empty
     * one is left alone: truncating costs a journal entry on disk) */
    if (any && ftruncate(fileno(r->log), 0) == 0) rewind(r->log);
}

/* At the end of the run, each distinct warning once, with the page it came
 * first on: "zep_extract: FILE: page N: warning [num]: text (K times)". Not
 * those that equal a reported error: the library logs an error that
 * reaches the caller as a warning too, and a damaged object warns on the
 * pages that only look at it. */
static void show_warnings(run *r) {
    int k, e;
    for (k = 0; k < r->nwarns; ++k) {
        const warning *w = &r->warns[k];
        int reported = 0;
        for (e = 0; e < r->nerrors; ++e) reported |= r->errors[e] == w->hash;
        if (!reported && !r->opt->quiet) {
            progress_erase(r);
            fprintf(stderr, PROG ": %s: ", display_name);
            if (w->page > 0) fprintf(stderr, "page %d: ", w->page);
            fprintf(stderr, "warning [%d]: %s", w->num, w->text);
            if (w->count > 1) fprintf(stderr, " (%ld times)", w->count);
            fputc('\n', stderr);
        }
        free(r->warns[k].text);
    }
    if (r->warn_more > 0 && !r->opt->quiet)
        fprintf(stderr, PROG ": %s: %ld more warnings not shown\n", display_name, r->warn_more);
    r->nwarns = 0;
    r->warn_more = 0;
}

/* "zep_extract: FILE: [num] function: text", with "page N: " for a page. */
static void report_error(run *r, ZEP *p, int pageno) {
    const char *msg = ZEP_get_errmsg(p);
    const char *api = ZEP_get_apiname(p);
    if (r->opt->quiet) return;
    read_warnings(r, pageno);
    if (r->nerrors < WARN_SHOWN_MAX)
        r->errors[r->nerrors++] = message_hash(ZEP_get_errnum(p), msg ? msg : "", msg ? strlen(msg) : 0);
    progress_erase(r);
    if (pageno > 0)
        fprintf(stderr, PROG ": %s: page %d: [%d] %s: %s\n", display_name, pageno, ZEP_get_errnum(p),
                api ? api : "", msg ? msg : "");
    else
        fprintf(stderr, PROG ": %s: [%d] %s: %s\n", display_name, ZEP_get_errnum(p), api ? api : "",
                msg ? msg : "");
}

static long long monotonic_ms(struct timespec *t) {
    return (long long)t->tv_sec * 1000 + t->tv_nsec / 1000000;
}

/* Seconds of --timeout left for the run (at least 1 while any is left),
 * 0 when the run is out of time, -1 without a limit. */
static long time_left(const run *r) {
    struct timespec now;
    long long used, limit;
    if (r->opt->timeout <= 0) return -1;
    clock_gettime(CLOCK_MONOTONIC, &now);
    used = monotonic_ms(&now) - monotonic_ms((struct timespec *)&r->start);
    limit = (long long)r->opt->timeout * 1000;
    if (used >= limit) return 0;
    return (long)((limit - used + 999) / 1000);
}

/* The library's time limit counts the time spent in its calls and ends when
 * an error reaches the caller: set again before each page, with what is left
 * of the run's limit for a handle opened later. */
static void set_time_limit(ZEP *p, long seconds) {
    char limit[40];
    if (seconds <= 0) return;
    sprintf(limit, "timeout=%ld", seconds);
    ZEP_set_option(p, limit);
}

/* "page N/M" in place, at most ten times a second. */
static void progress(run *r, int pageno, int pages) {
    struct timespec now;
    if (!r->show_progress) return;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (r->progress_shown && monotonic_ms(&now) - monotonic_ms(&r->progress_last) < 100) return;
    r->progress_last = now;
    fprintf(stderr, "\rpage %d/%d", pageno, pages);
    fflush(stderr);
    r->progress_shown = 1;
}

/* ---- command line ------------------------------------------------------ */

static int usage_error(const char *fmt, const char *arg) {
    fprintf(stderr, PROG ": ");
    fprintf(stderr, fmt, arg);
    fprintf(stderr, "\nTry '" PROG " --help'.\n");
    return EXIT_USAGE;
}

/* A decimal number 0..max; -1 when the text is anything else. */
static long parse_number(const char *s, const char **end, long max) {
    long v = 0;
    const char *q = s;
    if (*q < '0' || *q > '9') return -1;
    while (*q >= '0' && *q <= '9') {
        v = v * 10 + (*q - '0');
        if (v > max) return -1;
        ++q;
    }
    if (end)
        *end = q;
    else if (*q)
        return -1;
    return v;
}

/* "1-3,7,10-" into ranges; 0 on success, else a usage message was given. */
static int parse_pages(options *opt, const char *list) {
    const char *q = list;
    size_t cap = 1;
    const char *c;
    for (c = list; *c; ++c)
        if (*c == ',') ++cap;
    opt->ranges = malloc(cap * sizeof *opt->ranges);
    if (!opt->ranges) return usage_error("out of memory for the page list%s", "");
    opt->nranges = 0;
    for (;;) {
        long a, b;
        a = parse_number(q, &q, PAGE_MAX);
        if (a < 1) return usage_error("bad page list '%s'", list);
        b = a;
        if (*q == '-') {
            ++q;
            if (*q == ',' || *q == 0) {
                b = PAGE_MAX;
            } else {
                b = parse_number(q, &q, PAGE_MAX);
                if (b < 1) return usage_error("bad page list '%s'", list);
                if (b < a) return usage_error("reversed page range in '%s'", list);
            }
        }
        opt->ranges[opt->nranges].first = (int)a;
        opt->ranges[opt->nranges].last = (int)b;
        ++opt->nranges;
        if (*q == 0) break;
        if (*q != ',') return usage_error("bad page list '%s'", list);
        ++q;
    }
    return 0;
}

/* Secrets are overwritten before their memory is given back: all size
 * bytes, whatever they hold. */
static void clear_bytes(char *s, size_t size) {
    volatile char *v = s; /* stores the compiler may not drop */
    while (size--) *v++ = 0;
}

static void clear_free(char *s, size_t size) {
    if (s) clear_bytes(s, size);
    free(s);
}

static void drop_password(options *opt) {
    clear_free(opt->password, opt->password_size);
    opt->password = NULL;
    opt->password_size = 0;
}

/* The first line of a file (or standard input) as the password. Read with
 * read() a byte at a time: a stdio stream would keep a copy in its buffer,
 * which fclose gives back uncleared. */
static int read_password_file(options *opt, const char *name) {
    const int from_stdin = strcmp(name, "-") == 0;
    int fd = from_stdin ? STDIN_FILENO : open(name, O_RDONLY);
    size_t n = 0;
    int status = 0;
    if (fd < 0) {
        fprintf(stderr, PROG ": %s: %s\n", name, strerror(errno));
        return EXIT_USAGE;
    }
    opt->password = calloc(PASSWORD_MAX + 1, 1); /* terminated whatever is read */
    if (!opt->password) {
        if (!from_stdin) close(fd);
        return usage_error("out of memory for the password%s", "");
    }
    opt->password_size = PASSWORD_MAX + 1;
    for (;;) {
        /* each byte lands in place (the last slot is spare for the test
         * of the length), so no other copy is made */
        char *c = opt->password + n;
        ssize_t got = read(fd, c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            fprintf(stderr, PROG ": %s: %s\n", name, strerror(errno));
            status = EXIT_USAGE;
            break;
        }
        if (got == 0 || *c == '\n') break;
        if (n == PASSWORD_MAX || *c == 0) {
            /* a NUL would cut the password short without a word */
            status = usage_error(*c == 0 ? "password in '%s' holds a NUL character" : "password in '%s' too long",
                                 name);
            break;
        }
        ++n;
    }
    if (!from_stdin) close(fd);
    if (status != 0) return status;
    if (n && opt->password[n - 1] == '\r') --n;
    opt->password[n] = 0;
    return 0;
}

/* The value of an option given as "--name VALUE" or "--name=VALUE". */
static const char *option_value(int argc, char **argv, int *i, const char *name) {
    size_t n = strlen(name);
    const char *a = argv[*i];
    if (strncmp(a, name, n) != 0) return NULL;
    if (a[n] == '=' && a[0] == '-' && a[1] == '-') return a + n + 1;
    if (a[n] != 0 || *i + 1 >= argc) return NULL;
    return argv[++*i];
}

static const char *const valued_options[] = {"-f", "-l", "-p", "-g", "--format", "--password", "-opw", "-upw",
                                             "--password-file", "--doc-options", "--page-options", "--timeout",
                                             "-enc"};
static const char *const flag_options[] = {"-q", "--color", "-raw", "-nopgbrk", "-h", "--help", "-v", "--version"};

#define COUNT(a) (sizeof a / sizeof a[0])

static int takes_value(const char *a) {
    size_t k;
    for (k = 0; k < COUNT(valued_options); ++k)
        if (strcmp(a, valued_options[k]) == 0) return 1;
    return 0;
}

/* pdftotext's options: the one that does the same job here, else NULL and
 * what the command does instead */
static const struct {
    const char *name, *nearest, *instead;
} foreign_options[] = {
    {"-layout", NULL, "no output keeps the page's layout; -g page gives the reading order"},
    {"-fixed", NULL, "no output keeps the page's layout"},
    {"-simple", NULL, "no output keeps the page's layout"},
    {"-linespacing", NULL, "no output keeps the page's layout"},
    {"-lineprinter", NULL, "no output keeps the page's layout"},
    {"-bbox", "--format jsonl", NULL},
    {"-bbox-layout", "--format jsonl", NULL},
    {"-tsv", "--format jsonl", NULL},
    {"-htmlmeta", NULL, "there is no HTML output"},
    {"-listenc", NULL, "the output is always UTF-8"},
    {"-eol", NULL, "lines always end with a line feed"},
    {"-cropbox", NULL, "positions always follow the crop box"},
    {"-x", "--page-options includebox={llx lly urx ury}", NULL},
    {"-y", "--page-options includebox={llx lly urx ury}", NULL},
    {"-W", "--page-options includebox={llx lly urx ury}", NULL},
    {"-H", "--page-options includebox={llx lly urx ury}", NULL},
    {"-r", NULL, "areas are given in points, with --page-options includebox={...}"},
    {"-nodiag", NULL, "text at every angle is kept"},
    {"-cfg", NULL, "there is no configuration file"},
};

/* Edit distance of two short option names, capped at 64 characters. */
static size_t edit_distance(const char *a, const char *b) {
    size_t row[65], i, j, la = strlen(a), lb = strlen(b);
    if (la > 64) la = 64;
    if (lb > 64) lb = 64;
    for (j = 0; j <= lb; ++j) row[j] = j;
    for (i = 1; i <= la; ++i) {
        size_t diag = row[0];
        row[0] = i;
        for (j = 1; j <= lb; ++j) {
            size_t up = row[j];
            size_t best = diag + (a[i - 1] != b[j - 1]);
            if (row[j] + 1 < best) best = row[j] + 1;
            if (row[j - 1] + 1 < best) best = row[j - 1] + 1;
            row[j] = best;
            diag = up;
        }
    }
    return row[lb];
}

/* Refuses an unknown option, naming the option it most likely means: the
 * one that does the same job for a pdftotext spelling, else a known option
 * within a few typing slips; none when nothing comes close. */
static int unknown_option(const char *a) {
    const char *best = NULL;
    size_t k, d, bestd = (size_t)-1, slips = strlen(a) / 3;
    if (slips < 2) slips = 2;
    for (k = 0; k < COUNT(foreign_options); ++k)
        if (strcmp(a, foreign_options[k].name) == 0) {
            if (foreign_options[k].nearest)
                fprintf(stderr, PROG ": unknown option '%s'; the nearest is '%s'\n", a, foreign_options[k].nearest);
            else
                fprintf(stderr, PROG ": unknown option '%s': %s\n", a, foreign_options[k].instead);
            fprintf(stderr, "Try '" PROG " --help'.\n");
            return EXIT_USAGE;
        }
    for (k = 0; k < COUNT(valued_options) + COUNT(flag_options); ++k) {
        const char *name = k < COUNT(valued_options) ? valued_options[k] : flag_options[k - COUNT(valued_options)];
        d = edit_distance(a, name);
        if (d < bestd) {
            bestd = d;
            best = name;
        }
    }
    if (best && bestd <= slips)
        fprintf(stderr, PROG ": unknown option '%s'; the nearest is '%s'\n", a, best);
    else
        fprintf(stderr, PROG ": unknown option '%s'\n", a);
    fprintf(stderr, "Try '" PROG " --help'.\n");
    return EXIT_USAGE;
}

/* ASCII letters compared without case, whatever the locale. */
static int same_ascii_nocase(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        int x = *a >= 'A' && *a <= 'Z' ? *a + 32 : *a;
        int y = *b >= 'A' && *b <= 'Z' ? *b + 32 : *b;
        if (x != y) return 0;
    }
    return *a == *b;
}

static int parse_args(int argc, char **argv, options *opt, int *done) {
    int i, positional = 0;
    int only_files = 0;
    const char *v;
    memset(opt, 0, sizeof *opt);
    opt->granularity = "page";
    *done = 0;
    for (i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (only_files || a[0] != '-' || strcmp(a, "-") == 0) {
            if (positional == 0)
                opt->file = a;
            else if (positional == 1)
                opt->out = a;
            else
                return usage_error("too many arguments at '%s'", a);
            ++positional;
        } else if (strcmp(a, "--") == 0) {
            only_files = 1;
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(usage_text, stdout);
            *done = 1;
            return EXIT_DONE;
        } else if (strcmp(a, "--version") == 0 || strcmp(a, "-v") == 0) {
            /* the header it was built with, and the library it runs with */
            const ZEP_function_pointers *api = ZEP_get_api();
            printf(PROG " %d.%d.%d (library %d.%d)\n", ZEP_MAJOR_VERSION, ZEP_MINOR_VERSION, ZEP_PATCH_VERSION,
                   api->major, api->minor);
            *done = 1;
            return EXIT_DONE;
        } else if (strcmp(a, "-q") == 0) {
            opt->quiet = 1;
        } else if (strcmp(a, "-nopgbrk") == 0) {
            opt->nopgbrk = 1;
        } else if (strcmp(a, "-raw") == 0) {
            opt->granularity = "glyph";
        } else if (strcmp(a, "--color") == 0) {
            opt->color = 1;
        } else if (takes_value(a) && i + 1 >= argc) {
            return usage_error("option '%s' needs a value", a);
        } else if ((v = option_value(argc, argv, &i, "-f")) != NULL ||
                   (v = option_value(argc, argv, &i, "-l")) != NULL) {
            long n = parse_number(v, NULL, PAGE_MAX);
            if (n < 1) return usage_error("bad page number '%s'", v);
            if (a[1] == 'f')
                opt->first = (int)n;
            else
                opt->last = (int)n;
        } else if ((v = option_value(argc, argv, &i, "-p")) != NULL) {
            int s;
            free(opt->ranges);
            opt->pagelist = v;
            if ((s = parse_pages(opt, v)) != 0) return s;
        } else if ((v = option_value(argc, argv, &i, "-g")) != NULL) {
            if (strcmp(v, "glyph") && strcmp(v, "word") && strcmp(v, "line") && strcmp(v, "zone") &&
                strcmp(v, "page"))
                return usage_error("unknown granularity '%s'", v);
            opt->granularity = v;
        } else if ((v = option_value(argc, argv, &i, "--format")) != NULL) {
            if (strcmp(v, "text") == 0)
                opt->jsonl = 0;
            else if (strcmp(v, "jsonl") == 0)
                opt->jsonl = 1;
            else
                return usage_error("unknown format '%s'", v);
        } else if ((v = option_value(argc, argv, &i, "-enc")) != NULL) {
            if (!same_ascii_nocase(v, "UTF-8") && !same_ascii_nocase(v, "UTF8"))
                return usage_error("encoding '%s' not available: the output is UTF-8", v);
        } else if ((v = option_value(argc, argv, &i, "--password")) != NULL ||
                   (v = option_value(argc, argv, &i, "-opw")) != NULL ||
                   (v = option_value(argc, argv, &i, "-upw")) != NULL) {
            size_t n = strlen(v);
            drop_password(opt);
            opt->password = malloc(n + 1);
            if (!opt->password) return usage_error("out of memory for the password%s", "");
            opt->password_size = n + 1;
            memcpy(opt->password, v, n + 1);
            /* the argument's copy goes too: the process list shows it no
             * longer, and no copy outlives the run but ours */
            clear_bytes((char *)v, n);
        } else if ((v = option_value(argc, argv, &i, "--password-file")) != NULL) {
            int s;
            drop_password(opt);
            if (!*v) return usage_error("%s needs a file name", a);
            if (strcmp(v, "-") == 0) opt->stdin_used = 1;
            if ((s = read_password_file(opt, v)) != 0) return s;
        } else if ((v = option_value(argc, argv, &i, "--doc-options")) != NULL) {
            opt->docopts = v;
        } else if ((v = option_value(argc, argv, &i, "--page-options")) != NULL) {
            opt->pageopts = v;
        } else if ((v = option_value(argc, argv, &i, "--timeout")) != NULL) {
            opt->timeout = parse_number(v, NULL, 2147483647L);
            if (opt->timeout < 0) return usage_error("bad time limit '%s'", v);
        } else {
            return unknown_option(a);
        }
    }
    if (!opt->file) return usage_error("no input file%s", "");
    if (strcmp(opt->file, "-") == 0 && opt->stdin_used)
        return usage_error("standard input cannot hold both the document and the password%s", "");
    if (opt->first && opt->last && opt->first > opt->last)
        return usage_error("first page after last page%s", "");
    if (opt->color && !opt->jsonl) return usage_error("--color needs --format jsonl%s", "");
    return 0;
}

/* ---- option lists ------------------------------------------------------ */

/* A growing string that may hold a secret: it moves to a new block by hand
 * (never realloc) so that every block it leaves is cleared first. */
typedef struct {
    char *s;
    size_t len, cap;
} strbuf;

/* Appends text; s becomes NULL when memory runs out. */
static void append(strbuf *b, const char *text, size_t n) {
    if (!b->s && b->cap) return; /* failed before */
    if (!b->s || b->len + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 64;
        char *t;
        while (cap < b->len + n + 1) cap *= 2;
        t = malloc(cap);
        if (!t) {
            clear_free(b->s, b->cap);
            b->s = NULL;
            b->cap = 1;
            return;
        }
        if (b->s) memcpy(t, b->s, b->len);
        clear_free(b->s, b->cap);
        b->s = t;
        b->cap = cap;
    }
    memcpy(b->s + b->len, text, n);
    b->len += n;
    b->s[b->len] = 0;
}

/* "{value}" for an option list: a brace gets an odd run of backslashes
 * before it and the backslashes before a brace or the end are doubled, so
 * that the list parser gives the value back unchanged. */
static void append_braced(strbuf *b, const char *value) {
    const char *q = value;
    append(b, "{", 1);
    while (b->s && *q) {
        size_t nbs = 0;
        while (q[nbs] == '\\') ++nbs;
        if (q[nbs] == '{' || q[nbs] == '}' || q[nbs] == 0) {
            size_t k;
            for (k = 0; k < 2 * nbs; ++k) append(b, "\\", 1);
            if (q[nbs]) append(b, "\\", 1);
            if (q[nbs]) append(b, q + nbs, 1);
            q += nbs + (q[nbs] ? 1 : 0);
        } else {
            append(b, q, nbs + 1);
            q += nbs + 1;
        }
    }
    append(b, "}", 1);
}

/* plain text needs no vector geometry, whose page set-up reads every
 * link's rectangle through the object path (three times the whole run on a
 * document full of links), nor text colours (a tenth of the run on
 * source2e.pdf); neither output lists images, whose engine reads every page
 * once more at open when text is read glyph by glyph */
static const char engines_text[] = "engines={notextcolor novector noimage} ";
static const char engines_jsonl[] = "engines={noimage} ";

static int build_optlists(session *s, const options *opt) {
    strbuf d = {NULL, 0, 0}, g = {NULL, 0, 0};
    append(&d, "", 0);
    if (!opt->jsonl) append(&d, engines_text, sizeof engines_text - 1);
    if (opt->jsonl) append(&d, engines_jsonl, sizeof engines_jsonl - 1);
    if (opt->password) {
        append(&d, "password=", 9);
        append_braced(&d, opt->password);
        append(&d, " ", 1);
    }
    if (opt->docopts) append(&d, opt->docopts, strlen(opt->docopts));
    s->docoptlist = d.s;
    s->docoptsize = d.s ? d.cap : 0;
    append(&g, "granularity=", 12);
    append(&g, opt->granularity, strlen(opt->granularity));
    if (opt->pageopts) {
        append(&g, " ", 1);
        append(&g, opt->pageopts, strlen(opt->pageopts));
    }
    s->pageoptlist = g.s;
    return s->docoptlist && s->pageoptlist;
}

/* ---- the document -------------------------------------------------------- */

/* The handle logs its warnings, and nothing else, to a file of our own that
 * has no name once the library holds it open. 0 when the log is running. */
static int log_start(run *r, ZEP *p) {
    const char *dir = getenv("TMPDIR");
    strbuf b = {NULL, 0, 0};
    char *path;
    int fd;
    if (!dir || !*dir || strlen(dir) > 1024) dir = "/tmp";
    path = malloc(strlen(dir) + 32);
    if (!path) return -1;
    sprintf(path, "%s/" PROG "-XXXXXX", dir);
    fd = mkstemp(path);
    if (fd < 0) {
        free(path);
        return -1;
    }
    r->log = fdopen(fd, "rb");
    if (!r->log) close(fd);
    append(&b, "logging={header=false classes={api=0 warning=1} filename=", 57);
    append_braced(&b, path);
    append(&b, "}", 1);
    if (r->log && b.s) ZEP_set_option(p, b.s); /* raises when the file cannot be opened */
    unlink(path);
    free(path);
    free(b.s);
    return r->log ? 0 : -1;
}

/* Debian's poppler-data: one folder of CMap files per character collection */
#define CMAP_ROOT "/usr/share/poppler/cMap"

/* "searchpath={{DIR} ...}" over the collection folders of CMAP_ROOT, so that
 * fonts with predefined CMaps (90ms-RKSJ-H, GBK-EUC-H, ...) work without a
 * resource file; NULL when the folder is missing or memory runs out. */
static char *cmap_searchpath(void) {
    DIR *d = opendir(CMAP_ROOT);
    struct dirent *e;
    strbuf b = {NULL, 0, 0};
    int any = 0;
    if (!d) return NULL;
    append(&b, "searchpath={", 12);
    while (b.s && (e = readdir(d)) != NULL) {
        char path[sizeof CMAP_ROOT + 256];
        struct stat st;
        if (e->d_name[0] == '.' || strlen(e->d_name) > 255) continue;
        sprintf(path, "%s/%s", CMAP_ROOT, e->d_name);
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        append(&b, " ", 1);
        append_braced(&b, path);
        any = 1;
    }
    closedir(d);
    append(&b, "}", 1);
    if (b.s && !any) {
        free(b.s);
        b.s = NULL;
    }
    return b.s;
}

static void session_close(session *s) {
    if (s->p) ZEP_delete(s->p);
    s->p = NULL;
    s->doc = -1;
    free(s->colors);
    s->colors = NULL;
    s->ncolors = 0;
    /* a new handle numbers the fonts anew */
    free(s->fonts_seen);
    s->fonts_seen = NULL;
    s->nfonts_seen = 0;
}

/* All of standard input (a pipe has no size to ask for) into opt->input;
 * 0 on success, else a message was given. */
static int read_stdin(options *opt) {
    size_t cap = 1 << 16, n = 0, got;
    unsigned char *b = malloc(cap);
    while (b && (got = fread(b + n, 1, cap - n, stdin)) > 0) {
        n += got;
        if (n == cap) {
            unsigned char *t = cap <= (size_t)-1 / 2 ? realloc(b, cap * 2) : NULL;
            if (!t) {
                free(b);
                b = NULL;
                break;
            }
            b = t;
            cap *= 2;
        }
    }
    if (!b) {
        fprintf(stderr, PROG ": standard input: out of memory\n");
        return -1;
    }
    if (ferror(stdin)) {
        fprintf(stderr, PROG ": standard input: %s\n", strerror(errno));
        free(b);
        return -1;
    }
    opt->input = b;
    opt->input_size = n;
    return 0;
}

/* A new handle with the document open; 0 on success, else the error was
 * reported. */
static int session_open(session *s, run *r) {
    volatile int doc = -1;
    ZEP *p = ZEP_new();
    s->p = p;
    s->doc = -1;
    if (!p) {
        message(r, "out of memory");
        return -1;
    }
    log_stop(r); /* the previous handle's */
    ZEP_TRY(p) {
        /* without a log (no temporary file) the text still comes */
        if (!r->opt->quiet) log_start(r, p);
        ZEP_set_option(p, "outputformat=utf8");
        if (r->cmap_path) ZEP_set_option(p, r->cmap_path);
        s->time_limit = time_left(r);
        set_time_limit(p, s->time_limit);
        /* each handle has its own memory files; the bytes stay the caller's */
        if (r->opt->input) ZEP_create_memfile(p, STDIN_FILE, 0, r->opt->input, r->opt->input_size, "copy=false");
        doc = ZEP_open_document(p, r->opt->input ? STDIN_FILE : r->opt->file, 0, s->docoptlist);
    }
    ZEP_CATCH(p) { doc = -1; }
    if (doc == -1) {
        report_error(r, p, 0);
        if (r->opt->jsonl && r->out) { /* OUT is not created for a document that failed */
            json_object o;
            const char *msg = ZEP_get_errmsg(p);
            json_begin(&o, r->out);
            json_int(&o, "error", ZEP_get_errnum(p));
            json_string(&o, "message", msg ? msg : "", msg ? strlen(msg) : 0);
            json_end(&o);
        }
        return -1;
    }
    read_warnings(r, 0);
    s->doc = doc;
    return 0;
}

/* The page count, asked for when first needed (the library walks the whole
 * page tree for it); -1 when the library raised (reported). */
static int page_count(session *s, run *r) {
    volatile double n = 0;
    volatile int failed = 0;
    if (s->pages >= 0) return s->pages;
    ZEP_TRY(s->p) { n = ZEP_opath_get_number(s->p, s->doc, "length:pages"); }
    ZEP_CATCH(s->p) { failed = 1; }
    if (failed) {
        report_error(r, s->p, 0);
        return -1;
    }
    /* one below the largest int, so that page loops cannot overflow */
    s->pages = n > 0 ? (n < PAGE_MAX - 1 ? (int)n : PAGE_MAX - 1) : 0;
    return s->pages;
}

/* 1 when page n is in the document, 0 when not, -1 when the library raised
 * (reported); without the page count, the tree is walked only as far as
 * page n. */
static int page_exists(session *s, run *r, int n) {
    char path[40];
    volatile double type = 0;
    volatile int failed = 0;
    if (n < 1 || n >= PAGE_MAX - 1) return 0;
    if (s->pages >= 0) return n <= s->pages;
    sprintf(path, "type:pages[%d]", n - 1);
    ZEP_TRY(s->p) { type = ZEP_opath_get_number(s->p, s->doc, path); }
    ZEP_CATCH(s->p) { failed = 1; }
    if (failed) {
        /* a page that cannot be read is the page loop's to report: a fresh
         * handle answers by the page count */
        session_close(s);
        if (session_open(s, r) != 0 || page_count(s, r) < 0) return -1;
        return n <= s->pages;
    }
    return type != 0; /* null when there is no such page */
}

/* The last page to extract: the end the options give, within the document
 * (asking the page count only when that end is open or not a page); -1 when
 * the library raised (reported). */
static int last_page(session *s, run *r) {
    const options *opt = r->opt;
    int want = opt->last ? opt->last : PAGE_MAX;
    int i, n;
    if (opt->ranges) {
        int top = 0;
        for (i = 0; i < opt->nranges; ++i)
            if (opt->ranges[i].last > top) top = opt->ranges[i].last;
        if (top < want) want = top;
    }
    if (want < PAGE_MAX) {
        n = page_exists(s, r, want);
        if (n != 0) return n < 0 ? -1 : want;
    }
    n = page_count(s, r);
    if (n < 0) return -1;
    return want < n ? want : n;
}

/* Colours are asked once per id; ids past the cache's bound are asked
 * every time. */
static const zep_color_info *color_of(session *s, int id) {
    if (id >= s->ncolors) {
        int n = s->ncolors ? s->ncolors : 16;
        color_entry *c;
        while (n <= id && n < COLOR_CACHE_MAX) n *= 2;
        c = n > id ? realloc(s->colors, (size_t)n * sizeof *c) : NULL;
        if (!c) return ZEP_get_color_info(s->p, s->doc, id, "");
        memset(c + s->ncolors, 0, (size_t)(n - s->ncolors) * sizeof *c);
        s->colors = c;
        s->ncolors = n;
    }
    if (!s->colors[id].valid) {
        const zep_color_info *ci = ZEP_get_color_info(s->p, s->doc, id, "");
        if (!ci) return NULL;
        s->colors[id].ci = *ci;
        s->colors[id].valid = 1;
    }
    return &s->colors[id].ci;
}

/* ---- output ------------------------------------------------------------ */

/* 1 the first time a font id is asked (and always for ids past the bound
 * of the set), 0 after that. */
static int font_is_new(session *s, int id) {
    if (id < 0 || id >= FONT_SEEN_MAX) return id >= 0;
    if (id >= s->nfonts_seen) {
        int n = s->nfonts_seen ? s->nfonts_seen : 64;
        unsigned char *t;
        while (n <= id) n *= 2;
        t = realloc(s->fonts_seen, (size_t)n);
        if (!t) return 1;
        memset(t + s->nfonts_seen, 0, (size_t)(n - s->nfonts_seen));
        s->fonts_seen = t;
        s->nfonts_seen = n;
    }
    if (s->fonts_seen[id]) return 0;
    s->fonts_seen[id] = 1;
    return 1;
}

/* {"font":ID,"name":...,"type":...,"embedded":...} before the font's first
 * record, so that the records can be read without the library. */
static void write_font(session *s, run *r, int id) {
    json_object o;
    const char *name = ZEP_opath_get_string(s->p, s->doc, "fonts[%d]/name", id);
    size_t namelen = name ? strlen(name) : 0;
    char *namecopy = name ? malloc(namelen + 1) : NULL; /* the next string call reuses the buffer */
    const char *type;
    int embedded;
    if (namecopy) memcpy(namecopy, name, namelen + 1);
    type = ZEP_opath_get_string(s->p, s->doc, "fonts[%d]/type", id);
    embedded = ZEP_opath_get_number(s->p, s->doc, "fonts[%d]/embedded", id) != 0;
    json_begin(&o, r->out);
    json_int(&o, "font", id);
    json_string(&o, "name", namecopy ? namecopy : "", namecopy ? namelen : 0);
    json_string(&o, "type", type ? type : "", type ? strlen(type) : 0);
    json_bool(&o, "embedded", embedded);
    json_end(&o);
    free(namecopy);
}

static void write_record(session *s, run *r, const zep_char_info *ci) {
    json_object o;
    if (font_is_new(s, ci->fontid)) write_font(s, r, ci->fontid);
    json_begin(&o, r->out);
    json_int(&o, "uv", ci->uv);
    json_int(&o, "type", ci->type);
    json_int(&o, "unknown", ci->unknown);
    json_int(&o, "attributes", ci->attributes);
    json_fixed4(&o, "x", ci->x);
    json_fixed4(&o, "y", ci->y);
    json_fixed4(&o, "width", ci->width);
    json_fixed4(&o, "height", ci->height);
    json_fixed4(&o, "alpha", ci->alpha);
    json_fixed4(&o, "beta", ci->beta);
    json_int(&o, "fontid", ci->fontid);
    json_fixed4(&o, "fontsize", ci->fontsize);
    json_int(&o, "colorid", ci->colorid);
    json_int(&o, "textrendering", ci->textrendering);
    json_char(&o, "char", ci->uv);
    if (r->opt->color) {
        const zep_color_info *c = ci->colorid >= 0 ? color_of(s, ci->colorid) : NULL;
        if (c) {
            int n = c->n < 0 ? 0 : c->n > 8 ? 8 : c->n;
            json_int(&o, "colorspaceid", c->colorspaceid);
            json_int(&o, "patternid", c->patternid);
            json_fixed4_array(&o, "components", c->components, n);
        } else {
            json_int(&o, "colorspaceid", -1);
            json_int(&o, "patternid", -1);
            json_fixed4_array(&o, "components", NULL, 0);
        }
    }
    json_end(&o);
}

static void write_page_error(run *r, ZEP *p, int pageno) {
    json_object o;
    const char *msg = ZEP_get_errmsg(p);
    json_begin(&o, r->out);
    json_int(&o, "page", pageno);
    json_int(&o, "error", ZEP_get_errnum(p));
    json_string(&o, "message", msg ? msg : "", msg ? strlen(msg) : 0);
    json_end(&o);
}

/* First and last code point of UTF-8 text (-1 when empty). */
static int first_cp(const unsigned char *t, int len) {
    int n, cp, i;
    if (len <= 0) return -1;
    n = t[0] < 0x80 ? 1 : t[0] < 0xE0 ? 2 : t[0] < 0xF0 ? 3 : 4;
    if (n > len) return -1;
    cp = n == 1 ? t[0] : t[0] & (0x7F >> n);
    for (i = 1; i < n; ++i) cp = (cp << 6) | (t[i] & 0x3F);
    return cp;
}

static int last_cp(const unsigned char *t, int len) {
    int i = len - 1;
    while (i > 0 && (t[i] & 0xC0) == 0x80 && len - i < 4) --i;
    return first_cp(t + i, len - i);
}

static int is_space(int c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

/* A page's plain text on its way to OUT: gathered here and handed to the
 * stream in blocks, not in a call or two a chunk (a chunk a word). Only
 * one stream writes through it, and each page's text is flushed before
 * the page's end is looked at. */
static struct {
    char data[1 << 16];
    size_t n;
} text_out;

static void text_flush(FILE *out) {
    if (text_out.n > 0) fwrite(text_out.data, 1, text_out.n, out);
    text_out.n = 0;
}

static void text_putc(FILE *out, char c) {
    if (text_out.n == sizeof text_out.data) text_flush(out);
    text_out.data[text_out.n++] = c;
}

/* Text with every C0 control written as a space (a line feed kept when
 * keep_lf): plain text's only controls are its own line ends and form
 * feeds, one per page. Byte by byte, since no UTF-8 sequence holds one. */
static void write_text(FILE *out, const char *text, int len, int keep_lf) {
    size_t i = 0, n = len > 0 ? (size_t)len : 0;
    while (i < n) {
        size_t room = sizeof text_out.data - text_out.n, k;
        char *d;
        if (room == 0) {
            text_flush(out);
            room = sizeof text_out.data;
        }
        if (room > n - i) room = n - i;
        d = text_out.data + text_out.n;
        for (k = 0; k < room; ++k) {
            const unsigned char c = (unsigned char)text[i + k];
            d[k] = c >= 0x20 || (keep_lf && c == '\n') ? (char)c : ' ';
        }
        text_out.n += room;
        i += room;
    }
}

/* Glyphs in content order: a new line when the baseline moves by more than
 * half the font size across the writing direction or the pen goes back by
 * more than a font size; a space when the gap after the previous glyph
 * exceeds 0.2 font sizes and neither side is white space. */
static void join_glyph(joiner *j, FILE *out, const char *text, int len, const zep_char_info *ci) {
    double ux = 1, uy = 0, fs = fabs(ci->fontsize);
    int first = first_cp((const unsigned char *)text, len);
    if (ci->alpha != 0) {
        double a = ci->alpha * (3.14159265358979323846 / 180);
        ux = cos(a);
        uy = sin(a);
    }
    if (j->have) {
        double dx = ci->x - j->x, dy = ci->y - j->y;
        double size = fs > j->fontsize ? fs : j->fontsize;
        double across = dy * j->ux - dx * j->uy;
        double along = (ci->x - j->ex) * j->ux + (ci->y - j->ey) * j->uy;
        if (fabs(across) > 0.5 * size || along < -size) {
            if (!j->at_line_start) text_putc(out, '\n');
            j->at_line_start = 1;
        } else if (along > 0.2 * size && !j->last_space && !is_space(first) && !j->at_line_start) {
            text_putc(out, ' ');
        }
    }
    if (len > 0) {
        write_text(out, text, len, 0);
        j->at_line_start = 0;
        j->last_space = is_space(last_cp((const unsigned char *)text, len));
    }
    j->have = 1;
    j->x = ci->x;
    j->y = ci->y;
    j->ux = ux;
    j->uy = uy;
    j->ex = ci->x + ci->width * ux;
    j->ey = ci->y + ci->width * uy;
    j->fontsize = fs;
}

/* ---- pages --------------------------------------------------------------- */

static int option_error(int num) {
    return num >= ERR_OPTION_FIRST && num <= ERR_OPTION_LAST;
}

enum { PAGE_OK, PAGE_FAILED, PAGE_LOST };

static int extract_page(session *s, run *r, int pageno) {
    ZEP *p = s->p;
    const int jsonl = r->opt->jsonl;
    const int glyph = strcmp(r->opt->granularity, "glyph") == 0;
    const int zone = strcmp(r->opt->granularity, "zone") == 0;
    volatile int result = PAGE_OK;
    volatile int opened = 0;
    joiner *j = &r->join;
    memset(j, 0, sizeof *j);
    j->at_line_start = 1;
    ZEP_TRY(p) {
        const char *text;
        const zep_char_info *ci;
        int len;
        int page = ZEP_open_page(p, s->doc, pageno, s->pageoptlist);
        if (page == -1) {
            report_error(r, p, pageno);
            if (jsonl) write_page_error(r, p, pageno);
            result = PAGE_FAILED;
        } else {
            opened = 1;
            if (jsonl) {
                /* the visible size (crop box, turned by the rotation) */
                json_object o;
                double w = ZEP_opath_get_number(p, s->doc, "pages[%d]/width", pageno - 1);
                double h = ZEP_opath_get_number(p, s->doc, "pages[%d]/height", pageno - 1);
                double rot = ZEP_opath_get_number(p, s->doc, "pages[%d]/Rotate", pageno - 1);
                json_begin(&o, r->out);
                json_int(&o, "page", pageno);
                json_fixed4(&o, "width", w);
                json_fixed4(&o, "height", h);
                json_int(&o, "rotate", rot >= 0 && rot < 360 ? (int)rot : 0);
                json_end(&o);
            }
            while ((text = ZEP_get_text(p, page, &len)) != NULL) {
                if (jsonl) {
                    json_object o;
                    json_begin(&o, r->out);
                    json_string(&o, "chunk", text, (size_t)len);
                    json_end(&o);
                    while ((ci = ZEP_get_char_info(p, page)) != NULL) write_record(s, r, ci);
                } else if (glyph) {
                    ci = ZEP_get_char_info(p, page);
                    if (ci) join_glyph(j, r->out, text, len, ci);
                } else {
                    /* a chunk ends its line; a zone is a block of its own */
                    write_text(r->out, text, len, 1);
                    if (len > 0 && text[len - 1] != '\n') text_putc(r->out, '\n');
                    if (zone) text_putc(r->out, '\n');
                    j->at_line_start = 1;
                }
            }
            if (ZEP_get_errnum(p) != 0) {
                report_error(r, p, pageno);
                if (jsonl) write_page_error(r, p, pageno);
                result = PAGE_FAILED;
            }
            ZEP_close_page(p, page);
        }
    }
    ZEP_CATCH(p) {
        report_error(r, p, pageno);
        if (jsonl) write_page_error(r, p, pageno);
        result = PAGE_LOST;
    }
    read_warnings(r, pageno);
    if (!jsonl) {
        if (opened && !j->at_line_start) text_putc(r->out, '\n');
        if (!r->opt->nopgbrk) text_putc(r->out, '\f');
        text_flush(r->out);
    }
    return result;
}

static int cmp_range(const void *a, const void *b) {
    const page_range *x = a, *y = b;
    return x->first < y->first ? -1 : x->first > y->first;
}

/* 1 when the page list meets the pages from lo to hi */
static int selects_page(const options *opt, int lo, int hi) {
    int i;
    if (!opt->ranges) return 1;
    for (i = 0; i < opt->nranges; ++i)
        if (opt->ranges[i].first <= hi && opt->ranges[i].last >= lo) return 1;
    return 0;
}

static int extract(session *s, run *r) {
    const options *opt = r->opt;
    page_range all;
    const page_range *ranges = opt->ranges;
    int nranges = opt->nranges;
    int lo = opt->first ? opt->first : 1;
    int hi = s->hi;
    int next = lo; /* lowest page not yet done: ranges may overlap */
    int i;
    if (!ranges) {
        all.first = 1;
        all.last = PAGE_MAX;
        ranges = &all;
        nranges = 1;
    } else {
        qsort(opt->ranges, (size_t)opt->nranges, sizeof *opt->ranges, cmp_range);
    }
    if (s->pages == 0) {
        /* a /Count that claims pages the page tree does not hold */
        message(r, "no pages: the document's page tree holds none that can be read");
        return EXIT_PAGES_FAILED;
    }
    /* not when the text itself goes to the terminal: the two would mix */
    r->show_progress = !opt->quiet && isatty(2) && !(r->out == stdout && isatty(1)) && page_count(s, r) > 20;
    for (i = 0; i < nranges && next <= hi; ++i) {
        int pageno = ranges[i].first > next ? ranges[i].first : next;
        int last = ranges[i].last < hi ? ranges[i].last : hi;
        for (; pageno <= last; ++pageno) {
            int res;
            if (time_left(r) == 0) {
                char text[120];
                sprintf(text, "time limit of %ld seconds reached; pages from %d on not extracted", opt->timeout,
                        pageno);
                message(r, text);
                progress_erase(r);
                return EXIT_PAGES_FAILED;
            }
            ZEP_TRY(s->p) { set_time_limit(s->p, s->time_limit); }
            ZEP_CATCH(s->p) {}
            progress(r, pageno, s->pages);
            res = extract_page(s, r, pageno);
            if (ferror(r->out)) {
                /* the text goes nowhere: no use reading further pages
                 * (the caller reports the write error) */
                progress_erase(r);
                return EXIT_USAGE;
            }
            if (res != PAGE_OK && option_error(ZEP_get_errnum(s->p))) {
                /* a bad --page-options list fails every page alike */
                progress_erase(r);
                if (!opt->quiet) fputs("Try '" PROG " --help'.\n", stderr);
                return EXIT_USAGE;
            }
            if (res != PAGE_OK) r->status = EXIT_PAGES_FAILED;
            if (res == PAGE_LOST) {
                const int e = ZEP_get_errnum(s->p);
                const int nomem = e == ERR_NOMEM || e == ERR_NOMEM_UTF;
                session_close(s);
                if (nomem || session_open(s, r) != 0) {
                    progress_erase(r);
                    return EXIT_PAGES_FAILED;
                }
            }
        }
        if (last + 1 > next) next = last + 1;
    }
    progress_erase(r);
    return r->status;
}

/* Descriptors 0-2 are made open before anything else is opened, so that no
 * file of ours (the warnings log, OUT) takes the number of a closed one and
 * receives what was meant for it. /dev/null stands in, opened the other way
 * round (standard input for writing, the outputs for reading), so that text
 * sent to a closed stream still fails as it would have. */
static int open_std_descriptors(void) {
    int fd;
    for (fd = 0; fd <= 2; ++fd) {
        int got;
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        /* the lowest free number: fd itself, as those below it are open */
        got = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            return -1;
        }
    }
    return 0;
}

/* Flushes and closes OUT (standard output too); 0 when all of the text was
 * written, else a message was given. */
static int finish_output(FILE *out, const char *name) {
    int failed = fflush(out) != 0;
    int err = errno;
    if (!failed && ferror(out)) {
        failed = 1;
        err = 0;
    }
    if (fclose(out) != 0 && !failed) {
        failed = 1;
        err = errno;
    }
    if (!failed) return 0;
    if (err)
        fprintf(stderr, PROG ": %s: write error: %s\n", name, strerror(err));
    else
        fprintf(stderr, PROG ": %s: write error\n", name);
    return -1;
}

/* The identity of the document's file: the named file, or the file on
 * standard input for "-"; 0 when there is none to compare with. */
static int input_identity(const options *opt, struct stat *st) {
    if (strcmp(opt->file, "-") == 0) return fstat(STDIN_FILENO, st) == 0 && S_ISREG(st->st_mode);
    return stat(opt->file, st) == 0;
}

static int same_file(const struct stat *a, const struct stat *b) {
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* out_name NULL for standard output */
static int refuse_same_file(const options *opt, const char *out_name) {
    fprintf(stderr, PROG ": %s%s%s is the input file%s; nothing written\nTry '" PROG " --help'.\n",
            out_name ? "output '" : "standard output", out_name ? out_name : "", out_name ? "'" : "",
            strcmp(opt->file, "-") == 0 ? " (standard input)" : "");
    return EXIT_USAGE;
}

/* OUT created or emptied only after it is known not to be the document's
 * file: opened without truncation, compared, then cut. NULL with errno set,
 * or EEXIST when it is the input. */
static FILE *create_output(const char *name, const struct stat *input, int have_input) {
    struct stat st;
    FILE *f;
    int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return NULL;
    if (fstat(fd, &st) != 0 || (have_input && same_file(&st, input)) ||
        (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)) {
        int err = have_input && same_file(&st, input) ? EEXIST : errno;
        close(fd);
        errno = err;
        return NULL;
    }
    f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

int main(int argc, char **argv) {
    options opt;
    session s;
    run r;
    int done, status, have_input;
    FILE *out = stdout;
    struct stat input_st, out_st;

    memset(&input_st, 0, sizeof input_st);
#if defined(__GLIBC__)
    /* each page's text takes and gives back megabytes: trimmed at every
     * page close, the heap is grown and faulted in again for the next one
     * (about a tenth of the CPU on plain prose); kept, the peak is alike */
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif

    if (open_std_descriptors() != 0) return EXIT_USAGE;
    status = parse_args(argc, argv, &opt, &done);
    if (done && finish_output(stdout, "standard output") != 0) status = EXIT_USAGE;
    if (status != 0 || done) {
        free(opt.ranges);
        drop_password(&opt);
        return status;
    }
    /* writing the document's own file would destroy it (and the library
     * has it mapped); OUT absent is standard output */
    have_input = input_identity(&opt, &input_st);
    if (have_input) {
        const int to_stdout = !opt.out || strcmp(opt.out, "-") == 0;
        if (to_stdout ? fstat(STDOUT_FILENO, &out_st) == 0 && S_ISREG(out_st.st_mode)
                      : stat(opt.out, &out_st) == 0) {
            if (same_file(&out_st, &input_st)) {
                free(opt.ranges);
                drop_password(&opt);
                return refuse_same_file(&opt, to_stdout ? NULL : opt.out);
            }
        }
    }
    display_name = opt.file;
    if (strcmp(opt.file, "-") == 0) {
        display_name = "standard input";
        if (read_stdin(&opt) != 0) {
            free(opt.ranges);
            drop_password(&opt);
            return EXIT_NOT_OPENED;
        }
    }
    memset(&s, 0, sizeof s);
    memset(&r, 0, sizeof r);
    s.pages = -1;
    r.opt = &opt;
    r.cmap_path = cmap_searchpath();
    clock_gettime(CLOCK_MONOTONIC, &r.start);
    s.doc = -1;
    /* OUT is created only once the document has opened and the page range
     * is known to be good, so that a failed run leaves it as it was */
    if (opt.out && strcmp(opt.out, "-") != 0) out = NULL;
    if (!build_optlists(&s, &opt)) {
        fprintf(stderr, PROG ": out of memory\n");
        status = EXIT_USAGE;
    } else {
        static char buffer[1 << 16];
        if (out) setvbuf(out, buffer, _IOFBF, sizeof buffer);
        r.out = out;
        int first_ok = 1;
        if (session_open(&s, &r) != 0 || (opt.first > 1 && (first_ok = page_exists(&s, &r, opt.first)) < 0) ||
            (!first_ok && page_count(&s, &r) < 0) || (s.hi = last_page(&s, &r)) < 0) {
            status = EXIT_NOT_OPENED;
            if (s.p && option_error(ZEP_get_errnum(s.p))) {
                /* a bad --doc-options list is the command line's fault */
                if (!opt.quiet) fputs("Try '" PROG " --help'.\n", stderr);
                status = EXIT_USAGE;
            }
        } else if (!first_ok && s.pages > 0) {
            char text[120];
            sprintf(text, "first page %d after the last page %d", opt.first, s.pages);
            fprintf(stderr, PROG ": %s: %s\nTry '" PROG " --help'.\n", display_name, text);
            status = EXIT_USAGE;
        } else if (!selects_page(&opt, opt.first ? opt.first : 1, s.hi) && page_count(&s, &r) > 0) {
            fprintf(stderr, PROG ": %s: page list '%s' selects no page%s (the last page is %d)\nTry '" PROG
                    " --help'.\n", display_name, opt.pagelist, opt.first || opt.last ? " within -f/-l" : "", s.pages);
            status = EXIT_USAGE;
        } else if (!out && (out = create_output(opt.out, &input_st, have_input)) == NULL) {
            if (errno == EEXIST)
                refuse_same_file(&opt, opt.out);
            else
                fprintf(stderr, PROG ": %s: %s\n", opt.out, strerror(errno));
            status = EXIT_USAGE;
        } else {
            if (!r.out) setvbuf(out, buffer, _IOFBF, sizeof buffer);
            r.out = out;
            status = extract(&s, &r);
        }
    }
    if (out && finish_output(out, out == stdout ? "standard output" : opt.out) != 0) status = EXIT_USAGE;
    session_close(&s);
    log_stop(&r);
    show_warnings(&r);
    clear_free(s.docoptlist, s.docoptsize); /* holds the password */
    free(s.pageoptlist);
    free(r.cmap_path);
    free(opt.ranges);
    free(opt.input);
    drop_password(&opt);
    return status;
}
