// Until firmware volumes can be searched, the dispatcher runs a list of
// modules given by the platform or a test, as if they were the PEI files of
// the boot volume in dispatch order.
#pragma once

#include "pi/pei_services.h"

struct PEI_STAND_IN_MODULE {
  EFI_GUID Name;
  EFI_PEIM_ENTRY_POINT2 Entry;
};

extern "C" const PEI_STAND_IN_MODULE *gPeiStandInModules;
extern "C" UINTN gPeiStandInModuleCount;
