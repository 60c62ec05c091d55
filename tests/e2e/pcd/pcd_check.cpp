// The configuration database check: an application that reads tokens PEI
// modules and DXE drivers use by number through PCD_PROTOCOL, sets two, and
// prints each value, for the runner's whole-machine test.
#include "foundation/print/print.h"
#include "foundation/uefi/uefi_lib.h"

extern "C" const EFI_GUID gImageFileGuid = {0x6D2A9E41, 0x0C57, 0x4B83, {0x9F, 0x16, 0x2E, 0x74, 0xB8, 0xC0, 0x5A, 0x93}};

extern "C" EFI_STATUS EFIAPI PcdCheckEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  PCD_PROTOCOL *Pcd = PcdProtocolGet ();
  ConsoleFormatPrint (u"max cpus %u\n", Pcd->Get32 (15));
  ConsoleFormatPrint (u"pci64 size 0x%lx\n", Pcd->Get64 (23));
  ConsoleFormatPrint (u"setup width %u\n", Pcd->Get32 (34));
  ConsoleFormatPrint (u"timeout %u\n", Pcd->Get16 (41));
  EFI_STATUS Status = Pcd->Set32 (39, 1024);
  ConsoleFormatPrint (u"set width %r, width %u\n", Status, Pcd->Get32 (39));
  Status = Pcd->Set16 (41, 9);
  ConsoleFormatPrint (u"set timeout %r, timeout %u\n", Status, Pcd->Get16 (41));
  return EFI_SUCCESS;
}
