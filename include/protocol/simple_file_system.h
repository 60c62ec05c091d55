// File access: the simple file system, the file protocol and the file and
// file-system information records.
#pragma once

#include "uefi/types.h"

// Describes the binary interface through which firmware volumes and files are reached. OpenVolume
// on the volume's protocol yields a root EFI_FILE_PROTOCOL; Open on that handle yields further
// handles, and each handle is passed back as This to its own functions. Metadata moves through
// GetInfo and SetInfo as untyped buffers, with a GUID selecting the record they hold. The records
// are packed and the asserts pin their offsets, because caller and firmware must agree on every
// byte.
struct EFI_FILE_PROTOCOL;
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

#define EFI_FILE_MODE_READ   0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE  0x0000000000000002ULL
// UEFI accepts only read, read with write, or create with both, so creating a file means passing
// 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

#define EFI_FILE_READ_ONLY  0x0000000000000001ULL
#define EFI_FILE_HIDDEN     0x0000000000000002ULL
#define EFI_FILE_SYSTEM     0x0000000000000004ULL
#define EFI_FILE_RESERVED   0x0000000000000008ULL
#define EFI_FILE_DIRECTORY  0x0000000000000010ULL
#define EFI_FILE_ARCHIVE    0x0000000000000020ULL
// The OR of the attributes above without the reserved bit: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 =
// 0x37.
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

#define EFI_FILE_PROTOCOL_REVISION        0x00010000
// Revision 2 adds the four Ex entries after Flush, so check Revision before calling them.
#define EFI_FILE_PROTOCOL_REVISION2       0x00020000
#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000

#pragma pack(push, 1)
struct EFI_FILE_INFO {
  // Bytes in the whole record, name and terminator included: "A.TXT" gives 80 + 6 * 2 = 92.
  UINT64 Size;
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[];
};

struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  // Packing removes implicit padding, so it is spelled out: 8 + 1 + 7 puts VolumeSize at 16.
  UINT8 Pad[7];
  UINT64 VolumeSize;
  UINT64 FreeSpace;
  UINT32 BlockSize;
  CHAR16 VolumeLabel[];
};

struct EFI_FILE_SYSTEM_VOLUME_LABEL {
  CHAR16 VolumeLabel[1];
};

// The token and its Buffer must stay valid until Event is signalled; Status and BufferSize hold
// the result only then.
struct EFI_FILE_IO_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  UINTN BufferSize;
  VOID *Buffer;
};
#pragma pack(pop)
static_assert (sizeof (EFI_FILE_INFO) == 80);
static_assert (OFFSET_OF (EFI_FILE_INFO, CreateTime) == 24);
static_assert (OFFSET_OF (EFI_FILE_INFO, ModificationTime) == 56);
static_assert (OFFSET_OF (EFI_FILE_INFO, Attribute) == 72);
static_assert (OFFSET_OF (EFI_FILE_INFO, FileName) == 80);
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeSize) == 16);
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, BlockSize) == 32);
static_assert (OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36);
static_assert (sizeof (EFI_FILE_IO_TOKEN) == 32);

#define SIZE_OF_EFI_FILE_INFO        OFFSET_OF (EFI_FILE_INFO, FileName)
// Header bytes before the string. Add the string's bytes, terminator included, to get the
// allocation size.
#define SIZE_OF_EFI_FILE_SYSTEM_INFO OFFSET_OF (EFI_FILE_SYSTEM_INFO, VolumeLabel)

typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN) (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                            const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS (EFIAPI *EFI_FILE_CLOSE) (EFI_FILE_PROTOCOL *This);
// Closes the handle even when the deletion fails, so This must not be used afterwards.
typedef EFI_STATUS (EFIAPI *EFI_FILE_DELETE) (EFI_FILE_PROTOCOL *This);
// BufferSize is the capacity on entry and the bytes read on return; 0 means end of file. On a
// directory each read returns one EFI_FILE_INFO, and 0 means no more entries.
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ) (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE) (EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_POSITION) (EFI_FILE_PROTOCOL *This, UINT64 *Position);
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_POSITION) (EFI_FILE_PROTOCOL *This, UINT64 Position);
// With too small a buffer this returns EFI_BUFFER_TOO_SMALL and puts the needed size in
// BufferSize, so callers usually call twice.
typedef EFI_STATUS (EFIAPI *EFI_FILE_GET_INFO) (EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                                UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_SET_INFO) (EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                                UINTN BufferSize, const VOID *Buffer);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH) (EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS (EFIAPI *EFI_FILE_OPEN_EX) (EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                               const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes,
                                               EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_READ_EX) (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_WRITE_EX) (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS (EFIAPI *EFI_FILE_FLUSH_EX) (EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

#pragma pack(push, 1)
struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};

typedef EFI_STATUS (EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME) (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                         EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
#pragma pack(pop)
// Revision and 14 function pointers, 8 bytes each: 15 * 8 = 120. The slot order is part of the
// interface.
static_assert (sizeof (EFI_FILE_PROTOCOL) == 120);
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Open) == 8);
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, GetInfo) == 64);
static_assert (OFFSET_OF (EFI_FILE_PROTOCOL, Flush) == 80);
static_assert (sizeof (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;
