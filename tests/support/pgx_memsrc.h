// A stand-in for the PDF source that the content parser talks to: in-memory
// objects and the inline-image registry in plain containers, and a pull
// input over byte strings (one stream or a contents array of several) that
// hands out a few bytes per read. Used by the tests, the fuzz target and the
// benchmarks; no test framework needed.
#ifndef ZEP_TESTS_SUPPORT_PGX_MEMSRC_H
#define ZEP_TESTS_SUPPORT_PGX_MEMSRC_H

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pageparser/pgx_errnum.h"
#include "pageparser/pgx_parse.h"
#include "pdfimport/imx_object.h"

namespace pgx_test {

class memsrc {
public:
    explicit memsrc(bas_core *core) : core_(core) {
        zep_pgx_register_errtab(core);
        // the import block, as an import object registers it
        if (!core->priv->err_tables[BAS_ERRTAB_IMPORT])
            zep_bas_register_errtab(core, BAS_ERRTAB_IMPORT, &imx_errors_block);
    }
    memsrc(const memsrc &) = delete;
    memsrc &operator=(const memsrc &) = delete;

    pgx_source source() { return pgx_source{core_, this, &ops_}; }

    std::vector<std::string> imos;  // index = location number
    std::map<std::pair<long, uint64_t>, pgx_fileloc> registry;
    int lookups = 0;

private:
    static memsrc *self(void *p) { return static_cast<memsrc *>(p); }
    static int get(void *p, const pgx_ii_key *key, pgx_fileloc *loc) {
        memsrc *m = self(p);
        ++m->lookups;
        auto it = m->registry.find({key->objnum, key->offset});
        if (it == m->registry.end()) return 0;
        *loc = it->second;
        return 1;
    }
    static void put(void *p, const pgx_ii_key *key, const pgx_fileloc *loc) {
        self(p)->registry.emplace(std::make_pair(key->objnum, key->offset), *loc);
    }
    static void add(void *p, bas_bs *bytes, pgx_fileloc *loc) {
        memsrc *m = self(p);
        m->imos.emplace_back(zep_bas_detail::bs_data(bytes), zep_bas_bs_length(bytes));
        zep_bas_bs_delete(bytes);
        *loc = pgx_fileloc{3, 0, static_cast<long>(m->imos.size() - 1), 0};
    }
    static void error(void *p, int errnum, const char *t3, const char *t4) {
        zep_bas_raise(self(p)->core_, errnum, "memory", "", t3, t4);
    }
    bas_core *core_;
    const pgx_source_ops ops_ = {get, put, add, error};
};

// Streams read as one, chunk bytes per read; -1 between two streams.
class meminput {
public:
    struct stream {
        long objnum;
        std::string bytes;
    };
    explicit meminput(std::vector<stream> streams, size_t chunk = 7)
        : streams_(std::move(streams)), chunk_(chunk ? chunk : 1) {}
    meminput(long objnum, std::string bytes, size_t chunk = 7)
        : meminput(std::vector<stream>{{objnum, std::move(bytes)}}, chunk) {}

    pgx_input input() { return pgx_input{this, read, curr_id, close}; }
    bool closed = false;

private:
    static long read(void *p, unsigned char *buf, size_t n) {
        meminput *m = static_cast<meminput *>(p);
        while (m->cur_ < m->streams_.size()) {
            const std::string &s = m->streams_[m->cur_].bytes;
            if (m->pos_ < s.size()) {
                size_t k = std::min(std::min(n, m->chunk_), s.size() - m->pos_);
                std::memcpy(buf, s.data() + m->pos_, k);
                m->pos_ += k;
                return static_cast<long>(k);
            }
            if (m->cur_ + 1 >= m->streams_.size()) return 0;
            ++m->cur_;
            m->pos_ = 0;
            return -1;
        }
        return 0;
    }
    static long curr_id(void *p) {
        meminput *m = static_cast<meminput *>(p);
        return m->cur_ < m->streams_.size() ? m->streams_[m->cur_].objnum : -1;
    }
    static void close(void *p) { static_cast<meminput *>(p)->closed = true; }

    std::vector<stream> streams_;
    size_t chunk_;
    size_t cur_ = 0;
    size_t pos_ = 0;
};

}  // namespace pgx_test

#endif
