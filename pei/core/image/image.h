// Loading PEI modules: the foundation's load-file PPI, which finds a
// module's TE or PE32 image in its file and runs it where it lies or copies
// it into permanent memory, and the routine the dispatcher loads with.
#pragma once

#include "pei/core/pei_core.h"

// Dispatch states of a PEI file.
#define PEIM_STATE_NOT_DISPATCHED      0
#define PEIM_STATE_DISPATCHED          1
#define PEIM_STATE_REGISTER_FOR_SHADOW 2
#define PEIM_STATE_DONE                3

// First pass: installs the load-file PPI and keeps its descriptor.
VOID PeiInitializeImageLoader (PrivateData *Private);

// Second pass: re-installs the descriptor of this copy of the foundation.
VOID PeiReinstallImageLoader (PrivateData *Private);

// Loads the module of FileHandle through the installed load-file PPIs, in
// instance order, and checks that the image may run in PeimState.  The
// status of the last look-up when no PPI loads it.
EFI_STATUS PeimImageLoad (PrivateData *Private, EFI_PEI_FILE_HANDLE FileHandle, UINT8 PeimState,
                          EFI_PHYSICAL_ADDRESS *EntryPoint, UINT32 *AuthenticationState);
