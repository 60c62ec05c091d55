// Host builds of the PEI modules a volume carries.  A Linux process cannot
// run a module's PE32+ image (its hardware access is the machine's), so on
// the host the dispatcher finds, loads and relocates the image like
// firmware does and then calls the entry registered here under the file's
// name.  A module without one is not run.
#pragma once

#include "pi/pei_services.h"

struct PEI_HOST_ENTRY {
  EFI_GUID Name;  // the module file's name
  EFI_PEIM_ENTRY_POINT2 Entry;
};

extern "C" const PEI_HOST_ENTRY *gPeiHostEntries;
extern "C" UINTN gPeiHostEntryCount;
