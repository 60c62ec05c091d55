// The normal boot's DXE IPL stand-ins find the MP data record they leave for
// the resume in the HOB list through the bounded reader: a table of lists.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pei/mp/mp_lib.h"
#include "pi/hob.h"
#include "platform/sec/s3_scenario.h"

namespace {

// A HOB list written by hand: each HOB is (type, declared length, name,
// payload), and the end HOB is appended when asked.
struct HobListBuilder {
  std::vector<uint8_t> Bytes;
  HobListBuilder &Add (uint16_t Type, uint16_t Length, const EFI_GUID &Name, uint64_t Value) {
    std::vector<uint8_t> Hob (Length < 32 ? 32 : Length, 0);
    std::memcpy (Hob.data (), &Type, 2);
    std::memcpy (Hob.data () + 2, &Length, 2);
    std::memcpy (Hob.data () + 8, &Name, 16);
    std::memcpy (Hob.data () + 24, &Value, 8);
    Bytes.insert (Bytes.end (), Hob.begin (), Hob.begin () + (Length < 32 ? Length : Hob.size ()));
    return *this;
  }
  HobListBuilder &End () { return Add (EFI_HOB_TYPE_END_OF_HOB_LIST, 8, {}, 0); }
};

constexpr EFI_GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

TEST (S3Scenario, TheMpRecordLeftForTheResumeIsTheFirstMpDataHobsValue) {
  struct Case {
    const char *What;
    HobListBuilder List;
    uint64_t Expected;
  };
  std::vector<Case> Cases;
  Cases.push_back ({"an MP data HOB after another GUID HOB",
                    HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, kOther, 7)
                        .Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0xFF055A8).End (),
                    0xFF055A8});
  Cases.push_back ({"the first of two MP data HOBs",
                    HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0x1000)
                        .Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0x2000).End (),
                    0x1000});
  Cases.push_back ({"no MP data HOB", HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, kOther, 7).End (), 0});
  Cases.push_back ({"the MP GUID in a HOB that is not a GUID HOB",
                    HobListBuilder ().Add (EFI_HOB_TYPE_MEMORY_ALLOCATION, 32, gMpDataHobGuid, 0x1000).End (), 0});
  Cases.push_back ({"an MP data HOB too short for its address",
                    HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 28, gMpDataHobGuid, 0x1000).End (), 0});
  Cases.push_back ({"a HOB shorter than its header ends the walk",
                    HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 4, kOther, 0)
                        .Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0x1000).End (),
                    0});
  Cases.push_back ({"a list without its end HOB",
                    HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, kOther, 7), 0});
  Cases.push_back ({"the MP data HOB past the end HOB",
                    HobListBuilder ().End ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0x1000), 0});
  for (const Case &One : Cases) {
    EXPECT_EQ (S3MpRecordInHobList (One.List.Bytes.data (), One.List.Bytes.size ()), One.Expected) << One.What;
  }
  // A HOB whose length runs past the bytes given is not read.
  HobListBuilder Long = HobListBuilder ().Add (EFI_HOB_TYPE_GUID_EXTENSION, 32, gMpDataHobGuid, 0x1000).End ();
  EXPECT_EQ (S3MpRecordInHobList (Long.Bytes.data (), 31), 0u);
  EXPECT_EQ (S3MpRecordInHobList (nullptr, 0), 0u);
}

}  // namespace
