// The hex dump several commands print: 16 bytes a line, an offset, the
// bytes in hexadecimal and the printable ones as text.
#include "shell/lib/command_lib.h"
#include "shell/lib/shell_lib.h"

VOID PrintHexDump (UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserBuffer) {
  static const CHAR8 kDigits[] = "0123456789ABCDEF";
  const UINT8 *Data = (const UINT8 *) UserBuffer;
  while (DataSize != 0) {
    UINTN Size = DataSize < 16 ? DataSize : 16;
    CHAR8 Hex[16 * 3 + 1];
    CHAR8 Text[16 + 1];
    for (UINTN Index = 0; Index < Size; Index++) {
      UINT8 Byte = Data[Index];
      Hex[Index * 3] = kDigits[Byte >> 4];
      Hex[Index * 3 + 1] = kDigits[Byte & 0xF];
      Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
      Text[Index] = (Byte >= 0x20 && Byte <= 0x7E) ? (CHAR8) Byte : '.';
    }
    Hex[Size * 3] = 0;
    Text[Size] = 0;
    ShellPrintAt (-1, -1, u"%*a%08X: %-48a *%a*\r\n", Indent, "", Offset, Hex, Text);
    Data += Size;
    Offset += Size;
    DataSize -= Size;
  }
}
