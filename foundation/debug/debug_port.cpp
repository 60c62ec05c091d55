// Presence of the hypervisor's debug console, probed once per image.
//
// The two flags are this image's own: every image reads the port for itself
// at its first message or assertion, and never again.
#include "foundation/debug/debug.h"

#include "base/hw.h"

static BOOLEAN mDebugPortProbed;
static BOOLEAN mDebugPortPresent;

BOOLEAN EFIAPI DebugPortPresent (VOID) {
  if (!mDebugPortProbed) {
    mDebugPortPresent = (BOOLEAN) (PortRead8 (DEBUG_PORT) == DEBUG_PORT_PROBE_BYTE);
    mDebugPortProbed = TRUE;
  }
  return mDebugPortPresent;
}
