// The buffer-to-free list: texts the shell hands out through its protocol
// (environment values, aliases, directories), kept until the current
// command line ends.
#pragma once

#include "uefi/types.h"
#include "uefi/uefi.h"

// Takes Buffer onto the list and returns it; NULL stays NULL.  When no node
// can be had the buffer is freed and NULL returned.
VOID *BufferToFreeAdd (VOID *Buffer);
// Frees every buffer on the list.
VOID BufferToFreeListFree (VOID);

// Moves what the list holds onto Saved (a caller's head) and starts an
// empty list: texts handed out while a nested line runs are freed after it,
// the outer line's stay.
VOID BufferListSave (LIST_NODE *Saved);
// Frees every buffer on the list, then makes Saved's buffers the list again.
VOID BufferListRestore (LIST_NODE *Saved);
