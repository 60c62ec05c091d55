// The DXE IPL stand-in: a PEI module that installs the DXE IPL PPI.  When
// the foundation calls it at the end of PEI it signals the end of the PEI
// phase, takes the HOB list, renders it as text and ends the PEI run (the
// host resumes after Sec::Run).
#pragma once

#include <string>
#include <vector>

#include "pi/pei_services.h"

namespace sec {

// Entry of the stand-in module, for a dispatch list.
EFI_STATUS EFIAPI DxeIplStandInEntry (EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES **PeiServices);

struct DxeIplReport {
  bool Reached = false;
  std::string HobText;          // one line per HOB, addresses as guest addresses
  std::vector<uint8_t> HobBytes;  // the list as received, up to its end HOB
  uint64_t HobListAddress = 0;  // guest address
  const EFI_PEI_SERVICES **Services = nullptr;
  uint64_t ServicesCell = 0;    // the pointer stored below the IDT base
  uint64_t IdtBase = 0;         // guest address
};

// What the last call of the DXE IPL saw.
DxeIplReport &LastDxeIpl ();

// Renders a HOB list (bounded by Limit bytes) as text.
std::string DescribeHobList (const void *HobList, size_t Limit);

}  // namespace sec
