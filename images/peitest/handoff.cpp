// Handoff: the volume's DXE IPL file.  The PE32+ build only returns; on the
// host the file's entry is the emulated machine's DXE IPL stand-in.
#include "images/peitest/peitest.h"

extern "C" EFI_STATUS EFIAPI HandoffPeiEntry (EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES **) { return EFI_SUCCESS; }
