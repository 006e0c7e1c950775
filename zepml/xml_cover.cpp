// Cover objects handed from the ZEPML writer to the word finder.
#include "zepml/xml_cover.h"

#include "engine/zep_page.h"
#include "wordfinder/wf_context.h"
#include "wordfinder/wf_cover.h"
#include "wordfinder/wf_driver.h"
#include "zepml/xml_sections.h"
#include "zepml/xml_interactive.h"

// Passes rectangles on a page to that page's word finder and numbers them: an accepted one takes
// the writer's next anchor id, while a refusal returns -1 and leaves the counter where it was.
int zep_xml_register_cover_object(ZEP *p, zep_xml_struct *x, int kind, const double rect[4]) {
    if (!x || x->page < 0 || !rect) return -1;
    wf_context *wf = zep_get_wf(p, x->page);
    // only an analysis still to come can anchor it
    if (!wf || wf->opts.granularity != 1 || (wf->hier && wf->hier->attempted)) return -1;
    // Both sides must be zero to be refused: 10 10 50 10 passes, while 10 10 10 10 passes only as
    // a destination.
    if (kind != WF_COVER_DESTINATION && rect[0] == rect[2] && rect[1] == rect[3]) return -1;
    if (x->next_anchor < 0 || x->next_anchor == INT32_MAX) return -1;
    if (zep_xml_acquire_page_cover_object(wf, kind, x->next_anchor, rect) < 0) return -1;
    return x->next_anchor++;
}

int xml_hook_cover_object(ZEP *p, zep_xml_struct *x, int kind, const bas_rect *r) {
    if (!r) return -1;
    const double q[4] = {r->llx, r->lly, r->urx, r->ury};
    return zep_xml_register_cover_object(p, x, kind, q);
}

void xml_hook_page_destinations(ZEP *p, zep_xml_struct *x) { zep_xml_acquire_page_destinations(p, x); }
