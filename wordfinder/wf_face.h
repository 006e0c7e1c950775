// The engine's one door into the word finder. The word finder analyses the
// layout of one page; its whole state is one record, wf_context, which the
// engine makes when it opens a page at a granularity other than glyph and
// deletes when it closes the page. The engine holds it only by pointer, so
// nothing of the word finder but this header is seen from outside.
#ifndef ZEP_WORDFINDER_WF_FACE_H
#define ZEP_WORDFINDER_WF_FACE_H

struct wf_context;

#endif
