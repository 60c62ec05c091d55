// The graphics output protocol: video modes, the frame buffer and block
// transfers.
#pragma once

#include "uefi/uefi.h"

// Describes video output as a mode record plus calls to inspect and switch modes. A caller tries
// mode numbers from 0 to MaxMode - 1 with QueryMode, hands the chosen one to SetMode, then reads
// the frame buffer's address and size through Mode. The enumerators' order fixes their stored
// values.
enum EFI_GRAPHICS_PIXEL_FORMAT : UINT32 {
  PixelRedGreenBlueReserved8BitPerColor,
  PixelBlueGreenRedReserved8BitPerColor,
  PixelBitMask,
  PixelBltOnly,
  PixelFormatMax
};

// These masks describe a pixel only when PixelFormat is PixelBitMask.
struct EFI_PIXEL_BITMASK {
  UINT32 RedMask;
  UINT32 GreenMask;
  UINT32 BlueMask;
  UINT32 ReservedMask;
};

struct EFI_GRAPHICS_OUTPUT_MODE_INFORMATION {
  UINT32 Version;
  UINT32 HorizontalResolution;
  UINT32 VerticalResolution;
  EFI_GRAPHICS_PIXEL_FORMAT PixelFormat;
  EFI_PIXEL_BITMASK PixelInformation;
  // Counts pixels per row in memory and may exceed HorizontalResolution. With a value of 1024 and
  // 4-byte pixels, pixel (10, 2) lies at (2 * 1024 + 10) * 4 = 8232.
  UINT32 PixelsPerScanLine;
};
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION) == 36);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE {
  UINT32 MaxMode;
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info;
  UINTN SizeOfInfo;
  EFI_PHYSICAL_ADDRESS FrameBufferBase;
  UINTN FrameBufferSize;
};
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE) == 40);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
// Info is a pool record the caller frees.
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE) (EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                      UINT32 ModeNumber, UINTN *SizeOfInfo,
                                                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
typedef EFI_STATUS (EFIAPI *EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE) (EFI_GRAPHICS_OUTPUT_PROTOCOL *This,
                                                                    UINT32 ModeNumber);

struct EFI_GRAPHICS_OUTPUT_PROTOCOL {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_QUERY_MODE QueryMode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_SET_MODE SetMode;
  // Untyped, so a caller must cast it to call it; the slot keeps Mode at offset 24.
  VOID *Blt;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode;
};
static_assert (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL) == 32);
