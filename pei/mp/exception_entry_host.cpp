// The stubs' common entry on the host: exceptions never reach firmware code
// in a host process, so the stubs only need an address to jump to.
#include "pei/mp/exception_handler.h"

extern "C" VOID CommonExceptionEntry (VOID) {}
