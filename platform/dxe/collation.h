// The case folding of the platform's Unicode collation, for the other
// devices of the machine that compare names the same way (file systems).
#pragma once

#include <string>

namespace dxe {

char16_t FoldUpper (char16_t C);
char16_t FoldLower (char16_t C);

// Equal after folding to upper case.
inline bool SameFolded (const std::u16string &A, const std::u16string &B) {
  if (A.size () != B.size ()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size (); ++Index) {
    if (FoldUpper (A[Index]) != FoldUpper (B[Index])) {
      return false;
    }
  }
  return true;
}

}  // namespace dxe
