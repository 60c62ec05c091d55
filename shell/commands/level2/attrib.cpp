// The attrib command: shows or changes the archive, system, hidden and
// read-only attributes of files and directories.
#include "foundation/uefi/uefi_lib.h"
#include "shell/commands/level2/level2.h"

namespace {

// Turns the plus and minus flags into two masks, Add and Remove, and either prints the attributes
// of the named files or rewrites them. AttribCommandHandler builds the masks from kLetters and
// hands over to ShowAttributes when both are zero. Otherwise it opens the matches of each name and
// writes the new bits through their handles. A failure on one name or entry is kept in the
// returned status while the loop goes on, so a later failure replaces an earlier one.
const ParamItem kAttribParams[] = {
  {u"+a", ParamFlag}, {u"+s", ParamFlag}, {u"+h", ParamFlag}, {u"+r", ParamFlag}, {u"-a", ParamFlag},
  {u"-s", ParamFlag}, {u"-h", ParamFlag}, {u"-r", ParamFlag}, {NULL, ParamKindEnd},
};

// Letter builds the flag text, as 'h' gives "+h" and "-h", so a row in kLetters needs both flags
// in kAttribParams too.
struct ATTRIBUTE_LETTER {
  CHAR16 Letter;
  UINT64 Bit;
};
constexpr ATTRIBUTE_LETTER kLetters[] = {
  {u'a', EFI_FILE_ARCHIVE}, {u's', EFI_FILE_SYSTEM}, {u'h', EFI_FILE_HIDDEN}, {u'r', EFI_FILE_READ_ONLY}};

SHELL_STATUS ShowAttributes (const LEVEL2_PARAMS &Params) {
  SHELL_STATUS Result = SHELL_SUCCESS;
  // The test for Index 1 lets the body run once when no name is given, with "*" in its place.
  for (UINTN Index = 1; Index == 1 || Params.Raw (Index) != NULL; Index++) {
    const CHAR16 *Name = Params.Raw (Index) != NULL ? Params.Raw (Index) : u"*";
    LEVEL2_FILE_LIST List;
    if (EFI_ERROR (ShellFileListOpen (Name, EFI_FILE_MODE_READ, List.Out ()))) {
      LEVEL2_PRINT (L2_FILE_CLOSE_FAIL, u"attrib", Name);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    LEVEL2_FOR_EACH_FILE (Node, List.Get ()) {
      if (ShellBreakRequested ()) {
        return SHELL_ABORTED;
      }
      UINT64 A = Node->Info != NULL ? Node->Info->Attribute : 0;
      LEVEL2_PRINT (L2_ATTRIB_LINE, (A & EFI_FILE_DIRECTORY) ? u'D' : u' ', (A & EFI_FILE_ARCHIVE) ? u'A' : u' ',
                    (A & EFI_FILE_SYSTEM) ? u'S' : u' ', (A & EFI_FILE_HIDDEN) ? u'H' : u' ',
                    (A & EFI_FILE_READ_ONLY) ? u'R' : u' ', Node->FileName);
    }
    if (EFI_ERROR (List.Free ())) {
      LEVEL2_PRINT (L2_FILE_CLOSE_FAIL, u"attrib", Name);
      Result = SHELL_NOT_FOUND;
    }
  }
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI AttribCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LEVEL2_PARAMS Params;
  SHELL_STATUS Result = Level2Open (u"attrib", kAttribParams, Params);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  UINT64 Add = 0, Remove = 0;
  for (const ATTRIBUTE_LETTER &L : kLetters) {
    CHAR16 Plus[] = {u'+', L.Letter, 0}, Minus[] = {u'-', L.Letter, 0};
    Add |= Params.Has (Plus) ? L.Bit : 0;
    Remove |= Params.Has (Minus) ? L.Bit : 0;
  }
  if (Add == 0 && Remove == 0) {
    return ShowAttributes (Params);
  }
  // "+h -h" sets the same bit in both masks; nothing is changed then.
  if ((Add & Remove) != 0) {
    LEVEL2_PRINT (L2_PARAMS_CONFLICT, u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.Raw (1) == NULL) {
    LEVEL2_PRINT (L2_TOO_FEW, u"attrib");
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 1; Params.Raw (Index) != NULL; Index++) {
    const CHAR16 *Name = Params.Raw (Index);
    LEVEL2_FILE_LIST List;
    // A file open for reading may still change its attributes, and a
    // read-only one opens no other way.
    if (EFI_ERROR (ShellFileListOpen (Name, EFI_FILE_MODE_READ, List.Out ()))) {
      LEVEL2_PRINT (L2_FILE_CLOSE_FAIL, u"attrib", Name);
      Result = SHELL_NOT_FOUND;
      continue;
    }
    LEVEL2_FOR_EACH_FILE (Node, List.Get ()) {
      // Without the dot test, "*" would also change the directory itself and its parent.
      if (Level2IsDotEntry (Node) || Node->Handle == NULL) {
        continue;
      }
      LEVEL2_POOL<EFI_FILE_INFO> Info (ShellFileGetInfo (Node->Handle));
      EFI_STATUS Status = Info.Get () == NULL ? EFI_DEVICE_ERROR : EFI_SUCCESS;
      // A read-only entry is made writable first, so it can be changed.
      if (!EFI_ERROR (Status) && (Remove & EFI_FILE_READ_ONLY) && (Info->Attribute & EFI_FILE_READ_ONLY)) {
        Info->Attribute &= ~EFI_FILE_READ_ONLY;
        Status = ShellFileSetInfo (Node->Handle, Info.Get ());
      }
      if (!EFI_ERROR (Status)) {
        // Bits outside both masks stay, the directory bit among them. With "-r +h", 0x21 (archive,
        // read-only) becomes 0x20 in the write above and 0x22 (archive, hidden) here.
        Info->Attribute = (Info->Attribute & ~Remove) | Add;
        Status = ShellFileSetInfo (Node->Handle, Info.Get ());
      }
      if (EFI_ERROR (Status)) {
        LEVEL2_PRINT (L2_FILE_ACCESS_ERROR, u"attrib", Name);
        Result = SHELL_ACCESS_DENIED;
      }
    }
  }
  return Result;
}
