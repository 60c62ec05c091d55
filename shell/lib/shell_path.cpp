// Paths and the environment through the shell: full paths, the search
// along "path", environment values, current directories and the break
// request.
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "shell/lib/shell_lib.h"
#include "shell/lib/shell_lib_internal.h"

// Answers path and environment questions through the bound shell: the shell protocol is asked
// first, the older environment interface when there is none, and without either the answer is NULL
// or FALSE. ShellFullPath and ShellSearchPath build on these queries, and ShellSearchPathEx
// repeats the search with extensions added. Texts from ShellEnvGet and ShellCurrentDir belong to
// the shell and are not freed, while full paths and search results are pool texts that the caller
// frees.
const CHAR16 *ShellEnvGet (const CHAR16 *Name) {
  if (Name == NULL) {
    return NULL;
  }
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->GetEnv (Name);
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->GetEnv ((CHAR16 *) Name);
  }
  return NULL;
}

const CHAR16 *ShellCurrentDir (const CHAR16 *DeviceName) {
  if (gEfiShellProtocol != NULL) {
    return gEfiShellProtocol->GetCurDir (DeviceName);
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->CurDir ((CHAR16 *) DeviceName);
  }
  return NULL;
}

BOOLEAN ShellBreakRequested (VOID) {
  if (gEfiShellProtocol != NULL) {
    // Checking a signalled event also clears it, so one break is reported once: the caller that
    // sees TRUE has to act on it or pass it on.
    return gEfiShellProtocol->ExecutionBreak != NULL &&
           gBS->CheckEvent (gEfiShellProtocol->ExecutionBreak) == EFI_SUCCESS;
  }
  if (mEfiShellEnvironment2 != NULL) {
    return mEfiShellEnvironment2->GetExecutionBreak ();
  }
  return FALSE;
}

CHAR16 *ShellFullPath (const CHAR16 *Path) {
  ASSERT_AS (Path != NULL, "Path != ((void *) 0)");
  if (Path == NULL) {
    return NULL;
  }
  const CHAR16 *Base = NULL;
  const CHAR16 *Relative = Path;
  const CHAR16 *Colon = StrStr (Path, u":");
  if (Colon != NULL) {
    // The colon is part of the map name: for "fs1:b" it is at index 3, so MapLength is 4 and the
    // copy needs 5 characters.
    UINTN MapLength = (UINTN) (Colon - Path) + 1;
    CHAR16 *Map = (CHAR16 *) PoolAllocZeroed ((MapLength + 1) * sizeof (CHAR16));
    if (Map == NULL) {
      return NULL;
    }
    StrnCpyS (Map, MapLength + 1, Path, MapLength);
    Base = ShellCurrentDir (Map);
    PoolFree (Map);
    Relative = Colon + 1;
  } else {
    Base = ShellEnvGet (u"cwd");
  }

  CHAR16 *Result = NULL;
  UINTN Size = 0;
  BOOLEAN Failed = FALSE;
  // With an unknown map or no "cwd" there is no base, so the whole of Path is used, map name
  // included.
  if (Base == NULL) {
    Failed = StrAppendGrow (&Result, &Size, Path, 0) == NULL;
  } else if (Relative[0] == u'\\' || Relative[0] == u'/') {
    // From the root of the base's map.
    const CHAR16 *BaseColon = StrStr (Base, u":");
    // For the base FS0:\efi\boot the root is the 4 characters "FS0:", and "\x" then gives FS0:\x.
    UINTN RootLength = BaseColon != NULL ? (UINTN) (BaseColon - Base) + 1 : StrLen (Base);
    Failed = StrAppendGrow (&Result, &Size, Base, RootLength) == NULL ||
             (*Relative != 0 && StrAppendGrow (&Result, &Size, Relative, 0) == NULL);
  } else {
    Failed = StrAppendGrow (&Result, &Size, Base, 0) == NULL || StrAppendGrow (&Result, &Size, u"\\", 0) == NULL ||
             (*Relative != 0 && StrAppendGrow (&Result, &Size, Relative, 0) == NULL);
  }
  if (Failed) {
    if (Result != NULL) {
      PoolFree (Result);
    }
    return NULL;
  }
  return PathCleanUp (Result);
}

