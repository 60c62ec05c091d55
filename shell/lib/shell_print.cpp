// Printing through the shell: formatting, the colour escapes, and the
// pieces between them written to the running command's standard output.
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/print/print.h"
#include "foundation/strings/strings.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"
#include "shell/lib/shell_lib.h"

namespace {

// A pool buffer freed with its scope.
class POOL_BUFFER {
 public:
  explicit POOL_BUFFER (UINTN Size) : Buffer (PoolAllocZeroed (Size)) {}
  ~POOL_BUFFER () {
    if (Buffer != NULL) {
      PoolFree (Buffer);
    }
  }
  POOL_BUFFER (const POOL_BUFFER &) = delete;
  POOL_BUFFER &operator= (const POOL_BUFFER &) = delete;
  CHAR16 *Text () const { return (CHAR16 *) Buffer; }

 private:
  VOID *Buffer;
};

// Writes Length characters of Text to the command's standard output.
EFI_STATUS PieceWrite (const CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  UINTN Size = Length * sizeof (CHAR16);
  if (gEfiShellProtocol != NULL && gEfiShellParametersProtocol != NULL) {
    return gEfiShellProtocol->WriteFile (gEfiShellParametersProtocol->StdOut, &Size, (VOID *) Text);
  }
  if (mEfiShellInterface != NULL && mEfiShellInterface->StdOut != NULL) {
    return mEfiShellInterface->StdOut->Write (mEfiShellInterface->StdOut, &Size, (VOID *) Text);
  }
  ASSERT_AS (FALSE, "gEfiShellProtocol != ((void *) 0) && gEfiShellParametersProtocol != ((void *) 0)");
  return EFI_UNSUPPORTED;
}

// The attribute an escape letter selects, or -1 for a letter that is none.
INT32 EscapeAttribute (CHAR16 Letter, INT32 Original) {
  INT32 Background = Original & 0x70;
  switch (Letter) {
    case u'N':
      return Original;
    case u'E':
      return Background | EFI_YELLOW;
    case u'H':
      return Background | EFI_WHITE;
    case u'B':
      return Background | EFI_LIGHTBLUE;
    case u'V':
      return Background | EFI_LIGHTGREEN;
    default:
      return -1;
  }
}

}  // namespace

EFI_STATUS ShellPrintFormatted (INT32 Column, INT32 Row, const CHAR16 *Format, VA_LIST Marker) {
  POOL_BUFFER Protected (SHELL_PRINT_BUFFER_SIZE);
  POOL_BUFFER Output (SHELL_PRINT_BUFFER_SIZE);
  if (Protected.Text () == NULL || Output.Text () == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  INT32 Original = ConOut != NULL ? ConOut->Mode->Attribute : (EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);

  // Double the escapes' percent signs so the formatter leaves them in place.
  static const CHAR16 *const kEscapes[][2] = {
    {u"%N", u"%%N"}, {u"%E", u"%%E"}, {u"%H", u"%%H"}, {u"%B", u"%%B"}, {u"%V", u"%%V"},
  };
  // A longer format is cut to the buffer, as its output would be.
  StrnCpyS (Protected.Text (), SHELL_PRINT_BUFFER_SIZE / sizeof (CHAR16), Format,
            SHELL_PRINT_BUFFER_SIZE / sizeof (CHAR16) - 1);
  for (const auto &Escape : kEscapes) {
    EFI_STATUS Status = StrReplaceCopy (Protected.Text (), Output.Text (), SHELL_PRINT_BUFFER_SIZE, Escape[0],
                                        Escape[1], FALSE);
    if (Status == EFI_INVALID_PARAMETER) {
      return EFI_SUCCESS;  // an empty format prints nothing
    }
    ASSERT_AS (!EFI_ERROR (Status), "!(((INTN)(RETURN_STATUS)(Status)) < 0)");
    if (EFI_ERROR (Status)) {
      return Status;
    }
    StrCpyS (Protected.Text (), SHELL_PRINT_BUFFER_SIZE / sizeof (CHAR16), Output.Text ());
  }
  UnicodeFormatList (Output.Text (), SHELL_PRINT_BUFFER_SIZE, Protected.Text (), Marker);

  if (Column != -1 && Row != -1 && ConOut != NULL) {
    ConOut->SetCursorPosition (ConOut, (UINTN) Column, (UINTN) Row);
  }

  EFI_STATUS Status = EFI_SUCCESS;
  const CHAR16 *Piece = Output.Text ();
  const CHAR16 *Walker = Piece;
  for (;;) {
    while (*Walker != 0 && *Walker != u'%') {
      Walker++;
    }
    if (*Walker == 0) {
      Status = PieceWrite (Piece, Walker - Piece);
      break;
    }
    // A caret before the percent sign is dropped from the text, so files
    // and pipes get the same "%" the screen shows.
    if (Walker != Piece && Walker[-1] == u'^') {
      Status = PieceWrite (Piece, Walker - Piece - 1);
      Piece = Walker;
      Walker++;
      continue;
    }
    Status = PieceWrite (Piece, Walker - Piece);
    INT32 Attribute = EscapeAttribute (Walker[1], Original);
    if (Attribute >= 0) {
      if (ConOut != NULL) {
        ConOut->SetAttribute (ConOut, (UINTN) Attribute);
      }
      Walker += 2;
      Piece = Walker;
    } else {
      // Any other letter: the percent sign is text.
      Piece = Walker;
      Walker++;
    }
  }
  if (ConOut != NULL) {
    ConOut->SetAttribute (ConOut, (UINTN) Original);
  }
  return Status;
}

EFI_STATUS EFIAPI ShellPrintAt (INT32 Column, INT32 Row, const CHAR16 *Format, ...) {
  if (Format == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  VA_LIST Marker;
  VA_START (Marker, Format);
  EFI_STATUS Status = ShellPrintFormatted (Column, Row, Format, Marker);
  VA_END (Marker);
  return Status;
}

EFI_STATUS EFIAPI ShellPrintHiiAt (INT32 Column, INT32 Row, const CHAR8 *Language, EFI_STRING_ID HiiFormatStringId,
                                   EFI_HII_HANDLE HiiFormatHandle, ...) {
  CHAR16 *Format = HiiStringFetch (HiiFormatHandle, HiiFormatStringId, Language);
  if (Format == NULL) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START (Marker, HiiFormatHandle);
  EFI_STATUS Status = ShellPrintFormatted (Column, Row, Format, Marker);
  VA_END (Marker);
  PoolFree (Format);
  return Status;
}
