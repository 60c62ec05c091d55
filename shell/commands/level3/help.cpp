// help: the command list, chosen sections of help pages, and the table of
// the command line's special characters.
#include "foundation/hii/hii_lib.h"
#include "shell/commands/level3/level3.h"

namespace {

// Picks help pages and prints the sections asked for. HelpRun turns the flags into a target, a
// section list and a summary switch; HelpTargetRun then collects the command names and prints the
// help of those that match, falling back to the target itself when none does. The names travel as
// one buffer of terminated strings laid end to end in sorted order, with its size in bytes, so
// offsets are divided by the character size. The caller of CommandNamesCollect frees that buffer,
// even after a failure.
const ParamItem kHelpParams[] = {
  {u"-usage", ParamFlag}, {u"-section", ParamMaxValue}, {u"-verbose", ParamFlag}, {u"-v", ParamFlag},
  {NULL, ParamKindEnd}};

// Without a collation protocol the first differing uppercase character decides: "cls" against "CP"
// stops at L and P, giving 76 - 80 = -4. A name that is the beginning of another sorts first, as
// its terminator is 0.
INTN NameCompare (const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation != NULL) {
    return Collation->StriColl (Collation, First, Second);
  }
  while (*First != 0 && Ucs2CharToUpper (*First) == Ucs2CharToUpper (*Second)) {
    First++;
    Second++;
  }
  return (INTN) Ucs2CharToUpper (*First) - (INTN) Ucs2CharToUpper (*Second);
}

// Wildcards in Pattern work only when the collation protocol is present; otherwise the whole name
// must be equal, ignoring case.
BOOLEAN NameMatches (const CHAR16 *Name, const CHAR16 *Pattern) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = CommandLibCollation ();
  if (Collation != NULL) {
    return Collation->MetaiMatch (Collation, Name, Pattern);
  }
  return NameCompare (Name, Pattern) == 0;
}

// A name matches the target itself, or the command an alias of that name
// stands for.
BOOLEAN TargetMatches (const CHAR16 *Name, const CHAR16 *Target) {
  if (NameMatches (Name, Target)) {
    return TRUE;
  }
  const CHAR16 *Alias = gEfiShellProtocol->GetAlias (Target, NULL);
  return Alias != NULL && NameMatches (Name, Alias);
}

EFI_STATUS PrintCommandHelp (const CHAR16 *Command, const CHAR16 *Sections, BOOLEAN Summary) {
  CHAR16 *Text = NULL;
  EFI_STATUS Status = gEfiShellProtocol->GetHelpText (Command, Sections, &Text);
  if (EFI_ERROR (Status)) {
    if (Text != NULL) {
      PoolFree (Text);
    }
    return Status;
  }
  if (Text == NULL || *Text == 0) {
    if (Text != NULL) {
      PoolFree (Text);
    }
    return EFI_NOT_FOUND;
  }
  // Trailing blanks and line ends go, since the formats below add their own line end; "ls\r\n"
  // shrinks from 4 characters to 2.
  for (UINTN Length = StrLen (Text); Length > 0; Length--) {
    CHAR16 Last = Text[Length - 1];
    if (Last != u'\r' && Last != u'\n' && Last != u' ' && Last != u'\t') {
      break;
    }
    Text[Length - 1] = 0;
  }
  if (Summary) {
    ShellPrintAt (-1, -1, u"%H%-14s%N- %s\r\n", Command, Text);
  } else {
    ShellPrintAt (-1, -1, u"%N%s\r\n", Text);
  }
  PoolFree (Text);
  return EFI_SUCCESS;
}

// The registered commands and the dynamic ones, in name order.
EFI_STATUS CommandNamesCollect (CHAR16 **Names, UINTN *Size) {
  for (LIST_NODE *Link = GetFirstNode (&gCommandList); !ListIsHead (&gCommandList, Link);
       Link = ListNextNode (&gCommandList, Link)) {
    EFI_STATUS Status = SortedNameInsert (Names, Size, BASE_CR (Link, CommandEntry, Link)->CommandString);
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  EFI_HANDLE *Handles = NULL;
  UINTN Count = 0;
  // Finding no dynamic commands is no error: the registered names then stand alone.
  if (EFI_ERROR (gBS->LocateHandleBuffer (ByProtocol, &gEfiShellDynamicCommandProtocolGuid, NULL, &Count, &Handles))) {
    return EFI_SUCCESS;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Index = 0; Index < Count && !EFI_ERROR (Status); Index++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = NULL;
    if (!EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiShellDynamicCommandProtocolGuid, (VOID **) &Dynamic)) &&
        Dynamic != NULL && Dynamic->CommandName != NULL) {
      Status = SortedNameInsert (Names, Size, Dynamic->CommandName);
    }
  }
  PoolFree (Handles);
  return Status;
}

