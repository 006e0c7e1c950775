// Merging XMP trees into a packet's tree.
#ifndef ZEP_PDFSUPPORT_BAS_XMPMERGE_H
#define ZEP_PDFSUPPORT_BAS_XMPMERGE_H

#include "pdfsupport/bas_xmp.h"

void bas_xmp_merge_trees(bas_xmp_packet *packet, bas_xmp_node *dst, bas_xmp_node *src);
void bas_xmp_merge_tree_nodes(bas_xmp_packet *packet, bas_xmp_node *dst, bas_xmp_node *src);
// A deep copy of src as the last child of parent.
bas_xmp_node *bas_xmp_append_tree_node(bas_xmp_packet *packet, bas_xmp_node *parent,
                                       const bas_xmp_node *src);
// 1, or 0 when dst is not among its parent's children.
int bas_xmp_replace_tree_node(bas_xmp_packet *packet, bas_xmp_node *dst, bas_xmp_node *src);
void bas_xmp_merge_tree_nodes_attributes(bas_xmp_packet *packet, bas_xmp_node *dst,
                                         const bas_xmp_node *src);
void bas_xmp_acquire_alias_tree_node(bas_xmp_packet *packet, bas_xmp_node *root,
                                     bas_xmp_node *node);
void bas_xmp_merge_tree_inside(bas_xmp_packet *packet, bas_xmp_node *root);
// Nodes that took gone (or a node below it) as an alias forget it, before
// gone is released.
void bas_xmp_drop_aliases_into(bas_xmp_packet *packet, const bas_xmp_node *gone);
void zep_bas_xmp_merge_packets(bas_xmp_packet *packet, bas_xmp_packet *other);

#endif
