// The foundation probe.  Its entry runs a table of steps, each touching a part
// of the foundation an image relies on, and reports them on the debug port: a
// missing routine fails the firmware link, a broken one shows in the host
// self-check.  The table of steps is itself the kind of pointer-holding data
// every protocol image has, so the image carries base relocations.
#include "base/hw.h"
#include "uefi/types.h"

namespace {

// Runs of this copy of the image.  Every load has its own globals, so a
// second load starts again at one.
UINTN mRuns;

// Large enough that the compiler copies and clears it with memcpy and memset
// rather than inline moves: the probe needs those helpers linked.
struct PROBE_BLOCK {
  UINT8 Bytes[256];
};

struct PROBE_STEP {
  const CHAR8 *Name;
  UINTN (*Run) (VOID);
};

VOID ProbeWrite (const CHAR8 *Text) {
  // The debug console answers its probe byte only when present.
  if (PortRead8 (0x402) != 0xE9) {
    return;
  }
  while (*Text != '\0') {
    PortWrite8 (0x402, (UINT8) *Text);
    Text++;
  }
}

VOID ProbeWriteHex (UINTN Value) {
  CHAR8 Digits[17];
  UINTN Index = sizeof (Digits) - 1;
  Digits[Index] = '\0';
  do {
    Digits[--Index] = "0123456789abcdef"[Value & 0xF];
    Value >>= 4;
  } while ((Value != 0) && (Index != 0));
  ProbeWrite (&Digits[Index]);
}

UINTN ProbeRuns (VOID) { return mRuns; }

// Copies a block by value and sums the copy.
UINTN ProbeBlockCopy (VOID) {
  PROBE_BLOCK Source = {};
  for (UINTN Index = 0; Index < sizeof (Source.Bytes); Index++) {
    Source.Bytes[Index] = (UINT8) (Index * 7);
  }
  PROBE_BLOCK Copy = Source;
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < sizeof (Copy.Bytes); Index++) {
    Sum = (UINT8) (Sum + Copy.Bytes[Index]);
  }
  return Sum;
}

constexpr PROBE_STEP mSteps[] = {
  {"run", ProbeRuns},
  {"block sum", ProbeBlockCopy},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntry (EFI_HANDLE ImageHandle, VOID *SystemTable) {
  mRuns++;
  ProbeWrite ("probe:");
  for (const PROBE_STEP &Step : mSteps) {
    ProbeWrite (" ");
    ProbeWrite (Step.Name);
    ProbeWrite (" ");
    ProbeWriteHex (Step.Run ());
  }
  ProbeWrite ("\n");
  return EFI_SUCCESS;
}
