// memmap: the platform's memory map with per-type page totals, plain or in
// standard format.
#include "shell/debug/debug1/debug1.h"

namespace {

constexpr EFI_STRING_ID STR_MEMMAP_GET_FAILED = 567;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_HEAD = 568;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_ITEM = 569;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_ITEM_OTHER = 570;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_SUMM = 571;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_SUMM_OTHER = 572;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_SUMM_TOTAL = 573;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_ITEM_SFO = 574;
constexpr EFI_STRING_ID STR_MEMMAP_LIST_SUMM_SFO = 575;

const ParamItem kMemMapParams[] = {{u"-sfo", ParamFlag}, {NULL, ParamKindEnd}};

// One row for each named memory type: its label in the plain table, its label in standard format,
// and whether its pages count towards the total.
struct TYPE_ROW {
  const CHAR16 *Plain;
  const CHAR16 *Sfo;
  BOOLEAN Counted;
};
constexpr UINT32 kNamedTypes = 15;
// Indexed directly by the descriptor's type number, so the rows must stay in that order. Types 0,
// 8, 11 and 12 are listed and summed but left out of the total.
const TYPE_ROW kTypes[kNamedTypes] = {
  {u"Reserved", u"Reserved", FALSE},
  {u"LoaderCode", u"LoaderCode", TRUE},
  {u"LoaderData", u"LoaderData", TRUE},
  {u"BS_Code", u"BootServiceCode", TRUE},
  {u"BS_Data", u"BootServiceData", TRUE},
  {u"RT_Code", u"RuntimeCode", TRUE},
  {u"RT_Data", u"RuntimeData", TRUE},
  {u"Available", u"Available", TRUE},
  {u"Unusable", u"UnusableMemory", FALSE},
  {u"ACPI_Recl", u"ACPIReclaimMemory", TRUE},
  {u"ACPI_NVS", u"ACPIMemoryNVS", TRUE},
  {u"MMIO", u"MemoryMappedIO", FALSE},
  {u"MMIO_Port", u"MemoryMappedIOPortSpace", FALSE},
  {u"PalCode", u"PalCode", TRUE},
  {u"Persistent", u"Persistent", TRUE},
};

// Pages of one type numbered 15 or above; a list in ascending type order.
struct OTHER_TYPE {
  LIST_NODE Link;
  UINT32 Type;
  UINT64 Pages;
};

VOID OtherTypeAdd (LIST_NODE *List, UINT32 Type, UINT64 Pages) {
  LIST_NODE *Node = GetFirstNode (List);
  for (; !ListIsHead (List, Node); Node = ListNextNode (List, Node)) {
    OTHER_TYPE *Entry = BASE_CR (Node, OTHER_TYPE, Link);
    if (Entry->Type == Type) {
      Entry->Pages += Pages;
      return;
    }
    // The list is ascending, so the type cannot appear further on. Adding 18 to a list of 16 and
    // 20 stops at 20, and the new entry goes in front of it.
    if (Entry->Type > Type) {
      break;
    }
  }
  auto *Entry = (OTHER_TYPE *) PoolAllocZeroed (sizeof (OTHER_TYPE));
  if (Entry == NULL) {
    return;  // its pages stay out of the list, not out of the total
  }
  Entry->Type = Type;
  Entry->Pages = Pages;
  // Before Node: the first entry of a higher type, or the head (the end).
  ListInsertAtTail (Node, &Entry->Link);
}

// Fetches the map, prints a row per descriptor while adding up pages by type, then prints the
// sums. Types with a row in kTypes are summed in Pages, and higher ones in the Others list, which
// must be emptied before returning.
SHELL_STATUS MemMapRun (ParamPackage *Package) {
  const CHAR16 *Cmd = u"memmap";
  if (Debug1ArgumentCount (Cmd, Package, 1, 1) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  BOOLEAN Sfo = ParamPackageHasFlag (Package, u"-sfo");
  UINTN Size = 0, Key = 0, DescriptorSize = 0;
  UINT32 Version = 0;
  // With a size of 0 this call is expected to fail with EFI_BUFFER_TOO_SMALL and report the size
  // needed.
  EFI_STATUS Status = gBS->GetMemoryMap (&Size, NULL, &Key, &DescriptorSize, &Version);
  POOL_GUARD Map;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    // The allocation below can itself split memory ranges and lengthen the map, so the second call
    // gets some slack.
    Size += 1024;
    Map.Buffer = PoolAllocZeroed (Size);
    Status = Map.Buffer == NULL ? EFI_OUT_OF_RESOURCES
                                : gBS->GetMemoryMap (&Size, (EFI_MEMORY_DESCRIPTOR *) Map.Buffer, &Key,
                                                     &DescriptorSize, &Version);
  }
  // The buffer test covers a first call that ended in anything but EFI_BUFFER_TOO_SMALL. The
  // descriptor size test keeps the loop below from reading past an entry or standing still on a
  // step of 0.
  if (EFI_ERROR (Status) || Map.Buffer == NULL || DescriptorSize < sizeof (EFI_MEMORY_DESCRIPTOR)) {
    DEBUG1_PRINT (STR_MEMMAP_GET_FAILED, Cmd);
    return SHELL_ACCESS_DENIED;
  }
  ASSERT_AS (Version == 1, "Version == 1");

  DEBUG1_PRINT (Sfo ? STR_GEN_SFO_HEADER : STR_MEMMAP_LIST_HEAD, Cmd);
  UINT64 Pages[kNamedTypes] = {};
  UINT64 Total = 0;
  LIST_NODE Others;
  ListHeadInit (&Others);
  // Steps by the size the firmware reported, which may exceed the structure, so indexing an array
  // of descriptors would go wrong. With Size 100 and a step of 48 it visits offsets 0 and 48, then
  // stops because only 4 bytes remain.
  for (UINTN Offset = 0; Size - Offset >= DescriptorSize; Offset += DescriptorSize) {
    const auto *D = (const EFI_MEMORY_DESCRIPTOR *) ((const UINT8 *) Map.Buffer + Offset);
    // The end is inclusive: two pages from 0x1000 end at 0x2FFF.
    UINT64 End = D->PhysicalStart + D->NumberOfPages * EFI_PAGE_SIZE - 1;
    if (D->Type < kNamedTypes) {
      const TYPE_ROW &Row = kTypes[D->Type];
      DEBUG1_PRINT (Sfo ? STR_MEMMAP_LIST_ITEM_SFO : STR_MEMMAP_LIST_ITEM, Sfo ? Row.Sfo : Row.Plain,
                    D->PhysicalStart, End, D->NumberOfPages, D->Attribute);
      Pages[D->Type] += D->NumberOfPages;
      if (Row.Counted) {
        Total += D->NumberOfPages;
      }
    } else {
      // Standard format prints no row for a type without a name, but its pages still enter the
      // total.
      if (!Sfo) {
        DEBUG1_PRINT (STR_MEMMAP_LIST_ITEM_OTHER, D->Type, D->PhysicalStart, End, D->NumberOfPages, D->Attribute);
      }
      // The total is added to separately, so it stays complete even when no list entry could be
      // allocated.
      OtherTypeAdd (&Others, D->Type, D->NumberOfPages);
      Total += D->NumberOfPages;
    }
  }
  auto Bytes = [] (UINT64 Count) { return Count * EFI_PAGE_SIZE; };
  if (Sfo) {
    // The arguments follow the order of the fields in the string, not the type numbers, so the two
    // must be changed together.
    DEBUG1_PRINT (STR_MEMMAP_LIST_SUMM_SFO, Bytes (Total), Bytes (Pages[0]), Bytes (Pages[3]), Bytes (Pages[4]),
                  Bytes (Pages[5]), Bytes (Pages[6]), Bytes (Pages[1]), Bytes (Pages[2]), Bytes (Pages[7]),
                  Bytes (Pages[11]), Bytes (Pages[12]), Bytes (Pages[8]), Bytes (Pages[9]), Bytes (Pages[10]),
                  Bytes (Pages[13]), Bytes (Pages[14]));
  } else {
    DEBUG1_PRINT (STR_MEMMAP_LIST_SUMM, Pages[0], Bytes (Pages[0]), Pages[1], Bytes (Pages[1]), Pages[2],
                  Bytes (Pages[2]), Pages[3], Bytes (Pages[3]), Pages[4], Bytes (Pages[4]), Pages[5],
                  Bytes (Pages[5]), Pages[6], Bytes (Pages[6]), Pages[9], Bytes (Pages[9]), Pages[10],
                  Bytes (Pages[10]), Pages[11], Bytes (Pages[11]), Pages[12], Bytes (Pages[12]), Pages[13],
                  Bytes (Pages[13]), Pages[7], Bytes (Pages[7]), Pages[14], Bytes (Pages[14]));
    for (LIST_NODE *Node = GetFirstNode (&Others); !ListIsHead (&Others, Node); Node = ListNextNode (&Others, Node)) {
      OTHER_TYPE *Entry = BASE_CR (Node, OTHER_TYPE, Link);
      DEBUG1_PRINT (STR_MEMMAP_LIST_SUMM_OTHER, Entry->Type, Entry->Pages, Bytes (Entry->Pages));
    }
    // The shift turns bytes into whole MiB, rounding down: 512 pages are 2097152 bytes, printed as
    // 2.
    DEBUG1_PRINT (STR_MEMMAP_LIST_SUMM_TOTAL, Bytes (Total) >> 20, Bytes (Total));
  }
  while (!IsListEmpty (&Others)) {
    LIST_NODE *Node = GetFirstNode (&Others);
    // The link lies inside the block being freed, so it must leave the list first.
    ListUnlinkNode (Node);
    PoolFree (BASE_CR (Node, OTHER_TYPE, Link));
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI MemMapCommandHandler (EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return Debug1CommandRun (u"memmap", kMemMapParams, TRUE, MemMapRun);
}
