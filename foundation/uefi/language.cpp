// Choosing the best supported language for a list of wanted ones.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"

namespace {

// A new zeroed pool string holding Length characters of Code.
CHAR8 *CopyCode (const CHAR8 *Code, UINTN Length) {
  CHAR8 *Out = (CHAR8 *) PoolAllocZeroed (Length + 1);
  if (Out != NULL) {
    MemCopy (Out, Code, Length);
  }
  return Out;
}

}  // namespace

CHAR8 *EFIAPI LanguageBestMatch (const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...) {
  ASSERT_AS (SupportedLanguages != NULL, "SupportedLanguages != ((void *) 0)");
  if (SupportedLanguages == NULL) {
    return NULL;
  }
  VA_LIST Args;
  VA_START (Args, Iso639Language);
  for (const CHAR8 *Wanted = VA_ARG (Args, const CHAR8 *); Wanted != NULL; Wanted = VA_ARG (Args, const CHAR8 *)) {
    UINTN CompareLength;
    if (Iso639Language) {
      CompareLength = AsciiStrnLenS (Wanted, 3);
    } else {
      for (CompareLength = 0; Wanted[CompareLength] != '\0' && Wanted[CompareLength] != ';'; CompareLength++) {
      }
    }
    while (CompareLength != 0) {
      const CHAR8 *Supported = SupportedLanguages;
      while (*Supported != '\0') {
        UINTN Length;
        if (Iso639Language) {
          // Steps of three, stopping at the terminator inside a short last code.
          Length = AsciiStrnLenS (Supported, 3);
        } else {
          while (*Supported == ';') {
            Supported++;
          }
          for (Length = 0; Supported[Length] != '\0' && Supported[Length] != ';'; Length++) {
          }
        }
        if (Length >= CompareLength && AsciiStrnCompare (Supported, Wanted, CompareLength) == 0) {
          VA_END (Args);
          return CopyCode (Supported, Length);
        }
        Supported += Length;
      }
      if (Iso639Language) {
        break;
      }
      // "en-US" is tried again as "en"; without a "-" the next wanted one.
      do {
        CompareLength--;
      } while (CompareLength > 0 && Wanted[CompareLength] != '-');
    }
  }
  VA_END (Args);
  return NULL;
}
