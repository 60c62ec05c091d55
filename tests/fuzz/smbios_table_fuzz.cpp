// smbiosview's walk and decoder over a structure table from outside.
//
// The first byte picks the version shown (high nibble major, low minor);
// the rest is the table, in an exact-size copy so a read past it is a
// sanitizer report.  Every structure the walk accepts must lie inside the
// table, and decoding it at each level must neither read outside it nor
// stop at an assertion.
#include <vector>

#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"
#include "platform/dxe/firmware.h"
#include "platform/hii/hii.h"
#include "shell/core/string_package.h"
#include "shell/debug/smbiosview/smbios_view.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

EFI_STATUS EFIAPI Discard (EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI DiscardShell (SHELL_FILE_HANDLE, UINTN *, VOID *) { return EFI_SUCCESS; }

void SetUpOnce () {
  static bool Done = false;
  if (Done) {
    return;
  }
  Done = true;
  EFI_BOOT_SERVICES *Tracked = gBS;
  dxe::Firmware &Fw = dxe::Current ();
  hii::Reset ();
  LibraryStart (Fw.HostImage, &Fw.SystemTable);
  static EFI_BOOT_SERVICES Mixed;
  Mixed = *gBS;
  Mixed.AllocatePool = Tracked->AllocatePool;
  Mixed.FreePool = Tracked->FreePool;
  Mixed.AllocatePages = Tracked->AllocatePages;
  Mixed.FreePages = Tracked->FreePages;
  gBS = &Mixed;
  // The set's strings, and a shell whose standard output takes everything.
  UINT8 *Array = StringPackageArrayBuild (gDebug1Strings, "en-US");
  Debug1HiiHandle = HiiPackagesRegister (&Debug1PackageListGuid, Fw.HostImage, Array, NULL);
  PoolFree (Array);
  static EFI_FILE_PROTOCOL Out;
  Out.Write = Discard;
  static EFI_SHELL_PROTOCOL Shell;
  Shell.WriteFile = DiscardShell;
  static EFI_SHELL_PARAMETERS_PROTOCOL Parameters;
  Parameters.StdOut = &Out;
  Parameters.StdErr = &Out;
  gEfiShellProtocol = &Shell;
  gEfiShellParametersProtocol = &Parameters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  SetUpOnce ();
  if (Size < 1) {
    return 0;
  }
  fuzz::Run Scope;
  std::vector<uint8_t> Table (Data + 1, Data + Size);
  mSmbiosTable.Base = Table.data ();
  mSmbiosTable.Size = Table.size ();
  mSmbiosTable.Major = Data[0] >> 4;
  mSmbiosTable.Minor = Data[0] & 0xF;
  UINTN At = 0;
  SMBIOS_STRUCTURE S;
  while (At < Table.size () && SmbiosStructureAt (mSmbiosTable, At, &S)) {
    FUZZ_CHECK (S.Whole >= 6 && S.Whole <= Table.size () - At, "a structure accepted past the table");
    for (UINT8 Level = kShowOutline; Level <= kShowAll; Level++) {
      SmbiosPrintStructure (S, Level);
    }
    UINT8 *Pointer = Table.data () + At;
    SmbiosGetString (&Pointer, kSmbiosStringSkip);
    FUZZ_CHECK (Pointer == Table.data () + At + S.Whole, "the string skip lands on the next structure");
    At += S.Whole;
  }
  mSmbiosTable = SMBIOS_TABLE_VIEW ();
  return 0;
}

void FuzzSeeds (fuzz::Seeds &Out) {
  auto Add = [&] (uint8_t Version, std::vector<uint8_t> Bytes) {
    Bytes.insert (Bytes.begin (), Version);
    Out.Add (std::move (Bytes));
  };
  // A system structure with two strings, then the end.
  Add (0x28, {1, 0x1B, 0, 1, 1, 2, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 6, 0, 0,
              'A', 0, 'B', 0, 0, 127, 4, 0, 0x7F, 0, 0});
  // A chassis with contained elements, an event log and additional information.
  Add (0x34, {3, 0x18, 0, 3, 0, 3, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0, 0, 1, 2, 3, 1, 2, 3, 0, 0});
  Add (0x32, {15, 0x1B, 0, 15, 0, 4, 0, 0, 0x10, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 1, 0, 2, 0, 0, 0});
  Add (0x32, {40, 0x0B, 0, 40, 1, 6, 0, 9, 5, 1, 0x42, 'x', 0, 0});
  // Processor, memory device and slot at 3.2 lengths.
  Add (0x32, {4, 0x30, 0, 4, 1, 3, 0xFE, 2, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x8B, 0, 0, 0, 0, 0, 0, 0x41, 1,
              0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 4, 0xFC, 0, 0x01, 0x01, 2, 0, 2, 0, 4, 0, 'S', 0, 'M', 0, 0});
  Add (0x32, {9, 0x18, 0, 9, 1, 0xAA, 0x0D, 4, 4, 1, 0, 4, 1, 0, 0, 1, 8, 16, 2, 0, 0, 1, 0, 8, 's', 0, 0});
}
