// The document-wide list records: one record per list opened on the pages
// of a document, so that a list can continue on a later page. The handle
// owns them; the word finder reaches them through its face.
#ifndef ZEP_WORDFINDER_WF_DOCLISTS_H
#define ZEP_WORDFINDER_WF_DOCLISTS_H

#include <cstdint>

#include "core/bas_core.h"
#include "wordfinder/wf_face.h"

struct bas_us;

// One list of the document: its nesting level, label kind and its newest
// label (font, size and an own copy of the text; null when none).
struct zep_doc_list {
    int32_t level;
    int32_t kind;
    int32_t fontid;
    double fontsize;
    bas_us *text;
};

// At most this many records are kept: each label line searches them, so
// without a bound a long document would cost quadratic time. A new record
// beyond it drops the oldest.
inline constexpr int ZEP_DOC_LISTS_MAX = 10000;

// zep_wf_doc_lists_new and zep_wf_doc_lists_delete are in the face.
int zep_wf_doc_lists_count(const zep_doc_lists *lists);
// The record age steps back from the newest (0 the newest); null when
// there is none that old.
zep_doc_list *zep_wf_doc_lists_at(zep_doc_lists *lists, int age);
// Appends a record with a copy of text (null: no label); when the bound is
// reached the oldest record goes first. Returns the new record.
zep_doc_list *zep_wf_doc_lists_append(zep_doc_lists *lists, int level, int kind, int fontid, double fontsize,
                                      const bas_us *text);
// Gives a record a copy of a new label.
void zep_wf_doc_lists_set_label(zep_doc_lists *lists, zep_doc_list *rec, int fontid, double fontsize,
                                const bas_us *text);

#endif
