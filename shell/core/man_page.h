// Manual pages: the search behind "-?" and the help command.  A page is
// found in the command's HII string, a dynamic command's help, a ".man"
// file on the path or beside the shell image, or the string package of the
// application image of that name, and the asked sections of it come back
// as one text.
#pragma once

#include "protocol/shell.h"
#include "uefi/uefi.h"

// The vendor hardware node that application string packages are
// registered under for the search.
inline constexpr EFI_GUID ManPageDevicePathGuid = {
    0xF62CCD0C, 0x2449, 0x453C, {0x8A, 0xCB, 0x8C, 0xC5, 0x7C, 0xF0, 0x2A, 0x97}};

// Sections: comma-separated names ("NAME,SYNOPSIS"), or NULL for all.
// *HelpText receives a pool text; EFI_NOT_FOUND when no source has the
// page.  BriefDesc is accepted and never filled.
EFI_STATUS ManPageHelpGet (const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                           CHAR16 **BriefDesc, CHAR16 **HelpText);
// Leaves Handle behind the title line of Command's page.
EFI_STATUS ManPageTitleFind (SHELL_FILE_HANDLE Handle, const CHAR16 *Command, CHAR16 *BriefDesc, UINTN *BriefSize,
                             BOOLEAN *Ascii);
EFI_STATUS ManPageSectionsCollect (SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText,
                                   UINTN *HelpSize, BOOLEAN Ascii);
