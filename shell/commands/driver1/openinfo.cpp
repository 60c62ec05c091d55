// openinfo and unload: who has a handle's protocols open, and unloading a
// driver image.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/driver1/driver1.h"
#include "shell/commands/driver1/driver1_internal.h"
#include "shell/core/command_sets.h"
#include "shell/handleparsing/handle_parsing.h"
#include "shell/lib/shell_lib.h"

namespace {

// Two commands that each take one handle: one lists which agents hold the handle's protocols open,
// the other unloads the image behind it. Both start with Driver1Start, which parses the switches,
// and HandleArgument, which turns the single positional argument into a handle or prints why it
// can't. After that the handler owns the parameter package and frees it on each way out. Messages
// are looked up by number through Driver1HiiHandle, so the values below must agree with the string
// resources.
enum : EFI_STRING_ID { UNLOAD_ASK = 82, OPENINFO_HEAD = 83, OPENINFO_LINE = 84, OPENINFO_LINE_NO_CONTROLLER = 85 };

const ParamItem kOpenInfoParams[] = {{NULL, ParamKindEnd}};
const ParamItem kUnloadParams[] = {
    {u"-n", ParamFlag}, {u"-v", ParamFlag}, {u"-verbose", ParamFlag}, {NULL, ParamKindEnd}};

// Open attributes by exact value; anything else is "Unknown  ".
const CHAR16 *AttributeName (UINT32 Attributes) {
  // The whole value is matched, not single bits, so "by driver" together with "exclusive" needs
  // its own case. Each text is padded to nine characters to keep the list's columns in line.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL: return u"HandProt ";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL: return u"GetProt  ";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL: return u"TestProt ";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER: return u"Child    ";
    case EFI_OPEN_PROTOCOL_BY_DRIVER: return u"Driver   ";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE: return u"Exclusive";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE: return u"DriverEx ";
    default: return u"Unknown  ";
  }
}

// The single handle argument both commands take; NULL when the command
// ends (its message printed).
EFI_HANDLE HandleArgument (const CHAR16 *Command, const ParamPackage *Package, const CHAR16 **Text) {
  UINTN Count = ParamPackageCount (Package);
  // The count includes the command's own name at position 0: "unload 8" counts 2, and its handle
  // text is at position 1.
  if (Count > 2) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_MANY, Driver1HiiHandle, Command);
    return NULL;
  }
  if (Count < 2) {
    ShellPrintHiiAt (-1, -1, NULL, D1_TOO_FEW, Driver1HiiHandle, Command);
    return NULL;
  }
  *Text = ParamPackageGetRaw (Package, 1);
  EFI_HANDLE Handle = Driver1HandleArgument (*Text);
  if (Handle == NULL) {
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, Command, *Text);
  }
  return Handle;
}

}  // namespace

