// The base support family in one include: memory, unaligned access, GUIDs,
// arithmetic, sorting and port FIFO I/O.
#pragma once

#include "foundation/base/arith.h"
#include "foundation/base/guid.h"
#include "foundation/base/io_fifo.h"
#include "foundation/base/memory.h"
#include "foundation/base/quick_sort.h"
#include "foundation/base/unaligned.h"
