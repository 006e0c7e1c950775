// The sections that later work writes: empty until then.
#include "zepml/xml_hooks.h"
