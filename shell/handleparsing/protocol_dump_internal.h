// What the dump routines share: appending formatted text to a pool text.
#pragma once

#include "foundation/print/print.h"
#include "foundation/uefi/uefi_lib.h"

// Replaces *Text by *Text followed by the formatted text (the old text is
// freed).  FALSE, with *Text freed and NULL, when pool runs out.
#define DUMP_APPEND(Text, ...)                                  \
  ({                                                            \
    CHAR16 *DumpGrown_ = FormatAppend ((Text), __VA_ARGS__);    \
    if ((Text) != NULL) {                                       \
      PoolFree (Text);                                          \
    }                                                           \
    (Text) = DumpGrown_;                                        \
    DumpGrown_ != NULL;                                         \
  })

// The protocol on Handle (GET_PROTOCOL, not closed afterwards), or NULL.
template <typename T>
T *DumpProtocolOpen (EFI_HANDLE Handle, const EFI_GUID *Guid) {
  T *Interface = NULL;
  if (EFI_ERROR (gBS->OpenProtocol (Handle, Guid, (VOID **) &Interface, gImageHandle, NULL,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return Interface;
}
