// The ring of the last status codes PEI reported, kept in a GUID HOB so
// that later phases can read it.
#pragma once

#include "pi/hob.h"

#define MEMORY_STATUS_CODE_RECORDS 85

#pragma pack(push, 1)
struct MEMORY_STATUSCODE_PACKET_HEADER {
  UINT16 PacketIndex;       // times the ring has wrapped
  UINT16 RecordIndex;       // slot of the next record
  UINT32 MaxRecordsNumber;  // MEMORY_STATUS_CODE_RECORDS
};

struct MEMORY_STATUSCODE_RECORD {
  UINT32 CodeType;
  UINT32 Value;
  UINT32 Instance;
};
#pragma pack(pop)
static_assert (sizeof (MEMORY_STATUSCODE_PACKET_HEADER) == 8);
static_assert (sizeof (MEMORY_STATUSCODE_RECORD) == 12);

// The whole HOB: its header, the packet header, the records and 4 bytes
// that round it to 8.
inline constexpr UINT16 kMemoryStatusCodeRingHobLength = 1056;
static_assert (sizeof (EFI_HOB_GUID_TYPE) + sizeof (MEMORY_STATUSCODE_PACKET_HEADER) +
                   MEMORY_STATUS_CODE_RECORDS * sizeof (MEMORY_STATUSCODE_RECORD) + 4 ==
               kMemoryStatusCodeRingHobLength);

inline constexpr EFI_GUID gMemoryStatusCodeRecordGuid = {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