SHELL_STATUS EFIAPI OpenInfoCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"openinfo", kOpenInfoParams, FALSE, &Package, &Result)) {
    return Result;
  }
  // Text comes from the package and is printed again after the loop, so the package is freed only
  // after the last message.
  const CHAR16 *Text = NULL;
  EFI_HANDLE Handle = HandleArgument (u"openinfo", Package, &Text);
  if (Handle == NULL) {
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  ShellPrintHiiAt (-1, -1, NULL, OPENINFO_HEAD, Driver1HiiHandle, HandleIndexOf (Handle), Handle);
  EFI_GUID **Guids = NULL;
  UINTN GuidCount = 0;
  EFI_STATUS Status = gBS->ProtocolsPerHandle (Handle, &Guids, &GuidCount);
  ASSERT_EFI_ERROR (Status);
  // Status is shared with the query inside the loop, so the first protocol whose openers can't be
  // read ends the whole list. The error is then reported once, after the loop.
  for (UINTN Index = 0; !EFI_ERROR (Status) && Index < GuidCount; Index++) {
    CHAR16 *Name = GuidToProtocolName (Guids[Index], NULL);
    if (Name == NULL) {
      continue;  // unnamed protocols are not listed
    }
    ShellPrintAt (-1, -1, u"%H%s%N\r\n", Name);
    PoolFree (Name);
    // Fresh for each protocol, so one round never frees the array of another. The firmware
    // allocates it, hence gBS->FreePool below.
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = NULL;
    UINTN OpenCount = 0;
    Status = gBS->OpenProtocolInformation (Handle, Guids[Index], &Opens, &OpenCount);
    ASSERT_EFI_ERROR (Status);
    for (UINTN Open = 0; !EFI_ERROR (Status) && Open < OpenCount; Open++) {
      CHAR16 *Agent = HandleDisplayName (Opens[Open].AgentHandle, NULL);
      UINTN AgentNumber = HandleIndexOf (Opens[Open].AgentHandle);
      UINTN ControllerNumber = HandleIndexOf (Opens[Open].ControllerHandle);
      // A controller number of 0 selects the message that takes no controller argument.
      if (ControllerNumber == 0) {
        ShellPrintHiiAt (-1, -1, NULL, OPENINFO_LINE_NO_CONTROLLER, Driver1HiiHandle, AgentNumber,
                         (UINTN) Opens[Open].OpenCount, AttributeName (Opens[Open].Attributes), Agent);
      } else {
        ShellPrintHiiAt (-1, -1, NULL, OPENINFO_LINE, Driver1HiiHandle, AgentNumber, ControllerNumber,
                         (UINTN) Opens[Open].OpenCount, AttributeName (Opens[Open].Attributes), Agent);
      }
    }
    if (Opens != NULL) gBS->FreePool (Opens);
  }
  // Only the array of pointers belongs to the caller; the GUIDs it points to stay with the
  // firmware.
  if (Guids != NULL) gBS->FreePool (Guids);
  if (EFI_ERROR (Status)) {
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_NOT_FOUND, Driver1HiiHandle, u"openinfo", Text);
    Result = SHELL_NOT_FOUND;
  }
  ParamPackageFree (Package);
  return Result;
}

SHELL_STATUS EFIAPI UnloadCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  ParamPackage *Package = NULL;
  SHELL_STATUS Result;
  if (!Driver1Start (u"unload", kUnloadParams, FALSE, &Package, &Result)) {
    return Result;
  }
  const CHAR16 *Text = NULL;
  EFI_HANDLE Handle = HandleArgument (u"unload", Package, &Text);
  if (Handle == NULL) {
    ParamPackageFree (Package);
    return SHELL_INVALID_PARAMETER;
  }
  if (ParamPackageHasFlag (Package, u"-v") || ParamPackageHasFlag (Package, u"-verbose")) {
    // The dump has to come before the unload, which can remove the protocol it describes.
    CHAR16 *Dump = ProtocolInfoDump (Handle, &gEfiLoadedImageProtocolGuid, TRUE);
    ShellPrintAt (-1, -1, u"%s", Dump == NULL ? u"" : Dump);
    if (Dump != NULL) PoolFree (Dump);
  }
  BOOLEAN Go = ParamPackageHasFlag (Package, u"-n");
  if (!Go) {
    ShellPrintHiiAt (-1, -1, NULL, UNLOAD_ASK, Driver1HiiHandle, Handle);
    SHELL_PROMPT_RESPONSE *Answer = NULL;
    EFI_STATUS Status = ShellPrompt (ShellPromptResponseTypeYesNo, NULL, (VOID **) &Answer);
    // Only a plain yes goes on; a failed prompt or a missing answer counts as no.
    Go = !EFI_ERROR (Status) && Answer != NULL && *Answer == ShellPromptResponseYes;
    if (Answer != NULL) PoolFree (Answer);
  }
  if (Go) {
    EFI_STATUS Status = gBS->UnloadImage (Handle);
    // After a successful unload Handle is no longer valid and serves only as a value to print.
    ShellPrintHiiAt (-1, -1, NULL, D1_HANDLE_RESULT, Driver1HiiHandle, u"Unload", Handle, Status);
    Result = Driver1StatusOf (Status);
  }
  ParamPackageFree (Package);
  return Result;
}
