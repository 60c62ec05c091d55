// Shell: the command shell application.  Its entry starts the libraries,
// runs the command sets' registration blocks, answers GUID names through
// the handle-parsing library, runs the shell, and takes the sets down again.
#include "foundation/uefi/uefi_lib.h"
#include "shell/core/command_sets.h"
#include "shell/core/console_seams.h"
#include "shell/core/shell_main.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/command_lib.h"
#include "uefi/uefi.h"

// A failed assertion in the shell stops at a breakpoint, not in the
// library's endless wait: this definition takes the library's place.
extern "C" const BOOLEAN gAssertStopsAtBreakpoint = TRUE;

extern "C" const EFI_GUID gImageFileGuid = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

extern "C" EFI_STATUS EFIAPI ShellEntry (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LibraryStart (ImageHandle, SystemTable);
  (VOID) CommandLibConstructor ();  // only empties its lists
  ShellCommandSetsRegister (gShellCommandSets, gShellCommandSetCount, ImageHandle);
  ShellGuidNamesConnect ();
  ShellConsoleSeamsConnect ();
  EFI_STATUS Status = ShellMain (ImageHandle, SystemTable);
  ShellCommandSetsUnregister (gShellCommandSets, gShellCommandSetCount);
  (VOID) CommandLibDestructor ();  // frees its lists
  return Status;
}
