// The switches of this debug build: messages and debug-only statements on.
#include "foundation/debug/debug.h"

BOOLEAN EFIAPI DebugOutputEnabled (VOID) { return TRUE; }

BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID) { return TRUE; }
