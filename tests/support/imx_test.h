// The PDF reader's tests: an import object over bytes given as a disk file,
// a memfile or a callback source (with a counting mock input), without the
// document opening procedure, so that any bytes can be tokenized.
#ifndef ZEP_TESTS_SUPPORT_IMX_TEST_H
#define ZEP_TESTS_SUPPORT_IMX_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/bas_file.h"
#include "core/bas_memfile.h"
#include "pdfimport/imx_istream.h"
#include "pdfimport/imx_nav.h"
#include "pdfimport/imx_object.h"
#include "pdfimport/imx_source.h"
#include "tests/support/zep_tempdir.h"
#include "tests/support/zep_test.h"

// A callback input over a string that counts what is asked of it. step > 0
// makes every read return at most 1..step bytes (cycling), as a pipe may.
struct mock_input {
    std::string data;
    int64_t pos = 0;
    int step = 0;
    int cycle = 0;
    int reads = 0;
    int seeks = 0;
    int64_t max_end = 0;      // highest offset + length asked for
    int64_t bytes = 0;        // bytes handed out
    size_t extra = 0;         // bytes reported beyond the request (a faulty reader)
    bool fail_seek = false;
    bool seek_within = false;  // offsets past the data are refused

    static size_t read(void *opaque, void *buffer, size_t size) {
        auto *m = static_cast<mock_input *>(opaque);
        ++m->reads;
        m->max_end = std::max(m->max_end, m->pos + static_cast<int64_t>(size));
        size_t n = size;
        if (m->step > 0) n = std::min(n, static_cast<size_t>(1 + m->cycle++ % m->step));
        size_t left = m->pos < static_cast<int64_t>(m->data.size()) ? m->data.size() - static_cast<size_t>(m->pos) : 0;
        n = std::min(n, left);
        std::memcpy(buffer, m->data.data() + m->pos, n);
        m->pos += static_cast<int64_t>(n);
        m->bytes += static_cast<int64_t>(n);
        return n + m->extra;
    }
    static int seek(void *opaque, long long offset) {
        auto *m = static_cast<mock_input *>(opaque);
        ++m->seeks;
        if (m->fail_seek || (m->seek_within && offset > static_cast<long long>(m->data.size()))) return -1;
        m->pos = offset;
        return 0;
    }
};

enum class src_kind { disk, memfile, callback, mapped };

inline const char *src_kind_name(src_kind k) {
    return k == src_kind::disk      ? "disk"
           : k == src_kind::memfile ? "memfile"
           : k == src_kind::mapped  ? "mapped"
                                    : "callback";
}

// One import object with its source; the core is the caller's.
struct imx_on_bytes {
    bas_core *core;
    imx_object *imx = nullptr;
    mock_input input;
    temp_dir dir;
    std::string memname;

    imx_on_bytes(bas_core *c, const std::string &bytes, src_kind kind, int step = 7) : core(c) {
        bool failed = zep_bas_try_all(core, [&] {
            imx = zep_imx_new(core);
            if (kind == src_kind::callback) {
                input.data = bytes;
                input.step = step;
                zep_imx_src_attach_callback(imx, &input, static_cast<int64_t>(bytes.size()), mock_input::read,
                                            mock_input::seek);
                return;
            }
            std::string name = "t.pdf";
            const void *data = nullptr;
            size_t size = 0;
            if (kind == src_kind::disk || kind == src_kind::mapped) {
                name = dir.put("t.pdf", bytes);
            } else {
                // a memfile is opened as the block it names; "t.pdf" unless taken
                char taken[32];
                for (int k = 2; zep_bas_find_memfile(core, name.c_str()); ++k) {
                    std::snprintf(taken, sizeof taken, "t%d.pdf", k);
                    name = taken;
                }
                memname = name;
                zep_bas__create_memfile(core, name.c_str(), bytes.data(), bytes.size(), "copy=true");
                const bas_memfile *m = zep_bas_find_memfile(core, name.c_str());
                data = m->data;
                size = static_cast<size_t>(m->size);
            }
            const int map = kind == src_kind::mapped ? BAS_FOPEN_MAP : 0;
            bas_file *f = zep_bas_fopen(core, name.c_str(), "PDF ", data, size, BAS_FILE_READ | BAS_FOPEN_BINARY | map);
            if (!f) zep_bas_rethrow(core);
            zep_imx_src_attach_file(imx, f);
        });
        EXPECT_FALSE(failed) << zep_bas_get_errmsg(core);
    }
    ~imx_on_bytes() {
        zep_imx_delete(imx);
        if (!memname.empty()) zep_bas__delete_memfile(core, memname.c_str());
    }
    imx_on_bytes(const imx_on_bytes &) = delete;
    imx_on_bytes &operator=(const imx_on_bytes &) = delete;
    operator imx_object *() const { return imx; }
};

// An import object over bytes after the opening procedure (repair mode 2 by
// default); err and msg tell how the opening ended (0: opened).
struct imx_opened : imx_on_bytes {
    int err = 0;
    std::string msg;
    imx_opened(bas_core *c, const std::string &bytes, int repair = 2, src_kind kind = src_kind::memfile)
        : imx_on_bytes(c, bytes, kind) {
        err = raised(c, [&] { zep_imx_init_source(imx, "", repair); }, &msg);
    }
    imx_doc_props &props() const { return *zep_imx_src_get_props(imx); }
};

// The decoded data of stream object id: "<none>" when the object is not
// reached, "<null>" when the stream does not open.
inline std::string imx_stream_of(imx_object *imx, int64_t id) {
    if (!zep_imx_src_goto_obj(imx, id)) return "<none>";
    imx_istream *s = zep_imx_istr_open(imx, 0);
    if (!s) return "<null>";
    std::string out;
    char buf[4096];
    for (int n; (n = zep_imx_istr_read(s, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    zep_imx_istr_close(s);
    return out;
}

#endif
