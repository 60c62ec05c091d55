// Growable IFR opcode buffers.
#include "foundation/base/memory.h"
#include "foundation/debug/debug.h"
#include "foundation/hii/hii_lib.h"
#include "foundation/uefi/uefi_lib.h"

// Builds IFR opcode streams in a pool buffer that grows as opcodes are appended.
// HiiOpCodeBufferGrow reserves bytes at Position and the append functions copy into them, so
// opcodes lie back to back in call order. Growing may move the buffer, which leaves an opcode
// address returned by an earlier append stale. The handle owns its buffer, and HiiOpCodeHandleFree
// releases both.
HII_OPCODE_HANDLE HiiOpCodeHandleNew (VOID) {
  HII_OPCODE_BUFFER *Handle = (HII_OPCODE_BUFFER *) PoolAlloc (sizeof (HII_OPCODE_BUFFER));
  if (Handle == NULL) {
    return NULL;
  }
  Handle->Buffer = (UINT8 *) PoolAllocZeroed (HII_OPCODE_BUFFER_INITIAL);
  if (Handle->Buffer == NULL) {
    PoolFree (Handle);
    return NULL;
  }
  Handle->BufferSize = HII_OPCODE_BUFFER_INITIAL;
  Handle->Position = 0;
  return Handle;
}

VOID HiiOpCodeHandleFree (HII_OPCODE_HANDLE OpCodeHandle) {
  ASSERT_AS (OpCodeHandle != NULL, "OpCodeHandle != ((void *) 0)");
  if (OpCodeHandle == NULL) {
    return;
  }
  if (OpCodeHandle->Buffer != NULL) {
    PoolFree (OpCodeHandle->Buffer);
  }
  PoolFree (OpCodeHandle);
}

// Grows by the size asked plus 512 bytes, so a form of many small opcodes
// reallocates rarely.
UINT8 *HiiOpCodeBufferGrow (HII_OPCODE_HANDLE OpCodeHandle, UINTN Size) {
  ASSERT_AS (OpCodeHandle != NULL, "OpCodeHandle != ((void *) 0)");
  if (OpCodeHandle == NULL) {
    return NULL;
  }
  // Position never passes BufferSize, so the subtraction cannot wrap. With 500 of 512 bytes used,
  // a request for 20 finds 12 left and allocates 512 + 20 + 512 = 1044.
  if (OpCodeHandle->BufferSize - OpCodeHandle->Position < Size) {
    UINTN NewSize = OpCodeHandle->BufferSize + Size + HII_OPCODE_BUFFER_INITIAL;
    // A sum that wrapped comes out below Size; the old buffer and Position stay as they were.
    if (NewSize < Size) {
      return NULL;
    }
    UINT8 *Buffer = (UINT8 *) PoolAllocZeroed (NewSize);
    ASSERT_AS (Buffer != NULL, "Buffer != ((void *) 0)");
    if (Buffer == NULL) {
      return NULL;
    }
    MemCopy (Buffer, OpCodeHandle->Buffer, OpCodeHandle->BufferSize);
    PoolFree (OpCodeHandle->Buffer);
    OpCodeHandle->Buffer = Buffer;
    OpCodeHandle->BufferSize = NewSize;
  }
  UINT8 *Reserved = OpCodeHandle->Buffer + OpCodeHandle->Position;
  OpCodeHandle->Position += Size;
  return Reserved;
}

// The limit is 0x7F because Length has seven bits and shares its byte with Scope. The header is
// written into the caller's template, which must therefore be writable. Only OpCodeSize bytes are
// copied; the extension bytes behind them are reserved for the caller to fill.
UINT8 *HiiOpCodeAppendExt (HII_OPCODE_HANDLE OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize,
                           UINTN ExtensionSize, UINT8 Scope) {
  ASSERT_AS (OpCodeHandle != NULL, "OpCodeHandle != ((void *) 0)");
  ASSERT_AS ((OpCodeSize + ExtensionSize) <= 0x7F, "(OpCodeSize + ExtensionSize) <= 0x7F");
  if (OpCodeHandle == NULL || OpCodeSize + ExtensionSize > 0x7F || OpCodeSize < sizeof (EFI_IFR_OP_HEADER)) {
    return NULL;
  }
  EFI_IFR_OP_HEADER *Header = (EFI_IFR_OP_HEADER *) OpCodeTemplate;
  Header->OpCode = OpCode;
  Header->Length = (UINT8) (OpCodeSize + ExtensionSize);
  Header->Scope = (Scope != 0) ? 1 : 0;
  UINT8 *Buffer = HiiOpCodeBufferGrow (OpCodeHandle, OpCodeSize + ExtensionSize);
  if (Buffer == NULL) {
    return NULL;
  }
  return (UINT8 *) MemCopy (Buffer, OpCodeTemplate, OpCodeSize);
}

UINT8 *HiiOpCodeAppend (HII_OPCODE_HANDLE OpCodeHandle, VOID *OpCodeTemplate, UINT8 OpCode, UINTN OpCodeSize) {
  return HiiOpCodeAppendExt (OpCodeHandle, OpCodeTemplate, OpCode, OpCodeSize, 0, 0);
}

UINT8 *HiiRawOpCodesAppend (HII_OPCODE_HANDLE OpCodeHandle, HII_OPCODE_HANDLE RawOpCodeHandle) {
  ASSERT_AS (RawOpCodeHandle != NULL, "RawOpCodeHandle != ((void *) 0)");
  if (RawOpCodeHandle == NULL) {
    return NULL;
  }
  ASSERT_AS (RawOpCodeHandle->Buffer != NULL, "RawBuffer != ((void *) 0)");
  if (RawOpCodeHandle->Buffer == NULL) {
    return NULL;
  }
  // Read before growing: when a handle is appended to itself, the growth advances this same
  // Position, and a later read would count the new bytes too.
  UINTN Size = RawOpCodeHandle->Position;
  UINT8 *Buffer = HiiOpCodeBufferGrow (OpCodeHandle, Size);
  if (Buffer == NULL) {
    return NULL;
  }
  // The same handle may be appended to itself; its bytes may have moved.
  return (UINT8 *) MemCopy (Buffer, RawOpCodeHandle->Buffer, Size);
}
