// Records that hierarchy nodes of tables and cover objects point at, and
// the kind bits of those nodes, as readers of the hierarchy (the ZEPML
// writer) see them. The table and cover-object passes fill them.
#ifndef ZEP_WORDFINDER_WF_STRUCTRECS_H
#define ZEP_WORDFINDER_WF_STRUCTRECS_H

#include <cstdint>

#include "wordfinder/wf_grid.h"  // wf_table_cell, wf_table_column

// Kind bits of table nodes (besides those of wf_driver.h).
enum wf_node_table_kind : int32_t {
    WF_NODE_SUPERTABLE = 0x1000,
    WF_NODE_ROW = 0x4000,
    WF_NODE_CELL = 0x10000,        // cell of a table zone: data is a wf_table_cell
    WF_NODE_SUPERCELL = 0x20000    // supertable cell: data is a wf_table_column
};

// Kinds of cover objects.
enum wf_cover_kind : int { WF_COVER_DESTINATION = 1, WF_COVER_ANNOTATION = 2, WF_COVER_FIELD = 3 };

// A rectangle the text structure anchors (a destination, annotation or
// form field): data of a cover-anchor node.
struct wf_cover_obj {
    int id;             // the anchor id
    int matched;
    int startword, endword;
    int firstimage, secondimage;
    int startmade, endmade;  // -1 none yet, 0 placed by the hierarchy, 1 written
    int kind;           // wf_cover_kind
    double rect[4];
};

#endif
