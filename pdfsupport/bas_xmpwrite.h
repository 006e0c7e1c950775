// XMP serialisation: a packet's tree written back as an XMP packet text
// (xpacket header, the XML with two blanks of indentation per level, the
// trailer and optional padding) into the packet's packet_text.
#ifndef ZEP_PDFSUPPORT_BAS_XMPWRITE_H
#define ZEP_PDFSUPPORT_BAS_XMPWRITE_H

#include <cstddef>
#include <cstdint>

#include "pdfsupport/bas_xmp.h"

enum { XMP_PACKET_HEADER_LEN = 53, XMP_PADDING_LEN = 2048 };

// Stamps the dates (unless no_dates), validates when a check is pending and
// appends the header, the tree and the trailer to packet_text. date is a PDF
// date or null for the current time.
void zep_bas_xmp_stop_packet(bas_xmp_packet *packet, int unused, const char *date, int no_dates);
void zep_bas_xmp_save_header(bas_xmp_packet *packet);
// Appends the XML of the node's children.
void zep_bas_xmp_save_tree_node(bas_xmp_packet *packet, bas_xmp_node *node);
void zep_bas_xmp_save_tree_node_attribute(bas_xmp_packet *packet, bas_xmp_node *node);
// Appends a parsed name in prefix form.
void bas_xmp_save_origin(bas_xmp_packet *packet, const char *qname);
// Splits a parsed name into scratch_uri and scratch_local; nothing for a
// name without separator.
void zep_bas_xmp_split_origin(bas_xmp_packet *packet, const char *qname);
// The newest prefix recorded for the URI, or "".
const char *zep_bas_xmp_get_prefix_for_saved_uri(bas_xmp_packet *packet, const char *uri);

// The packet text (owned by the packet) and its length.
const char *zep_bas_xmp_get_xmlpacket(bas_xmp_packet *packet, size_t *length);
// A core-allocated copy of the packet text with its terminator; returns the
// length.
size_t zep_bas_xmp_copy_xmlpacket(bas_xmp_packet *packet, char **out);
void zep_bas_xmp_rewrite_xmlpacket(bas_xmp_packet *packet);
size_t zep_bas_xmp_get_padding_len();
const char *zep_bas_xmp_get_trailer_r();
const char *zep_bas_xmp_get_trailer_w();
// 1 when the text starts with either form of the UTF-8 xpacket header.
int zep_bas_xmp_has_utf8_xpacket_header(const char *text);

// The bytes of the metadata stream of a packet (the empty text for none),
// as the PDF writer is to receive them: never compressed, encrypted unless
// the caller's plain-metadata flag says otherwise.
const char *bas_xmp_metadata_stream_data(bas_xmp_packet *packet, size_t *length);

struct bas_output;

// One /Type/Metadata/Subtype/XML stream object. plain: not encrypted (pass
// the output's plain-metadata flag, /EncryptMetadata false); compress:
// deflated. length_id > 0: /Length refers to that object at generation gen
// and the caller writes it with *stream_length; otherwise the writer
// allocates and writes one. id 0 allocates the object. Returns the id.
int64_t zep_bas_write_metadata(bas_output *out, int plain, int compress, const char *bytes,
                               size_t length, int64_t id, int gen, int64_t length_id,
                               int64_t *stream_length);
// The packet's text (the empty text for none) as an uncompressed metadata
// stream; returns the stream length.
int64_t zep_bas_write_xmp_packet(bas_output *out, bas_xmp_packet *packet, int plain, int64_t id,
                                 int gen, int64_t length_id);

#endif
