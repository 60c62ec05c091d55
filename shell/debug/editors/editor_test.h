// Test support for the editors: the Debug1 fixture with the command's
// standard output drawn on the emulated console, as it is when the shell
// runs an editor on its console.
#pragma once

#include "shell/debug/debug1/debug1_test.h"

namespace editor_test {

inline console::Console *gScreen = nullptr;
inline std::vector<size_t> gWrites;  // the length of every write

inline EFI_STATUS EFIAPI ScreenWrite (EFI_FILE_PROTOCOL *, UINTN *Size, const VOID *Buffer) {
  std::u16string Text ((const char16_t *) Buffer, *Size / 2);
  gWrites.push_back (Text.size ());
  gScreen->Write ((const CHAR16 *) Text.c_str ());
  return EFI_SUCCESS;
}

class EditorScreenTest : public debug1_test::Debug1Test {
 protected:
  void SetUp () override {
    Debug1Test::SetUp ();
    gScreen = Con.get ();
    gWrites.clear ();
    Capture.File.Write = ScreenWrite;
  }
  void TearDown () override {
    gScreen = nullptr;
    Debug1Test::TearDown ();
  }
};

}  // namespace editor_test