/**
  Result when Candidate names a file (not a directory): a pool copy.
**/
static CHAR16 *FileCandidate (const CHAR16 *Candidate) {
  if (Candidate == NULL || EFI_ERROR (ShellPathIsFile (Candidate))) {
    return NULL;
  }
  // A copy, because InDirectory and ShellSearchPath free their candidate right after this call.
  return ShellLibStrDup (Candidate);
}

/**
  Directory, a "\" unless it ends with one, and Name without one leading
  "\" (the directory is Length characters of its text), tried as a file.
**/
static CHAR16 *InDirectory (const CHAR16 *Directory, UINTN Length, const CHAR16 *Name) {
  // An empty element, as between two semicolons, is skipped. Going on would read before the start
  // of the text, and a count of 0 would make StrAppendGrow take everything that follows.
  if (Length == 0) {
    return NULL;
  }
  CHAR16 *Candidate = NULL;
  UINTN Size = 0;
  if (Name[0] == u'\\') {
    Name++;
  }
  if (StrAppendGrow (&Candidate, &Size, Directory, Length) == NULL ||
      (Directory[Length - 1] != u'\\' && StrAppendGrow (&Candidate, &Size, u"\\", 0) == NULL) ||
      (*Name != 0 && StrAppendGrow (&Candidate, &Size, Name, 0) == NULL)) {
    if (Candidate != NULL) {
      PoolFree (Candidate);
    }
    return NULL;
  }
  CHAR16 *Found = FileCandidate (Candidate);
  PoolFree (Candidate);
  return Found;
}

// Tries the name as typed, then under "cwd", then in each "path" element in order; the first file
// wins and directories of that name are passed over.
CHAR16 *ShellSearchPath (const CHAR16 *FileName) {
  if (FileName == NULL) {
    return NULL;
  }
  CHAR16 *Found = FileCandidate (FileName);
  if (Found != NULL) {
    return Found;
  }
  const CHAR16 *Cwd = ShellEnvGet (u"cwd");
  if (Cwd != NULL) {
    CHAR16 *Candidate = NULL;
    UINTN Size = 0;
    if (StrAppendGrow (&Candidate, &Size, Cwd, 0) != NULL && StrAppendGrow (&Candidate, &Size, u"\\", 0) != NULL &&
        StrAppendGrow (&Candidate, &Size, FileName, 0) != NULL) {
      Found = FileCandidate (Candidate);
    }
    if (Candidate != NULL) {
      PoolFree (Candidate);
    }
    if (Found != NULL) {
      return Found;
    }
  }
  const CHAR16 *Path = ShellEnvGet (u"path");
  if (Path == NULL) {
    return NULL;
  }
  // The value belongs to the shell and may go with the next query: walk a
  // copy.
  CHAR16 *Elements = ShellLibStrDup (Path);
  if (Elements == NULL) {
    return NULL;
  }
  // In "fs0:\bin;fs0:\tools" the first Length is 8, and Element then steps over the semicolon to
  // the next entry. A semicolon at the end leads to the terminator and ends the walk.
  for (const CHAR16 *Element = Elements; *Element != 0 && Found == NULL;) {
    UINTN Length = 0;
    while (Element[Length] != 0 && Element[Length] != u';') {
      Length++;
    }
    Found = InDirectory (Element, Length, FileName);
    Element += Length;
    if (*Element == u';') {
      Element++;
    }
  }
  PoolFree (Elements);
  return Found;
}

CHAR16 *ShellSearchPathEx (const CHAR16 *FileName) {
  ASSERT_AS (FileName != NULL, "FileName != ((void *) 0)");
  if (FileName == NULL) {
    return NULL;
  }
  CHAR16 *Found = ShellSearchPath (FileName);
  // The order matters: each extension goes through the whole search, so a .NSH file late in "path"
  // wins over a .EFI file in the current directory. The extension is added even to a name that
  // already has one.
  static const CHAR16 *const kExtensions[] = {u".NSH", u".EFI"};
  for (UINTN Index = 0; Found == NULL && Index < ARRAY_SIZE (kExtensions); Index++) {
    CHAR16 *Candidate = NULL;
    UINTN Size = 0;
    if (StrAppendGrow (&Candidate, &Size, FileName, 0) != NULL &&
        StrAppendGrow (&Candidate, &Size, kExtensions[Index], 0) != NULL) {
      Found = ShellSearchPath (Candidate);
    }
    if (Candidate != NULL) {
      PoolFree (Candidate);
    }
  }
  return Found;
}
