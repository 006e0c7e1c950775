#include "images/ip_jpeg.h"

const ip_jpeg_api *zep_jp_api() {
    static ip_jpeg_api api;
    static const ip_jpeg_api *const loaded = ZEP_BAS_DLIB_LOAD(ZEP_JPEG_SONAME, IP_JPEG_FUNCS, api) ? &api : nullptr;
    return loaded;
}

void zep_jp_fix_decompress_colorspace(j_decompress_ptr cinfo) {
    if (cinfo->num_components != 3) return;
    // libjpeg guesses from component ids when both markers are missing; a
    // marker is the stronger statement
    if (cinfo->saw_JFIF_marker)
        cinfo->jpeg_color_space = JCS_YCbCr;
    else if (cinfo->saw_Adobe_marker)
        cinfo->jpeg_color_space = cinfo->Adobe_transform ? JCS_YCbCr : JCS_RGB;
}
