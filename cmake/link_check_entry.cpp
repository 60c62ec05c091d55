// Entry of the firmware build's library link checks: an image that links one
// product library whole, so an unresolved symbol anywhere in it (a library
// call, a missing compiler helper, an undeclared dependency) fails the build
// even before a deliverable uses that part of the library.
#include "uefi/types.h"

extern "C" EFI_STATUS EFIAPI LinkCheckEntry (EFI_HANDLE ImageHandle, VOID *SystemTable) { return EFI_SUCCESS; }

// What the symbols an image provides for its libraries resolve to in a link
// check; the check image never runs.
extern "C" const UINT8 LinkCheckPlaceholder[64] = {};
