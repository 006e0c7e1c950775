// Parsing XMP text with expat into a packet's node tree.
#ifndef ZEP_PDFSUPPORT_BAS_XMPPARSE_H
#define ZEP_PDFSUPPORT_BAS_XMPPARSE_H

#include <cstddef>
#include <cstdint>

#include "pdfsupport/bas_xmp.h"

// Delivers up to size bytes into buffer; 0 or less ends the input.
typedef long (*bas_xmp_readproc)(void *opaque, void *buffer, size_t size);

enum {
    XMP_READ_BLOCK = 2048,
    // elements nested deeper than this are refused as malformed
    XMP_MAX_NESTING = 256,
    // each element and attribute becomes a node of some hundred bytes:
    // a packet of more is refused as too large (a few real packets with
    // long histories reach some ten thousand)
    XMP_MAX_ITEMS = 200000
};

// Parses the whole text and merges it into the packet; error
// BAS_E_ERROR_PARSING_XML on malformed XML.
void zep_bas_xmp_add_xml_to_packet(bas_xmp_packet *packet, uint32_t mode, const char *text,
                                   size_t length, const char *caller);
// Reads blocks until the reader delivers nothing; 0 when the first read
// delivered nothing, else 2048 times the number of blocks read.
size_t zep_bas_xmp_add_xmlstream_to_packet(bas_xmp_packet *packet, uint32_t mode, void *opaque,
                                           bas_xmp_readproc read, const char *caller);

// Wraps the simple value of a node whose type asks for an array into that
// array (rdf:li items; x-default for a language alternative).
void bas_xmp_fake_container(bas_xmp_packet *packet, bas_xmp_node *node);

void bas_expat_initialize_parser(bas_xmp_packet *packet);
void bas_expat_cleanup_parser(bas_xmp_packet *packet);

#endif
