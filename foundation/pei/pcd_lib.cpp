/*
 * Reads and writes configuration tokens by passing each request to the PCD PPI. The typed
 * accessors go through PeiPcdPpi and call the member for their width on the interface it returns.
 * No pointer is kept between calls, and token numbers, values and status codes pass through
 * unchanged.
 */
#include "foundation/pei/pcd_lib.h"

#include "foundation/debug/debug.h"
#include "foundation/pei/services.h"

PCD_PPI *PeiPcdPpi (VOID) {
  VOID *Ppi = NULL;
  EFI_STATUS Status = PeiLibLocatePpi (&gPcdPpiGuid, 0, NULL, &Ppi);
  // The accessors use the result without a test of their own, so this is the one check that the
  // PPI was found.
  ASSERT_EFI_ERROR (Status);
  return (PCD_PPI *) Ppi;
}

UINT8 PeiPcdGet8 (UINTN TokenNumber) { return PeiPcdPpi ()->Get8 (TokenNumber); }
UINT16 PeiPcdGet16 (UINTN TokenNumber) { return PeiPcdPpi ()->Get16 (TokenNumber); }
UINT32 PeiPcdGet32 (UINTN TokenNumber) { return PeiPcdPpi ()->Get32 (TokenNumber); }
UINT64 PeiPcdGet64 (UINTN TokenNumber) { return PeiPcdPpi ()->Get64 (TokenNumber); }
BOOLEAN PeiPcdGetBool (UINTN TokenNumber) { return PeiPcdPpi ()->GetBool (TokenNumber); }
VOID *PeiPcdGetPtr (UINTN TokenNumber) { return PeiPcdPpi ()->GetPtr (TokenNumber); }

EFI_STATUS PeiPcdSet8 (UINTN TokenNumber, UINT8 Value) { return PeiPcdPpi ()->Set8 (TokenNumber, Value); }
EFI_STATUS PeiPcdSet16 (UINTN TokenNumber, UINT16 Value) { return PeiPcdPpi ()->Set16 (TokenNumber, Value); }
EFI_STATUS PeiPcdSet32 (UINTN TokenNumber, UINT32 Value) { return PeiPcdPpi ()->Set32 (TokenNumber, Value); }
EFI_STATUS PeiPcdSet64 (UINTN TokenNumber, UINT64 Value) { return PeiPcdPpi ()->Set64 (TokenNumber, Value); }
EFI_STATUS PeiPcdSetBool (UINTN TokenNumber, BOOLEAN Value) { return PeiPcdPpi ()->SetBool (TokenNumber, Value); }

EFI_STATUS PeiPcdSetPtr (UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer) {
  return PeiPcdPpi ()->SetPtr (TokenNumber, SizeOfBuffer, Buffer);
}
