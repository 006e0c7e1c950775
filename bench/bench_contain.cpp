// Containers and strings of the core against their standard-library
// counterparts: bas_vtr push and index against std::vector, bas_us append
// against std::u16string, set insert and find against std::set.
// Ratios mean something only from a Release build (link-time optimisation
// inlines the set wrappers and the push path) and with repetitions,
// interleaved (--benchmark_enable_random_interleaving) on a shared machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_contain.h"
#include "core/bas_core.h"
#include "core/bas_string.h"

namespace {

constexpr int N = 1 << 16;

// ---------------------------------------------------------------------------
// push into a new container, allocation included (allocator thresholds are
// fixed in bench_alloc.cpp); one untimed round first touches the heap.

void vtr_push_round(bas_core *core) {
    bas_vtr *v = zep_bas_vtr_new(core, &bas_int_ced, nullptr, nullptr);
    for (int i = 0; i < N; ++i) zep_bas_vtr_push(v, int) = i;
    benchmark::DoNotOptimize(v->size);
    benchmark::ClobberMemory();
    zep_bas_vtr_delete(v);
}

void BM_vtr_push(benchmark::State &state) {
    bench_core c;
    vtr_push_round(c.core);
    for (auto _ : state) vtr_push_round(c.core);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_vtr_push);

// reached through a pointer, as the bas_vtr is (see the kept-storage case)
void stdvector_push_round() {
    auto *v = new std::vector<int>;
    benchmark::DoNotOptimize(v);
    for (int i = 0; i < N; ++i) v->push_back(i);
    benchmark::ClobberMemory();
    delete v;
}

void BM_stdvector_push(benchmark::State &state) {
    stdvector_push_round();
    for (auto _ : state) stdvector_push_round();
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_push);

// Pushing into storage that exists already (chunks kept by resize to 0,
// capacity kept by clear): the cost of push itself. Both containers live on
// the heap and are reached through a pointer, as a bas_vtr always is; one
// untimed fill first touches their pages.
void BM_vtr_push_reuse(benchmark::State &state) {
    bench_core c;
    bas_vtr *v = zep_bas_vtr_new(c.core, &bas_int_ced, nullptr, nullptr);
    for (int i = 0; i < N; ++i) zep_bas_vtr_push(v, int) = i;
    for (auto _ : state) {
        zep_bas_vtr_resize(v, 0);
        for (int i = 0; i < N; ++i) zep_bas_vtr_push(v, int) = i;
        benchmark::ClobberMemory();
    }
    zep_bas_vtr_delete(v);
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_vtr_push_reuse);

void BM_stdvector_push_reuse(benchmark::State &state) {
    auto *v = new std::vector<int>;
    benchmark::DoNotOptimize(v);
    for (int i = 0; i < N; ++i) v->push_back(i);
    for (auto _ : state) {
        v->clear();
        for (int i = 0; i < N; ++i) v->push_back(i);
        benchmark::ClobberMemory();
    }
    delete v;
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_push_reuse);

// Not a peer: a local vector whose pointers the compiler keeps in registers
// for the whole loop, which no container reached through a pointer gets.
void BM_stdvector_push_reuse_local(benchmark::State &state) {
    std::vector<int> v;
    for (int i = 0; i < N; ++i) v.push_back(i);
    for (auto _ : state) {
        v.clear();
        for (int i = 0; i < N; ++i) v.push_back(i);
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_push_reuse_local);

// ---------------------------------------------------------------------------
// index: sequential and random, the chunked vector with its range check
// against std::vector with (at) and without (operator[]) one

struct filled {
    bench_core c;
    bas_vtr *v;
    std::vector<int> sv;
    std::vector<int> idx;
    filled() {
        v = zep_bas_vtr_new(c.core, &bas_int_ced, nullptr, nullptr);
        for (int i = 0; i < N; ++i) {
            zep_bas_vtr_push(v, int) = i;
            sv.push_back(i);
        }
        std::mt19937 rng(1);
        for (int i = 0; i < N; ++i) idx.push_back(static_cast<int>(rng() % N));
    }
    ~filled() { zep_bas_vtr_delete(v); }
};

void BM_vtr_index_seq(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < N; ++i) sum += zep_bas_vtr_at(f.v, int, i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_vtr_index_seq);

// the same walk chunk by chunk: the inner loop runs over contiguous items
void BM_vtr_span_seq(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0, n = 0; i < N; i += n) {
            const int *p = static_cast<const int *>(zep_bas_detail::vtr_span(f.v, i, &n));
            for (int k = 0; k < n; ++k) sum += p[k];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_vtr_span_seq);

void BM_stdvector_at_seq(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < N; ++i) sum += f.sv.at(static_cast<size_t>(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_at_seq);

void BM_stdvector_index_seq(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i = 0; i < N; ++i) sum += f.sv[static_cast<size_t>(i)];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_index_seq);

void BM_vtr_index_random(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i : f.idx) sum += zep_bas_vtr_at(f.v, int, i);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_vtr_index_random);

void BM_stdvector_at_random(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i : f.idx) sum += f.sv.at(static_cast<size_t>(i));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_at_random);

