// The vol command: a volume's label, access, sizes and allocation unit,
// and setting or clearing its label.
#include "foundation/base/memory.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Shows a volume's details and can change its label first. The handler reduces its path argument,
// or the current directory, to the volume's root, checks the flags and the label text, and only
// then opens the root. A label change rewrites the file system information and reads it back, so
// both uses end in the same print. Once the root is open, each way out of the handler has to close
// the handle itself.
const ParamItem kVolParams[] = {{u"-d", ParamFlag}, {u"-n", ParamValue}, {NULL, ParamKindEnd}};

constexpr UINTN kMaxLabel = 11;

// The characters in the string are refused one by one, and the final test refuses control codes
// below 0x20. Space is in the string, so a label cannot contain it.
BOOLEAN LabelCharacterAllowed (CHAR16 C) {
  for (const CHAR16 *Bad = u"%^*+=[]|:;\"<>?/ "; *Bad != 0; Bad++) {
    if (C == *Bad) {
      return FALSE;
    }
  }
  return C >= 0x20;
}

}  // namespace

SHELL_STATUS EFIAPI VolCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"vol", kVolParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  if (Params.Raw (2) != NULL) {
    LEVEL2_PRINT (L2_TOO_MANY, u"vol");
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Path = Params.Raw (1) != NULL ? Params.Raw (1) : ShellCurrentDir ();
  if (Path == NULL) {
    LEVEL2_PRINT (L2_NO_CWD, u"vol");
    return SHELL_INVALID_PARAMETER;
  }
  INTN Colon = Level2Find (Path, u':'), Slash = Level2Find (Path, u'\\');
  UINTN Cut = Colon >= 0 ? (UINTN) Colon : StrLen (Path);
  if (Slash >= 0 && (UINTN) Slash < Cut) {
    Cut = (UINTN) Slash;
  }
  LEVEL2_POOL<CHAR16> Map (Level2CopyN (Path, Cut));
  LEVEL2_POOL<CHAR16> Root (Map.Get () == NULL ? NULL : Level2Join (Map.Get (), u":\\"));
  if (Root.Get () == NULL) {
    LEVEL2_PRINT (L2_ALLOC_FAILED, u"vol");
    return SHELL_OUT_OF_RESOURCES;
  }
  BOOLEAN Clear = Params.Has (u"-d"), Name = Params.Has (u"-n");
  const CHAR16 *Label = Params.Value (u"-n");
  if (Clear && Name) {
    LEVEL2_PRINT (L2_FLAGS_CONFLICT, u"vol", u"-d", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (Name && Label == NULL) {
    LEVEL2_PRINT (L2_MISSING_FLAG_VALUE, u"vol", u"-n");
    return SHELL_INVALID_PARAMETER;
  }
  if (Label != NULL) {
    if (StrLen (Label) > kMaxLabel) {
      LEVEL2_PRINT (L2_BAD_FLAG_VALUE, u"vol", Label, u"-n");
      return SHELL_INVALID_PARAMETER;
    }
    for (const CHAR16 *C = Label; *C != 0; C++) {
      if (!LabelCharacterAllowed (*C)) {
        LEVEL2_PRINT (L2_INVALID_ARG, u"vol", Label);
        return SHELL_INVALID_PARAMETER;
      }
    }
  }
  SHELL_FILE_HANDLE Handle = NULL;
  UINT64 Mode = (Clear || Name) ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR (gEfiShellProtocol->OpenFileByName (Root.Get (), &Handle, Mode))) {
    LEVEL2_PRINT (L2_FILE_OPEN_FAIL, u"vol", Root.Get ());
    return SHELL_ACCESS_DENIED;
  }
  LEVEL2_POOL<EFI_FILE_SYSTEM_INFO> Info (Level2FileSystemInfo (Handle));
  // A failed read leaves Info empty: the change is then skipped and the check after the close
  // reports the error.
  if (Info.Get () != NULL && (Clear || Name)) {
    const CHAR16 *NewLabel = Clear ? u"" : Label;
    // StrSize counts bytes with the terminator, so the label DATA adds 10 and a cleared label
    // still adds 2.
    UINTN Size = SIZE_OF_EFI_FILE_SYSTEM_INFO + StrSize (NewLabel);
    LEVEL2_POOL<EFI_FILE_SYSTEM_INFO> Changed ((EFI_FILE_SYSTEM_INFO *) PoolAllocZeroed (Size));
    if (Changed.Get () == NULL) {
      ShellFileClose (&Handle);
      LEVEL2_PRINT (L2_ALLOC_FAILED, u"vol");
      return SHELL_OUT_OF_RESOURCES;
    }
    MemCopy (Changed.Get (), Info.Get (), SIZE_OF_EFI_FILE_SYSTEM_INFO);
    MemCopy (Changed->VolumeLabel, NewLabel, StrSize (NewLabel));
    // The copied header still holds the old record's size, which has to follow the length of the
    // new label.
    Changed->Size = Size;
    EFI_FILE_PROTOCOL *File = (EFI_FILE_PROTOCOL *) Handle;
    if (EFI_ERROR (File->SetInfo (File, &gEfiFileSystemInfoGuid, Size, Changed.Get ()))) {
      ShellFileClose (&Handle);
      LEVEL2_PRINT (L2_FILE_ACCESS_ERROR, u"vol", Root.Get ());
      return SHELL_ACCESS_DENIED;
    }
    // Reading again makes the print show what the volume now reports rather than the text that was
    // asked for.
    Info.Reset (Level2FileSystemInfo (Handle));
  }
  ShellFileClose (&Handle);
  if (Info.Get () == NULL) {
    LEVEL2_PRINT (L2_FILE_ACCESS_ERROR, u"vol", Root.Get ());
    return SHELL_ACCESS_DENIED;
  }
  LEVEL2_PRINT (L2_VOL_INFO, Info->VolumeLabel, Info->ReadOnly ? u"r" : u"rw", Info->VolumeSize, Info->FreeSpace,
                (UINTN) Info->BlockSize);
  return SHELL_SUCCESS;
}
