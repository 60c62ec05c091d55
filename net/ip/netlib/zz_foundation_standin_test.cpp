// TEMPORARY: a weak stand-in for the string family's IPv6 parser until it
// lands on main; the library's own definition takes its place.
#include "net/ip/netlib/net_support.h"

__attribute__ ((weak)) RETURN_STATUS EFIAPI StrToIpv6Address (const CHAR16 *, CHAR16 **, EFI_IPv6_ADDRESS *, UINT8 *) {
  return RETURN_UNSUPPORTED;
}