// The help of the matching names; FALSE when none matched.
BOOLEAN MatchingHelpPrint (const CHAR16 *Names, UINTN Size, const CHAR16 *Target, const CHAR16 *Sections,
                           BOOLEAN Summary) {
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0; Offset < Size && !ShellBreakRequested ();) {
    const CHAR16 *Name = Names + Offset / sizeof (CHAR16);
    // The offset moves on before the first continue below, or the loop would stay on one name.
    Offset += StrSize (Name);
    if (!TargetMatches (Name, Target)) {
      continue;
    }
    // A match counts even if its help cannot be printed, which keeps HelpTargetRun from trying the
    // target again as a help file.
    Found = TRUE;
    EFI_STATUS Status = PrintCommandHelp (Name, Sections, Summary);
    if (!EFI_ERROR (Status)) {
      continue;
    }
    // A dynamic command may answer under its own spelling of the name.
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = CommandLookupDynamic (Name);
    if (Dynamic != NULL && Dynamic->CommandName != NULL) {
      Status = PrintCommandHelp (Dynamic->CommandName, Sections, Summary);
      if (!EFI_ERROR (Status)) {
        continue;
      }
    }
    LEVEL3_PRINT (Status == EFI_DEVICE_ERROR ? STR_HELP_BAD_FORMAT : STR_HELP_NO_HELP, Name);
  }
  return Found;
}

SHELL_STATUS HelpTargetRun (const CHAR16 *Target, const CHAR16 *Sections, BOOLEAN Summary) {
  if (NameCompare (Target, u"special") == 0) {
    LEVEL3_PRINT (STR_HELP_SPECIAL_HEAD);
    // The table holds '%' itself: it is printed as text, not as a format.
    CHAR16 *Table = HiiStringFetch (Level3HiiHandle, STR_HELP_SPECIAL_TABLE, NULL);
    if (Table != NULL) {
      ShellPrintAt (-1, -1, u"%s", Table);
      PoolFree (Table);
    }
    return SHELL_SUCCESS;
  }
  CHAR16 *Names = NULL;
  UINTN Size = 0;
  EFI_STATUS Status = CommandNamesCollect (&Names, &Size);
  // After a failed collection the partial list is not searched, only freed below.
  BOOLEAN Found = !EFI_ERROR (Status) && MatchingHelpPrint (Names, Size, Target, Sections, Summary);
  if (Names != NULL) {
    PoolFree (Names);
  }
  if (EFI_ERROR (Status)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Found) {
    return SHELL_SUCCESS;
  }
  // A help file, or an application with its own help.
  Status = PrintCommandHelp (Target, Sections, FALSE);
  if (EFI_ERROR (Status)) {
    LEVEL3_PRINT (Status == EFI_DEVICE_ERROR ? STR_HELP_BAD_FORMAT : STR_HELP_NO_HELP, Target);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS HelpRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"help";
  BOOLEAN Verbose = ParamPackageHasFlag (Package, u"-verbose") || ParamPackageHasFlag (Package, u"-v");
  BOOLEAN Usage = ParamPackageHasFlag (Package, u"-usage");
  BOOLEAN Section = ParamPackageHasFlag (Package, u"-section");
  // Two of the flags may be combined: -section is then taken before -usage, and -usage before
  // -verbose.
  if (Usage && Section && Verbose) {
    LEVEL3_PRINT (STR_L3_PARAM_CONFLICT, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  if (ParamPackageCount (Package) > 2) {
    LEVEL3_PRINT (STR_L3_TOO_MANY, Cmd);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Target = ParamPackageGetRaw (Package, 1);
  if (Target == NULL && ParamPackageHasFlag (Package, u"-?")) {
    Target = u"help";
  }
  const CHAR16 *Sections = NULL;
  BOOLEAN Summary = FALSE;
  // With no target each command gets one line made from its NAME section. Typing * as the target
  // gives the longer sections by default.
  if (Target == NULL) {
    Target = u"*";
    Sections = u"NAME";
    Summary = TRUE;
  } else if (Section) {
    Sections = ParamPackageGetValue (Package, u"-section");
  } else if (Usage) {
    Sections = u"NAME,SYNOPSIS";
  } else if (!Verbose) {
    // With -verbose alone Sections stays NULL, and GetHelpText is given no section names.
    Sections = u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
  }
  SHELL_STATUS Status = HelpTargetRun (Target, Sections, Summary);
  // The text is compared, so a typed * gets the usage line too.
  if (StrCompare (Target, u"*") == 0) {
    LEVEL3_PRINT (STR_HELP_USAGE);
  }
  return Status;
}

}  // namespace

// The buffer is rebuilt on each insertion. With "cls" and "ls" it holds 8 + 6 = 14 bytes; "help"
// goes in at offset 8 and the size becomes 24. When the allocation fails, the old buffer and size
// stay as they were.
EFI_STATUS SortedNameInsert (CHAR16 **Names, UINTN *Size, const CHAR16 *Name) {
  if (Name == NULL || *Name == 0) {
    return EFI_SUCCESS;
  }
  UINTN At = 0;
  // Going past equal names keeps them in the order of insertion; duplicates are not removed.
  while (At < *Size && NameCompare (*Names + At / sizeof (CHAR16), Name) <= 0) {
    At += StrSize (*Names + At / sizeof (CHAR16));
  }
  UINTN NameSize = StrSize (Name);
  UINT8 *Grown = (UINT8 *) PoolAlloc (*Size + NameSize);
  if (Grown == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINT8 *Old = (const UINT8 *) *Names;
  // On the first insertion At and Size are both 0, so neither copy touches the missing old buffer.
  if (At != 0) {
    MemCopy (Grown, Old, At);
  }
  MemCopy (Grown + At, Name, NameSize);
  if (*Size > At) {
    MemCopy (Grown + At + NameSize, Old + At, *Size - At);
  }
  if (*Names != NULL) {
    PoolFree (*Names);
  }
  *Names = (CHAR16 *) Grown;
  *Size += NameSize;
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI HelpCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Level3CommandRun (u"help", kHelpParams, FALSE, HelpRun);
}
