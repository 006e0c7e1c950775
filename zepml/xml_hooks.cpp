// The sections that later work writes: empty until then.
#include "zepml/xml_hooks.h"

void xml_hook_attachments(ZEP *, zep_xml_struct *) {}
