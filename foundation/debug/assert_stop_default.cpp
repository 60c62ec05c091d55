// Library default for how a failed assertion stops an image: the endless
// wait.  Kept alone in its object file so that an image defining its own
// gAssertStopsAtBreakpoint (the shell) links that one instead.
#include "foundation/debug/debug.h"

extern "C" const BOOLEAN gAssertStopsAtBreakpoint = FALSE;