void BM_stdvector_index_random(benchmark::State &state) {
    filled f;
    for (auto _ : state) {
        long sum = 0;
        for (int i : f.idx) sum += f.sv[static_cast<size_t>(i)];
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdvector_index_random);

// ---------------------------------------------------------------------------
// UTF-16 append: unit by unit and in pieces of 8 units, to short (40 units)
// and long (64 Ki units) strings

void BM_us_putc(benchmark::State &state) {
    bench_core c;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bas_us *s = zep_bas_us_new(c.core, nullptr, 0);
        for (int i = 0; i < n; ++i) zep_bas_us_putc(s, 0x400 + (i & 0xFF));
        benchmark::DoNotOptimize(s->length);
        zep_bas_us_delete(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_us_putc)->Arg(40)->Arg(N);

void BM_u16string_push_back(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::u16string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(0x400 + (i & 0xFF)));
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_u16string_push_back)->Arg(40)->Arg(N);

const uint16_t piece[8] = {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x2C, 0x20, 0x43F};

void BM_us_write8(benchmark::State &state) {
    bench_core c;
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bas_us *s = zep_bas_us_new(c.core, nullptr, 0);
        for (int i = 0; i < n; i += 8) zep_bas_us_write(s, piece, 8);
        benchmark::DoNotOptimize(s->length);
        zep_bas_us_delete(s);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_us_write8)->Arg(40)->Arg(N);

void BM_u16string_append8(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const auto *p = reinterpret_cast<const char16_t *>(piece);
    for (auto _ : state) {
        std::u16string s;
        for (int i = 0; i < n; i += 8) s.append(p, 8);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_u16string_append8)->Arg(40)->Arg(N);

// ---------------------------------------------------------------------------
// sets: insert N random keys, then find n keys (about 40 % present) in a set
// built from n keys; the small set (about 40 KB of nodes) stays in the core's
// own cache, the large one (3 MB) does not and is sensitive to what other
// processes do to the shared cache

std::vector<int64_t> set_keys(int n = N) {
    std::mt19937_64 rng(7);
    std::vector<int64_t> k(static_cast<size_t>(n));
    for (auto &x : k) x = static_cast<int64_t>(rng() % (2 * static_cast<uint64_t>(n)));
    return k;
}

int cmp_elem(const void *a, const void *b) {
    auto x = reinterpret_cast<intptr_t>(a), y = reinterpret_cast<intptr_t>(b);
    return x < y ? -1 : x > y;
}

void BM_avl_uset_insert(benchmark::State &state) {
    bench_core c;
    auto keys = set_keys();
    for (auto _ : state) {
        bas_uset *s = zep_bas_uset_new(c.core, cmp_elem, nullptr);
        for (int64_t k : keys) zep_bas_uset_insert(s, reinterpret_cast<void *>(k + 1));
        benchmark::DoNotOptimize(zep_bas_uset_size(s));
        zep_bas_uset_delete(s);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_avl_uset_insert);

void BM_id_uset_insert(benchmark::State &state) {
    bench_core c;
    auto keys = set_keys();
    for (auto _ : state) {
        bas_id_uset *s = zep_bas_id_uset_new(c.core, nullptr);
        for (int64_t k : keys) zep_bas_id_uset_insert(s, k);
        benchmark::DoNotOptimize(zep_bas_id_uset_size(s));
        zep_bas_id_uset_delete(s);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_id_uset_insert);

void BM_stdset_insert(benchmark::State &state) {
    auto keys = set_keys();
    for (auto _ : state) {
        std::set<int64_t> s;
        for (int64_t k : keys) s.insert(k);
        benchmark::DoNotOptimize(s.size());
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdset_insert);

void BM_avl_uset_find(benchmark::State &state) {
    bench_core c;
    const int n = static_cast<int>(state.range(0));
    auto keys = set_keys(n);
    bas_uset *s = zep_bas_uset_new(c.core, cmp_elem, nullptr);
    for (int64_t k : keys) zep_bas_uset_insert(s, reinterpret_cast<void *>(k + 1));
    for (auto _ : state) {
        long hits = 0;
        for (int i = 0; i < n; ++i) hits += zep_bas_uset_find(s, reinterpret_cast<void *>(i + 1)) != nullptr;
        benchmark::DoNotOptimize(hits);
    }
    zep_bas_uset_delete(s);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_avl_uset_find)->Arg(1 << 10)->Arg(N);

void BM_id_uset_find(benchmark::State &state) {
    bench_core c;
    const int n = static_cast<int>(state.range(0));
    auto keys = set_keys(n);
    bas_id_uset *s = zep_bas_id_uset_new(c.core, nullptr);
    for (int64_t k : keys) zep_bas_id_uset_insert(s, k);
    for (auto _ : state) {
        long hits = 0;
        for (int i = 0; i < n; ++i) hits += zep_bas_id_uset_count(s, i);
        benchmark::DoNotOptimize(hits);
    }
    zep_bas_id_uset_delete(s);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_id_uset_find)->Arg(1 << 10)->Arg(N);

void BM_stdset_find(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    auto keys = set_keys(n);
    std::set<int64_t> s(keys.begin(), keys.end());
    for (auto _ : state) {
        long hits = 0;
        for (int i = 0; i < n; ++i) hits += s.count(i);
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_stdset_find)->Arg(1 << 10)->Arg(N);

std::vector<std::string> string_keys() {
    std::mt19937 rng(8);
    std::vector<std::string> k(N);
    for (auto &x : k) x = "/Name" + std::to_string(rng() % (2 * N));
    return k;
}

void BM_string_uset_insert_find(benchmark::State &state) {
    bench_core c;
    auto keys = string_keys();
    for (auto _ : state) {
        bas_string_uset *s = zep_bas_string_uset_new(c.core, nullptr);
        for (auto &k : keys) zep_bas_string_uset_insert(s, k.c_str());
        long hits = 0;
        for (auto &k : keys) hits += zep_bas_string_uset_count(s, k.c_str());
        benchmark::DoNotOptimize(hits);
        zep_bas_string_uset_delete(s);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_string_uset_insert_find);

// std::set over the same pointers (the key sets store pointers, never copies)
struct cstr_less {
    bool operator()(const char *a, const char *b) const { return std::strcmp(a, b) < 0; }
};

void BM_stdset_cstr_insert_find(benchmark::State &state) {
    auto keys = string_keys();
    for (auto _ : state) {
        std::set<const char *, cstr_less> s;
        for (auto &k : keys) s.insert(k.c_str());
        long hits = 0;
        for (auto &k : keys) hits += static_cast<long>(s.count(k.c_str()));
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * N);
}
BENCHMARK(BM_stdset_cstr_insert_find);

}  // namespace
