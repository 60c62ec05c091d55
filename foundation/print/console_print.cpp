// Formatted output to the system console: the text is formatted into a
// pool buffer of the image's print limit and written with ConOut's
// OutputString.
#include "foundation/debug/debug.h"
#include "foundation/print/print.h"
#include "foundation/uefi/uefi_lib.h"
#include "protocol/simple_text_out.h"

/**
  Formats into a pool buffer of gConsolePrintLimit characters and writes it.
  Returns the number of characters, or 0 when the console write failed or
  nothing could be written.
**/
static UINTN ConsolePrintList (UINTN Flags, const VOID *Format, VA_LIST Marker) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = (gST != NULL) ? gST->ConOut : NULL;
  ASSERT_AS (Console != NULL, "Console != ((void *) 0)");
  if (Console == NULL) {
    return 0;
  }
  UINTN BufferSize = (gConsolePrintLimit + 1) * sizeof (CHAR16);
  CHAR16 *Buffer = (CHAR16 *) PoolAlloc (BufferSize);
  ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
  if (Buffer == NULL) {
    return 0;
  }
  UINTN Length = PrintFormatCore (Buffer, BufferSize / sizeof (CHAR16), Flags, Format, Marker);
  EFI_STATUS Status = Console->OutputString (Console, Buffer);
  PoolFree (Buffer);
  return EFI_ERROR (Status) ? 0 : Length;
}

UINTN EFIAPI ConsoleFormatPrint (const CHAR16 *Format, ...) {
  ASSERT_AS (Format != NULL, "Format != ((void *) 0)");
  ASSERT_AS (((UINTN) Format & 0x00000001) == 0, "((UINTN) Format & 0x00000001) == 0");
  if (Format == NULL) {
    return 0;
  }
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Length = ConsolePrintList (PRINT_OUTPUT_UNICODE | PRINT_FORMAT_UNICODE, Format, Marker);
  VA_END (Marker);
  return Length;
}

UINTN EFIAPI ConsoleAsciiFormatPrint (const CHAR8 *Format, ...) {
  ASSERT_AS (Format != NULL, "Format != ((void *) 0)");
  if (Format == NULL) {
    return 0;
  }
  VA_LIST Marker;
  VA_START (Marker, Format);
  UINTN Length = ConsolePrintList (PRINT_OUTPUT_UNICODE, Format, Marker);
  VA_END (Marker);
  return Length;
}
