// The DXE IPL stand-in: a PEI module that installs the DXE IPL PPI.  When
// the foundation calls it at the end of PEI it signals the end of the PEI
// phase, takes the HOB list, renders it as text and ends the PEI run (the
// host resumes after Sec::Run).  With an S3 cycle requested it then leaves
// what a resume needs (platform/sec/s3_scenario.h) and suspends the
// machine; on a resume it calls the S3 resume PPI, and its boot-script
// executor and waking stubs report what they found.
#pragma once

#include <string>
#include <vector>

#include "pi/pei_services.h"
#include "platform/sec/s3_scenario.h"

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
  // The S3 cycle.
  bool Suspended = false;        // the normal boot asked the chipset for S3, which took it
  bool Resumed = false;          // a resume called the S3 resume PPI
  EFI_STATUS ResumeStatus = EFI_SUCCESS;  // what the PPI returned, when it did
  bool Woken = false;            // a waking stub was reached
  bool WakeStateExpected = false;  // ... and found what it checks
};

// Asks the next normal boot's stand-in for an S3 cycle with a waking vector
// of that mode (None: no cycle).
void RequestS3 (S3_WAKE_MODE Mode);

// What the last call of the DXE IPL saw.
DxeIplReport &LastDxeIpl ();

// Renders a HOB list (bounded by Limit bytes) as text.
std::string DescribeHobList (const void *HobList, size_t Limit);

}  // namespace sec
