// XML escaping runs on every text the ZEPML output writes: 1 MB of text
// through the escaper into a byte string, against a straightforward
// std::string escaper (per byte, entities and controls, no UTF-8 check).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_util.h"
#include "core/bas_core.h"
#include "core/bas_string.h"
#include "pdfsupport/bas_xmlesc.h"

namespace {

// Range 0: document prose with a few markup characters; range 1: UTF-8
// text (Cyrillic and CJK) with the same markup.
std::string make_text(int kind) {
    const std::string piece =
        kind == 0 ? "The \"quick\" brown fox & the lazy dog <jump> over 12 fences.\n"
                  : "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 & \xe4\xb8\x96\xe7\x95\x8c "
                    "<\xe6\x96\x87\xe5\xad\x97> \xd0\xbc\xd0\xb8\xd1\x80 \"\xc3\xa9\xc3\xa8\"\n";
    std::string text;
    while (text.size() < (1u << 20)) text += piece;
    text.resize(1u << 20);
    return text;
}

void peer_escape(std::string &out, const std::string &in) {
    for (char ch : in) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 && c != 9 && c != 10 && c != 13)
                    out += "&#xFFFD;";
                else
                    out += ch;
        }
    }
}

void BM_xmlesc_validate_text(benchmark::State &state) {
    bench_core f;
    std::string text = make_text(static_cast<int>(state.range(0)));
    bas_bs *s = zep_bas_bs_new(f.core);
    for (auto _ : state) {
        zep_bas_bs_rewrite(s);
        zep_bas_xml_validate_text(s, text.data(), static_cast<ptrdiff_t>(text.size()), 0);
        benchmark::DoNotOptimize(zep_bas_bs_get_cptr(s));
    }
    set_bytes(state, text.size());
    zep_bas_bs_delete(s);
}
BENCHMARK(BM_xmlesc_validate_text)->Arg(0)->Arg(1);

void BM_xmlesc_std_string_peer(benchmark::State &state) {
    std::string text = make_text(static_cast<int>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        peer_escape(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    set_bytes(state, text.size());
}
BENCHMARK(BM_xmlesc_std_string_peer)->Arg(0)->Arg(1);

}  // namespace
