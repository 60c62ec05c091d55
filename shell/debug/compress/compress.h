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

#ifdef COMPRESS_CHECKED_TRIE
// A build that checks, at every step, what keeps the child buckets' layout
// out of the output.  Counts since the program started.
typedef struct {
  UINT64 Lookups;
  UINT64 AmbiguousLookups;  // a second child of the node later in the chain
  UINT64 ClimbSteps;        // parentless nodes the climb after a match stepped through
  UINT64 LooseClimbSteps;   // of them, not a leaf replaced by a full-length match
  UINT64 ExpiredPositions;  // matches at the position whose leaf the step deleted
} COMPRESS_TRIE_CHECKS;

VOID UefiCompressTrieChecks (COMPRESS_TRIE_CHECKS *Checks);
#endif
