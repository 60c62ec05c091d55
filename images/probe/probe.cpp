// The foundation probe.  Its entry runs a table of steps, each touching a part
// of the foundation every image relies on (memory, checksums, lists, the print
// engine, debug output and assertions), and reports them on the debug port: a
// missing routine or compiler helper fails the firmware link, a broken one
// shows in the host self-check.  The table of steps is itself the kind of
// pointer-holding data every protocol image has, so the image carries base
// relocations.
#include "foundation/base/base.h"
#include "foundation/debug/debug.h"
#include "foundation/lists/lists.h"
#include "foundation/print/print.h"

namespace {

// Runs of this copy of the image.  Every load has its own globals, so a
// second load starts again at one.
UINTN mRuns;

// Large enough that the compiler copies and clears it with memcpy and memset
// rather than inline moves: the probe needs those helpers linked.
struct PROBE_BLOCK {
  UINT8 Bytes[256];
};

struct PROBE_ITEM {
  LIST_NODE Link;
  UINTN Value;
};

struct PROBE_STEP {
  const CHAR8 *Name;
  UINTN (*Run) (VOID);
};

constexpr EFI_GUID kProbeGuid = {0x2A6C9F1E, 0x7D43, 0x4B08, {0x91, 0x5E, 0x3C, 0x0D, 0x8A, 0x62, 0xF4, 0x17}};

UINTN ProbeRuns (VOID) { return mRuns; }

// Fills a block, copies it by assignment and again with MemCopy, and returns
// the checksum byte of the second copy.
UINTN ProbeCopy (VOID) {
  PROBE_BLOCK Source = {};
  for (UINTN Index = 0; Index < sizeof (Source.Bytes); Index++) {
    Source.Bytes[Index] = (UINT8) (Index * 7);
  }
  PROBE_BLOCK Assigned = Source;
  PROBE_BLOCK Copied;
  MemCopy (&Copied, &Assigned, sizeof (Copied));
  return Checksum8 (Copied.Bytes, sizeof (Copied.Bytes));
}

// Links four items and sums their values along a walk.
UINTN ProbeList (VOID) {
  LIST_NODE Head;
  PROBE_ITEM Items[4];
  ListHeadInit (&Head);
  for (UINTN Index = 0; Index < ARRAY_SIZE (Items); Index++) {
    Items[Index].Value = Index + 1;
    ListInsertAtTail (&Head, &Items[Index].Link);
  }
  UINTN Sum = 0;
  for (LIST_NODE *Node = GetFirstNode (&Head); !ListIsHead (&Head, Node); Node = ListNextNode (&Head, Node)) {
    Sum += BASE_CR (Node, PROBE_ITEM, Link)->Value;
  }
  return Sum;
}

// Formats a line with a string, a padded number and a GUID; returns its
// length.
UINTN ProbeFormat (VOID) {
  CHAR8 Text[80];
  UINTN Length = AsciiFormat (Text, sizeof (Text), "%a %04x %g", "guid", 0x2A, &kProbeGuid);
  ASSERT (Length < sizeof (Text));
  DEBUG ((DEBUG_INFO, "probe: %a\n", Text));
  return Length;
}

constexpr PROBE_STEP kSteps[] = {
  {"run", ProbeRuns},
  {"copy", ProbeCopy},
  {"list", ProbeList},
  {"format", ProbeFormat},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI ProbeEntry (EFI_HANDLE ImageHandle, VOID *SystemTable) {
  mRuns++;
  UINTN Results[ARRAY_SIZE (kSteps)];
  for (UINTN Index = 0; Index < ARRAY_SIZE (kSteps); Index++) {
    Results[Index] = kSteps[Index].Run ();
  }
  DEBUG ((DEBUG_INFO, "probe: %a %Lu %a %02x %a %Lu %a %Lu\n", kSteps[0].Name, Results[0], kSteps[1].Name,
          (UINT32) Results[1], kSteps[2].Name, Results[2], kSteps[3].Name, Results[3]));
  return EFI_SUCCESS;
}
