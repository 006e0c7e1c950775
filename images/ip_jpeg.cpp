#include "images/ip_jpeg.h"

void zep_jp_fix_decompress_colorspace(j_decompress_ptr cinfo) {
    if (cinfo->num_components != 3) return;
    // libjpeg guesses from component ids when both markers are missing; a
    // marker is the stronger statement
    if (cinfo->saw_JFIF_marker)
        cinfo->jpeg_color_space = JCS_YCbCr;
    else if (cinfo->saw_Adobe_marker)
        cinfo->jpeg_color_space = cinfo->Adobe_transform ? JCS_YCbCr : JCS_RGB;
}
