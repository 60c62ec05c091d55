// TEMPORARY: weak stand-ins for the foundation routines the library uses
// until the memory, list, debug and string families land on main.
#include <cstdlib>
#include <cstring>

#include "net/ip/netlib/net_support.h"
#include "platform/machine/machine.h"

__attribute__ ((weak)) VOID *MemCopy (VOID *D, const VOID *S, UINTN L) { return L ? std::memmove (D, S, L) : D; }
__attribute__ ((weak)) VOID *MemZero (VOID *B, UINTN L) { return std::memset (B, 0, L); }
__attribute__ ((weak)) INTN MemCompare (const VOID *A, const VOID *B, UINTN L) { return L ? std::memcmp (A, B, L) : 0; }

__attribute__ ((weak)) LIST_ENTRY * ListHeadInit (LIST_ENTRY *H) { H->ForwardLink = H->BackLink = H; return H; }
__attribute__ ((weak)) LIST_ENTRY * ListInsertAtHead (LIST_ENTRY *H, LIST_ENTRY *E) {
  E->ForwardLink = H->ForwardLink; E->BackLink = H; H->ForwardLink->BackLink = E; H->ForwardLink = E; return H;
}
__attribute__ ((weak)) LIST_ENTRY * ListInsertAtTail (LIST_ENTRY *H, LIST_ENTRY *E) {
  E->ForwardLink = H; E->BackLink = H->BackLink; H->BackLink->ForwardLink = E; H->BackLink = E; return H;
}
__attribute__ ((weak)) LIST_ENTRY * GetFirstNode (const LIST_ENTRY *L) { return L->ForwardLink; }
__attribute__ ((weak)) LIST_ENTRY * ListNextNode (const LIST_ENTRY *, const LIST_ENTRY *N) { return N->ForwardLink; }
__attribute__ ((weak)) BOOLEAN IsListEmpty (const LIST_ENTRY *H) { return H->ForwardLink == H; }
__attribute__ ((weak)) BOOLEAN ListIsHead (const LIST_ENTRY *L, const LIST_ENTRY *N) { return L == N; }
__attribute__ ((weak)) LIST_ENTRY * ListUnlinkNode (LIST_ENTRY *E) {
  LIST_ENTRY *Next = E->ForwardLink;
  Next->BackLink = E->BackLink; E->BackLink->ForwardLink = Next; return Next;
}
__attribute__ ((weak)) BOOLEAN EFIAPI DebugOutputEnabled (VOID) { return TRUE; }
__attribute__ ((weak)) BOOLEAN EFIAPI DebugCodeBlocksEnabled (VOID) { return TRUE; }
__attribute__ ((weak)) VOID EFIAPI DebugMessage (UINTN, const CHAR8 *, ...) {}
__attribute__ ((weak)) VOID EFIAPI AssertReport (const CHAR8 *File, UINTN Line, const CHAR8 *Text) {
  machine::Current ().AssertionRaised (File, Line, Text);
  machine::Current ().ImageStopped ("deadloop");
}
__attribute__ ((weak)) RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *, CHAR16 **, EFI_IPv6_ADDRESS *, UINT8 *) { return RETURN_UNSUPPORTED; }

