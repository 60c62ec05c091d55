// The buffer-to-free list: texts the shell hands out through its protocol
// (environment values, aliases, directories), kept until the current
// command line ends.
#pragma once

#include "uefi/types.h"

// Takes Buffer onto the list and returns it; NULL stays NULL.  When no node
// can be had the buffer is freed and NULL returned.
VOID *BufferToFreeAdd (VOID *Buffer);
// Frees every buffer on the list.
VOID BufferToFreeListFree (VOID);
