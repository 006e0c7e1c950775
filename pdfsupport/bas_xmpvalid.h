// XMP validation against the PDF/A rules and the standard-mode switch that
// decides which identification properties a packet writes.
#ifndef ZEP_PDFSUPPORT_BAS_XMPVALID_H
#define ZEP_PDFSUPPORT_BAS_XMPVALID_H

#include <cstdint>

#include "pdfsupport/bas_xmp.h"

// Reason codes of bas_xmp_report_property_validation_error.
enum {
    XMP_REASON_FORBIDDEN = -1,
    XMP_REASON_NO_DESCRIPTION = -2,
    XMP_REASON_WRONG_TYPE = -4,
    XMP_REASON_WRONG_FORM = -5,
    XMP_REASON_UNDESCRIBED_CUSTOM = -6,
    XMP_REASON_UNDESCRIBED_STANDARD = -7,
    XMP_REASON_STRUCT_AS_SIMPLE = -8,
    XMP_REASON_CONTAINER_PREFIX = -9,
    XMP_REASON_OTHER_PART = -10,
    XMP_REASON_NO_SCHEMA = -11
};

// on: std_mode becomes bits; off: the bits are removed. With insert set,
// the PDF/X and PDF/VCR extension-schema descriptions that a PDF/A mode
// needs are parsed into the packet (once each).
void zep_bas_xmp_switch_standard_mode(bas_xmp_packet *packet, uint32_t bits, int on, int insert);
uint32_t zep_bas_xmp_get_active_standard_mode(const bas_xmp_packet *packet);
// 1 when the node's role needs a standard-mode bit the packet lacks.
int zep_bas_xmp_skip_nomatch_standard(const bas_xmp_packet *packet, const bas_xmp_node *node);

// Checks one element or attribute property before its node is made; may
// rename *qname and change *types.
void bas_xmp_check_node_data_validation(bas_xmp_packet *packet, bas_xmp_node *schema,
                                        bas_xmp_node *parent, const char **qname, const char *local,
                                        bas_xmp_types *types);
void bas_xmp_report_property_validation_error(bas_xmp_packet *packet, int reason, bas_xmp_node *schema,
                                              bas_xmp_node *node, const char *qname, const char *local);

// Runs the custom-schema check on the suspected nodes when a check is
// pending and the PDF/A checks apply.
void zep_bas_xmp_validate_packet(bas_xmp_packet *packet);
// 1 when an object's packet validates under its own settings or, after a
// non-fatal error, under the document packet's.
int zep_bas_xmp_validate_object_packet(bas_core *core, bas_xmp_packet *document, bas_xmp_packet *object);
void bas_xmp_validate_suspected_tree_node(bas_xmp_packet *packet, bas_xmp_node *node);
void bas_xmp_validate_suspected_custom_schemas(bas_xmp_packet *packet, bas_xmp_node *node);

// Whether the PDF/A checks apply (validation level 2 or more, PDF/A mode,
// purpose 1 or 2).
bool bas_xmp_pdfa_checks(const bas_xmp_packet *packet);

extern const char bas_xmp_pdfxid_extension_schema[];
extern const char bas_xmp_pdfvcrid_extension_schema[];

#endif
