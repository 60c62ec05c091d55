// The check of Boardinit's token writes.
#include "pei/platform/platform_tokens.h"

#include "foundation/debug/debug.h"

// Lets success and warning codes pass silently; an error status is printed before the assertion,
// which itself carries no value.
VOID PlatformTokenWriteCheck (EFI_STATUS Status) {
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", Status));
    ASSERT_AS (FALSE, "!(((INTN)(RETURN_STATUS)(PcdStatus)) < 0)");
  }
}
