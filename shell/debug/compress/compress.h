// The compressor behind "eficompress": byte buffers into streams of the UEFI
// compression format (8 KiB window LZ77 with block-wise static Huffman
// codes), which the platform's decompress protocol reads back.
//
// Every choice inside the format is fixed, so one input always gives the
// same bytes.
#pragma once

#include "uefi/types.h"

// Compresses SourceSize bytes at Source into Destination.
//
// On entry *DestinationSize is the capacity of Destination (Destination may be
// NULL when the capacity is 0); on return it is the size the complete stream
// needs: the 8-byte header, the bit stream and one trailing zero byte.
// Nothing is ever written past the capacity, so a call with capacity 0
// measures the output.
//
// Returns EFI_SUCCESS when the whole stream fit, EFI_BUFFER_TOO_SMALL when it
// did not (the destination then holds an unusable prefix), EFI_OUT_OF_RESOURCES
// when working storage could not be had, and EFI_INVALID_PARAMETER for a
// missing pointer or an input (or output) too large for the header's 32-bit
// size fields; *DestinationSize is left alone on every failure but the second.
//
// Not reentrant: the state is module-wide, one compression at a time.
EFI_STATUS UefiCompress (const VOID *Source, UINT64 SourceSize, VOID *Destination, UINT64 *DestinationSize);
