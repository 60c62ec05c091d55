// Presence of the hypervisor's debug console, probed once per image.
//
// The two flags are this image's own: every image reads the port for itself
// at its first message or assertion, and never again.  An image running in
// place from flash cannot keep them (the writes are lost), so the answer of
// a probe is used as read, not read back: such an image probes at every
// message.
#include "foundation/debug/debug.h"

#include "base/hw.h"

static BOOLEAN mDebugPortProbed;
static BOOLEAN mDebugPortPresent;

BOOLEAN EFIAPI DebugPortPresent (VOID) {
  if (!mDebugPortProbed) {
    BOOLEAN Present = (BOOLEAN) (PortRead8 (DEBUG_PORT) == DEBUG_PORT_PROBE_BYTE);
    mDebugPortPresent = Present;
    mDebugPortProbed = TRUE;
    return Present;
  }
  return mDebugPortPresent;
}
