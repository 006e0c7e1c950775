// Reads each file named on the command line three ways through the file
// object: memory-mapped, through stdio (mmiolimit 0) and as a memfile, and
// compares the bytes with what a plain read() gives. Exit status 1 when any
// file differs. Used by tools/corpus_read.sh.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "core/bas_resource.h"

namespace {

std::string plain_read(const char *name) {
    std::string out;
    int fd = open(name, O_RDONLY);
    if (fd < 0) return out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

// Through the file object, in pieces, so that the stdio path is really used.
std::string via_file(bas_file *f) {
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = zep_bas_fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    int same = 0, differ = 0;
    for (int i = 1; i < argc; ++i) {
        const char *name = argv[i];
        const std::string want = plain_read(name);
        bas_core *core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        std::string got[3];
        bool flags_ok = true;
        bool failed = zep_bas_try_all(core, [&] {
            zep_bas_new_core_init(core);
            bas_file *m = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            if (!m) zep_bas_rethrow(core);
            flags_ok &= want.empty() || (m->flags & BAS_FILE_MAPPED);
            got[0] = via_file(m);
            zep_bas_fclose(m);

            core->mmiolimit = 0;
            bas_file *s = zep_bas_fopen(core, name, "PDF ", nullptr, 0, BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
            if (!s) zep_bas_rethrow(core);
            flags_ok &= s->fp != nullptr;
            got[1] = via_file(s);
            zep_bas_fclose(s);

            zep_bas__create_memfile(core, "corpus.pdf", want.data(), want.size(), "");
            bas_file *v = zep_bas_fsearch_fopen(core, "corpus.pdf", nullptr, 0, "PDF ", BAS_FILE_READ | BAS_FOPEN_BINARY);
            if (!v) zep_bas_rethrow(core);
            flags_ok &= zep_bas_file_isvirtual(v);
            got[2] = via_file(v);
            zep_bas_fclose(v);
            zep_bas__delete_memfile(core, "corpus.pdf");
        });
        const char *err = failed ? zep_bas_get_errmsg(core) : "";
        bool ok = !failed && flags_ok && got[0] == want && got[1] == want && got[2] == want;
        if (ok) {
            ++same;
        } else {
            ++differ;
            std::printf("DIFFER %s (%zu bytes: mapped %zu, stdio %zu, memfile %zu) %s\n", name, want.size(),
                        got[0].size(), got[1].size(), got[2].size(), err);
        }
        zep_bas_delete_core(core);
    }
    std::printf("%d files: %d identical, %d differ\n", same + differ, same, differ);
    return differ ? 1 : 0;
}
