// The sections that later work writes: empty until then.
#include "zepml/xml_hooks.h"

// Cover objects of the word finder for anchored annotations, fields and
// destinations: the anchor id, or -1 when none is registered.
int xml_hook_cover_object(ZEP *, zep_xml_struct *, int, const bas_rect *) { return -1; }
