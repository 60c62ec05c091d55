// Library default of the console print limit: 320 characters, as in the
// setup-menu and network images.  Kept alone in its object file so that an
// image defining its own gConsolePrintLimit (the shell: 8000) links that one
// instead.
#include "foundation/print/print.h"

extern "C" const UINTN gConsolePrintLimit = 320;
