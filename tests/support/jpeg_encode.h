// A JPEG stream written by libjpeg in memory, for the tests and benchmarks
// that need one made to measure.
#ifndef ZEP_TESTS_SUPPORT_JPEG_ENCODE_H
#define ZEP_TESTS_SUPPORT_JPEG_ENCODE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace zep_test_detail {

struct jpeg_settings {
    int quality = 90;
    bool progressive = false;
    unsigned restart = 0;                              // MCUs between restart markers, 0 for none
    J_COLOR_SPACE stored = JCS_UNKNOWN;                // the stream's colour space; unknown: libjpeg's choice
    std::vector<std::pair<int, std::string>> markers;  // written after the start, in order
};

// w x h samples of comps components each, row after row, in colour space
// in, as a JPEG stream.
inline std::vector<unsigned char> jpeg_encode(const unsigned char *samples, int w, int h, int comps, J_COLOR_SPACE in,
                                              const jpeg_settings &s = {}) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char *buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = comps;
    c.in_color_space = in;
    jpeg_set_defaults(&c);
    if (s.stored != JCS_UNKNOWN) jpeg_set_colorspace(&c, s.stored);
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive) jpeg_simple_progression(&c);
    c.restart_interval = s.restart;
    jpeg_start_compress(&c, TRUE);
    for (const auto &[marker, data] : s.markers)
        jpeg_write_marker(&c, marker, reinterpret_cast<const JOCTET *>(data.data()), static_cast<unsigned>(data.size()));
    const size_t stride = static_cast<size_t>(w) * static_cast<size_t>(comps);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(samples) + c.next_scanline * stride;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<unsigned char> out(buf, buf + len);
    std::free(buf);
    return out;
}

}  // namespace zep_test_detail

#endif
