// The image output options that every image writer receives, filled from
// the option lists of ZEP_get_image_data and ZEP_write_image_file.
#ifndef ZEP_IMAGES_IP_IROPTS_H
#define ZEP_IMAGES_IP_IROPTS_H

struct zep_ir_opts {
    int compression;               // 0 auto, 1 none
    int preferredtiffcompression;  // 8 Deflate, 5 LZW
    int keepxmp;
    int keepiccprofile;
    int validatejpeg;
    char *filename;  // host form, freed with the core; null when not given
    int typeonly;
    double dpi[2];   // horizontal, vertical
};

#endif
