// Document information entries of a document being rewritten: set,
// reconciled with the XMP metadata, fed into the document digest and
// written as the /Info dictionary with the document's own other entries.
#ifndef ZEP_PDFIMPORT_IMX_INFO_H
#define ZEP_PDFIMPORT_IMX_INFO_H

#include <cstdint>

#include "pdfimport/imx_object.h"
#include "pdfsupport/bas_output.h"

struct bas_xmp_packet;

struct imx_info_entry {
    char *key;    // UTF-8, without slash
    char *value;  // UTF-8, or null
    uint64_t value_len;
    int write;
};

struct imx_info {
    imx_info_entry *entries;
    uint64_t count;
    uint64_t capacity;
};

imx_info *zep_imx_info_new(bas_core *core);
void zep_imx_info_delete(bas_core *core, imx_info *info);
void zep_imx_info_set(imx_object *imx, imx_info *info, const char *key, const char *value, uint64_t length);
void zep_imx_info_feed_digest(imx_object *imx, imx_info *info, bas_output *out, const char *moddate,
                              int docid_mode);
// mode 1 keeps /CreationDate out; mode 2 also adds entries to the packet
// (packet_mode is the packet's insertion mode).
int zep_imx_info_synchronize(imx_object *imx, imx_info *info, bas_xmp_packet *packet, uint32_t packet_mode,
                             int mode, int force);
int64_t zep_imx_info_write(imx_object *imx, imx_info *info, bas_output *out, int64_t id, int gen, int copy_mode);

#endif
