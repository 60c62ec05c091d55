// TEMPORARY: stands in for the foundation routines the library uses until
// the foundation families land on main.  Host-side test code.
#include <cstdlib>
#include <cstring>

#include "net/ip/netlib/net_support.h"
#include "platform/machine/machine.h"

VOID *EFIAPI MemCopy (VOID *D, const VOID *S, UINTN L) { return std::memmove (D, S, L); }
VOID *EFIAPI MemZero (VOID *B, UINTN L) { return std::memset (B, 0, L); }
INTN EFIAPI MemCompare (const VOID *A, const VOID *B, UINTN L) { return std::memcmp (A, B, L); }
long gStandInLiveBlocks = 0;
long gStandInFailAfter = -1;  // allocations left before one fails; -1 never
VOID *EFIAPI PoolAlloc (UINTN S) {
  if (gStandInFailAfter == 0) return nullptr;
  if (gStandInFailAfter > 0) gStandInFailAfter--;
  gStandInLiveBlocks++;
  return std::malloc (S ? S : 1);
}
VOID *EFIAPI PoolAllocZeroed (UINTN S) { VOID *P = PoolAlloc (S); if (P) std::memset (P, 0, S); return P; }
VOID *EFIAPI PoolAllocCopy (UINTN S, const VOID *Src) { VOID *P = PoolAlloc (S); if (P) std::memcpy (P, Src, S); return P; }
VOID EFIAPI PoolFree (VOID *B) { gStandInLiveBlocks--; std::free (B); }
LIST_ENTRY *EFIAPI ListHeadInit (LIST_ENTRY *H) { H->ForwardLink = H->BackLink = H; return H; }
LIST_ENTRY *EFIAPI ListInsertAtHead (LIST_ENTRY *H, LIST_ENTRY *E) {
  E->ForwardLink = H->ForwardLink; E->BackLink = H; H->ForwardLink->BackLink = E; H->ForwardLink = E; return H;
}
LIST_ENTRY *EFIAPI ListInsertAtTail (LIST_ENTRY *H, LIST_ENTRY *E) {
  E->ForwardLink = H; E->BackLink = H->BackLink; H->BackLink->ForwardLink = E; H->BackLink = E; return H;
}
LIST_ENTRY *EFIAPI GetFirstNode (const LIST_ENTRY *L) { return L->ForwardLink; }
LIST_ENTRY *EFIAPI ListNextNode (const LIST_ENTRY *, const LIST_ENTRY *N) { return N->ForwardLink; }
BOOLEAN EFIAPI IsListEmpty (const LIST_ENTRY *H) { return H->ForwardLink == H; }
BOOLEAN EFIAPI ListIsHead (const LIST_ENTRY *L, const LIST_ENTRY *N) { return L == N; }
LIST_ENTRY *EFIAPI ListUnlinkNode (const LIST_ENTRY *E) {
  LIST_ENTRY *Next = E->ForwardLink;
  Next->BackLink = E->BackLink; E->BackLink->ForwardLink = Next; return Next;
}
BOOLEAN EFIAPI DebugOutputEnabled (VOID) { return TRUE; }
BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID) { return TRUE; }
VOID EFIAPI DebugMessage (UINTN, const CHAR8 *, ...) {}
VOID EFIAPI AssertReport (const CHAR8 *File, UINTN Line, const CHAR8 *Text) {
  machine::Current ().AssertionRaised (File, Line, Text);
  machine::Current ().ImageStopped ("deadloop");
}
RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *, CHAR16 **, EFI_IPv6_ADDRESS *, UINT8 *) { return RETURN_UNSUPPORTED; }

#include "net/ip/netlib/pool_accounting_test.h"
namespace netlib_test {
long LivePoolBlocks () { return gStandInLiveBlocks; }
void FailPoolAfter (long Count) { gStandInFailAfter = Count; }
}  // namespace netlib_test
