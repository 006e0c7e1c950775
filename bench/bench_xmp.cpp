// XMP parsing of 100 KB and 400 KB packets into a packet's tree, against
// expat alone with empty handlers over the same text (the floor any
// expat-based parser stands on); the two sizes show the cost growing with
// the size alone. Writing a parsed packet back, against copying text of
// the written size into a std::string in pieces of one line.
#include <benchmark/benchmark.h>

#include <expat.h>

#include <string>

#include "core/bas_core.h"
#include "pdfsupport/bas_xmp.h"
#include "pdfsupport/bas_xmpparse.h"
#include "pdfsupport/bas_xmpwrite.h"

namespace {

// Measures reading XMP packets into a tree and writing them back, each beside a simple peer.
// Packet texts are generated once per size and shared by the library and expat runs. The fixture
// owns the core that library calls need, so a packet must be deleted before its fixture goes out
// of scope. Parsing builds and deletes a packet in every iteration, while the write benchmark
// parses once before its loop and then only writes. The copying peer first lets the library write
// the packet, then times moving that text alone.
struct xmp_fixture {
    bas_core *core;
    xmp_fixture() {
        core = zep_bas_new_core(nullptr, nullptr, nullptr, nullptr, nullptr, "ZEP", "5", "5.4p2");
        zep_bas_try_all(core, [&] { zep_bas_new_core_init(core); });
    }
    ~xmp_fixture() { zep_bas_delete_core(core); }
};

// Descriptions of dc (with a keyword bag), xmp dates and a custom schema,
// repeated up to 100 KB.
std::string make_packet(size_t kb) {
    std::string body;
    // The limit is tested before each round, so the body ends with the complete group that reaches
    // it: for kb = 100, at least 102400 bytes, with the wrapper on top.
    for (int i = 0; body.size() < kb * 1024; ++i) {
        // The counter goes into the values and also into the my:v element name, so the custom
        // properties are my:v0, my:v1 and so on, while dc:title and the others recur under the
        // same name.
        const std::string n = std::to_string(i);
        body += "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
                "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Title &amp; text " + n +
                "</rdf:li></rdf:Alt></dc:title><dc:subject><rdf:Bag><rdf:li>alpha</rdf:li>"
                "<rdf:li>beta</rdf:li><rdf:li>gamma " + n + "</rdf:li></rdf:Bag></dc:subject>"
                "</rdf:Description>\n<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
                "xmp:CreateDate='2024-01-02T03:04:05+01:00' xmp:CreatorTool='tool " + n + "'/>\n"
                "<rdf:Description rdf:about='' xmlns:my='http://example.com/my/'><my:v" + n +
                ">value</my:v" + n + "></rdf:Description>\n";
    }
    return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n" +
           body + "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// The first call builds both texts, whichever size is asked for. The benchmarks call it ahead of
// their loops, which keeps the generation out of the timing. Any kb other than 100 selects the
// large text.
const std::string &packet_text(int64_t kb) {
    static const std::string small = make_packet(100);
    static const std::string large = make_packet(400);
    return kb == 100 ? small : large;
}

// Creation, parsing and deletion all fall inside the loop, matching the peer, which creates and
// frees its parser each time.
void BM_XmpParse(benchmark::State &state) {
    xmp_fixture f;
    const std::string &text = packet_text(state.range(0));
    for (auto _ : state) {
        zep_bas_try_all(f.core, [&] {
            bas_xmp_packet *p = zep_bas_xmp_create_empty_packet(f.core, 0, 1, 1, 0, 0);
            zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), nullptr);
            benchmark::DoNotOptimize(p->root);
            zep_bas_xmp_delete_packet(p);
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmpParse)->Arg(100)->Arg(400);

// Empty, but registered, so that expat still prepares names, attributes and text and makes the
// calls.
void XMLCALL no_start(void *, const XML_Char *, const XML_Char **) {}
void XMLCALL no_end(void *, const XML_Char *) {}
void XMLCALL no_text(void *, const XML_Char *, int) {}

void BM_XmpParsePeerExpat(benchmark::State &state) {
    const std::string &text = packet_text(state.range(0));
    for (auto _ : state) {
        // The NS variant resolves prefixes and hands over names as URI, separator and local name,
        // so namespace work is part of the floor.
        XML_Parser parser = XML_ParserCreateNS("UTF-8", '\x7f');
        XML_SetElementHandler(parser, no_start, no_end);
        XML_SetCharacterDataHandler(parser, no_text);
        // the same 2048-byte pieces
        for (size_t at = 0;; at += 2048) {
            // A piece shorter than 2048 is the last and is flagged as final. A text of exactly
            // 4096 bytes gives pieces of 2048, 2048 and 0, the empty one only ending the document.
            // The break keeps at from passing the size, so the subtraction cannot wrap.
            const size_t n = text.size() - at < 2048 ? text.size() - at : 2048;
            XML_Parse(parser, text.data() + at, static_cast<int>(n), n < 2048);
            if (n < 2048) break;
        }
        XML_ParserFree(parser);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmpParsePeerExpat)->Arg(100)->Arg(400);

void BM_XmpWrite(benchmark::State &state) {
    xmp_fixture f;
    const std::string &text = packet_text(100);
    // Declared outside the lambda because the packet parsed there is used by every iteration and
    // deleted after the loop.
    bas_xmp_packet *p = nullptr;
    zep_bas_try_all(f.core, [&] {
        p = zep_bas_xmp_create_empty_packet(f.core, 0, 1, 1, 0, 1);
        zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), nullptr);
    });
    // Receives the length of the written text, so the rate below is over output bytes, not over
    // the size of the parsed input.
    size_t n = 0;
    for (auto _ : state) {
        zep_bas_try_all(f.core, [&] {
            // The same packet is written again each time, so its output is restarted before
            // stop_packet finishes it and the text is fetched.
            zep_bas_xmp_rewrite_xmlpacket(p);
            zep_bas_xmp_stop_packet(p, 0, nullptr, 1);
            benchmark::DoNotOptimize(zep_bas_xmp_get_xmlpacket(p, &n));
        });
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    zep_bas_xmp_delete_packet(p);
}
BENCHMARK(BM_XmpWrite);

// The written text, line by line into a std::string.
void BM_XmpWritePeerStringCopy(benchmark::State &state) {
    xmp_fixture f;
    const std::string &text = packet_text(100);
    std::string written;
    zep_bas_try_all(f.core, [&] {
        bas_xmp_packet *p = zep_bas_xmp_create_empty_packet(f.core, 0, 1, 1, 0, 1);
        zep_bas_xmp_add_xml_to_packet(p, 0x20002, text.data(), text.size(), nullptr);
        zep_bas_xmp_stop_packet(p, 0, nullptr, 1);
        size_t n = 0;
        const char *t = zep_bas_xmp_get_xmlpacket(p, &n);
        // Copied out because the packet that gave the text is deleted next; the timed loop needs
        // no library call.
        written.assign(t, n);
        zep_bas_xmp_delete_packet(p);
    });
    for (auto _ : state) {
        // A new string each time, so its growth by reallocation is part of the cost.
        std::string out;
        for (size_t at = 0; at < written.size();) {
            size_t end = written.find('\n', at);
            // The newline goes with its line, and a last line without one runs to the end. For
            // "ab\ncd" the pieces are 0 to 3 and 3 to 5. end is always beyond at, so the loop
            // advances.
            end = end == std::string::npos ? written.size() : end + 1;
            out.append(written, at, end - at);
            at = end;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written.size()));
}
BENCHMARK(BM_XmpWritePeerStringCopy);

}  // namespace
