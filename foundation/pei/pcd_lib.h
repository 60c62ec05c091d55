// Configuration tokens in PEI images: each access locates PCD_PPI again
// (instance 0), so the accessors keep working after the database module is
// copied into memory.  Its absence is a contract violation (assertion).
// Token numbers are the PEI database's local numbers.
#pragma once

#include "pi/ppi/pcd.h"

PCD_PPI *PeiPcdPpi (VOID);

UINT8 PeiPcdGet8 (UINTN TokenNumber);
UINT16 PeiPcdGet16 (UINTN TokenNumber);
UINT32 PeiPcdGet32 (UINTN TokenNumber);
UINT64 PeiPcdGet64 (UINTN TokenNumber);
BOOLEAN PeiPcdGetBool (UINTN TokenNumber);
VOID *PeiPcdGetPtr (UINTN TokenNumber);

EFI_STATUS PeiPcdSet8 (UINTN TokenNumber, UINT8 Value);
EFI_STATUS PeiPcdSet16 (UINTN TokenNumber, UINT16 Value);
EFI_STATUS PeiPcdSet32 (UINTN TokenNumber, UINT32 Value);
EFI_STATUS PeiPcdSet64 (UINTN TokenNumber, UINT64 Value);
EFI_STATUS PeiPcdSetBool (UINTN TokenNumber, BOOLEAN Value);
EFI_STATUS PeiPcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
