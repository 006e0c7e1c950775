// The list passes of the paragraph analysis: label candidates at line
// starts with their confirmation, and the lists and list items built on
// the paragraph records.
#include "wordfinder/wf_para.h"

void wf_para_list_labels(wf_context *, wf_word **, int) {
    // no label is confirmed yet: the line scan's labels stay as they are
}

void wf_para_lists(wf_context *, wf_word **, int) {
    // no lists are built yet
}
