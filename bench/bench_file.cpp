// Reading a 50 MB file through the file object, mapped and through stdio,
// against a plain read() loop into the same 64 KiB buffer.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_file.h"

namespace {

// Times one pass over the same temporary file through different readers, so that their byte rates
// can be compared. bench_file() writes the file on its first call and afterwards only returns its
// name; each case calls it before its timed loop. A pass opens the file, reads it, sums bytes with
// touch() and closes it, so the cost of opening counts for every reader.
constexpr size_t FILE_SIZE = 50u * 1024u * 1024u;
constexpr size_t PIECE = 65536;

const std::string &bench_file() {
    static const std::string name = [] {
        std::string n = "/tmp/zep_bench_file_" + std::to_string(getpid()) + ".bin";
        FILE *f = std::fopen(n.c_str(), "wb");
        std::vector<unsigned char> block(1 << 20);
        // The pattern repeats every 256 bytes and starts 7, 38, 69. In full 64 KiB pieces touch()
        // meets only sevens, 12800 of them, so a whole pass sums to 89600.
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 31 + 7);
        for (size_t done = 0; done < FILE_SIZE; done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
        std::atexit([] { std::remove(bench_file().c_str()); });
        return n;
    }();
    return name;
}

// sum of every 4096th byte, so that no reader can skip the data
unsigned touch(const unsigned char *p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; i += 4096) s += p[i];
    return s;
}

void read_object(benchmark::State &state, uint64_t mmiolimit) {
    bench_core f;
    // The limit must be in place before the open. It is the only thing in which the two callers
    // differ: the open flags ask for mapping in both.
    f.core->mmiolimit = mmiolimit;
    const std::string &name = bench_file();
    std::vector<unsigned char> buf(PIECE);
    for (auto _ : state) {
        bas_file *file = zep_bas_fopen(f.core, name.c_str(), "PDF ", nullptr, 0,
                                       BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
        unsigned s = 0;
        size_t n;
        while ((n = zep_bas_fread(buf.data(), 1, PIECE, file)) > 0) s += touch(buf.data(), n);
        zep_bas_fclose(file);
        benchmark::DoNotOptimize(s);
    }
    set_bytes(state, FILE_SIZE);
}

void BM_file_read_mapped(benchmark::State &state) { read_object(state, 2147483648ULL); }
BENCHMARK(BM_file_read_mapped)->Unit(benchmark::kMillisecond);

void BM_file_read_stdio(benchmark::State &state) { read_object(state, 0); }
BENCHMARK(BM_file_read_stdio)->Unit(benchmark::kMillisecond);

// mapped and taken whole, without a copy
void BM_file_readall_mapped(benchmark::State &state) {
    bench_core f;
    const std::string &name = bench_file();
    for (auto _ : state) {
        bas_file *file = zep_bas_fopen(f.core, name.c_str(), "PDF ", nullptr, 0,
                                       BAS_FILE_READ | BAS_FOPEN_BINARY | BAS_FOPEN_MAP);
        size_t n = 0;
        const unsigned char *all = zep_bas_freadall(file, &n);
        // The bytes are not a copy, so the sum has to be taken before the file is closed.
        unsigned s = touch(all, n);
        zep_bas_fclose(file);
        benchmark::DoNotOptimize(s);
    }
    set_bytes(state, FILE_SIZE);
}
BENCHMARK(BM_file_readall_mapped)->Unit(benchmark::kMillisecond);

// the peer: open() and a read() loop
void BM_file_read_syscall(benchmark::State &state) {
    const std::string &name = bench_file();
    std::vector<unsigned char> buf(PIECE);
    for (auto _ : state) {
        int fd = open(name.c_str(), O_RDONLY);
        unsigned s = 0;
        // Signed, because read() returns -1 on failure; the loop ends on that as well as on 0 at
        // the end of the file.
        ssize_t n;
        while ((n = read(fd, buf.data(), PIECE)) > 0) s += touch(buf.data(), static_cast<size_t>(n));
        close(fd);
        benchmark::DoNotOptimize(s);
    }
    set_bytes(state, FILE_SIZE);
}
BENCHMARK(BM_file_read_syscall)->Unit(benchmark::kMillisecond);

}  // namespace
