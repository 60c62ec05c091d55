// The stored IPv4 configuration variable as any writer may leave it.  The
// input's first two bytes are replaced by the checksum that makes the
// variable sound, so the record checks themselves are reached.
//
// Checked: every item taken lies inside the variable and, written again,
// reads back the same.
#include <cstring>
#include <vector>

#include "net/ip/ip4/ip4_stored_config.h"
#include "net/ip/netlib/net_buffer.h"
#include "tests/fuzz/fuzz_support.h"

void FuzzSeeds (fuzz::Seeds &Out) {
  Out.Add (std::vector<uint8_t>{0, 0, 1, 0, 16, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  Out.Add (std::vector<uint8_t>{0, 0, 2, 0, 28, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0,
                                1, 0, 0, 0, 192, 0, 2, 2, 255, 255, 255, 0});
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size) {
  fuzz::Run Scope;
  std::vector<uint8_t> Variable (Data, Data + Size);
  if (Variable.size () >= 2) {
    Variable[0] = Variable[1] = 0;
    uint16_t Sum = (uint16_t) ~NetChecksumBlock (Variable.data (), (UINT32) Variable.size ());
    memcpy (Variable.data (), &Sum, 2);
  }
  IP4_STORED_VIEW View;
  if (Ip4StoredConfigParse (Variable.data (), Variable.size (), &View) != IP4_STORED_REFUSAL::None) {
    return 0;
  }
  for (const IP4_STORED_ITEM &Item : View.Item) {
    if (Item.Present && (Item.DataSize > 0)) {
      FUZZ_CHECK (Item.Data >= Variable.data () && Item.Data + Item.DataSize <= Variable.data () + Variable.size (),
                  "item outside the variable");
    }
  }
  UINTN Need = 0;
  FUZZ_CHECK (Ip4StoredConfigBuild (View.Item, nullptr, &Need) == EFI_BUFFER_TOO_SMALL, "no size asked");
  std::vector<uint8_t> Again (Need);
  FUZZ_CHECK (Ip4StoredConfigBuild (View.Item, Again.data (), &Need) == EFI_SUCCESS, "a read variable cannot be written");
  IP4_STORED_VIEW Second;
  FUZZ_CHECK (Ip4StoredConfigParse (Again.data (), Again.size (), &Second) == IP4_STORED_REFUSAL::None,
              "a written variable is refused");
  FUZZ_CHECK (Second.RecordsRefused == 0, "a written record is refused");
  for (UINT32 Type = 0; Type < IP4_CONFIG2_ITEM_COUNT; Type++) {
    FUZZ_CHECK (Second.Item[Type].Present == View.Item[Type].Present, "items differ after a write");
    FUZZ_CHECK (Second.Item[Type].DataSize == View.Item[Type].DataSize, "sizes differ after a write");
    if (View.Item[Type].DataSize > 0) {
      FUZZ_CHECK (memcmp (Second.Item[Type].Data, View.Item[Type].Data, View.Item[Type].DataSize) == 0,
                  "data differs after a write");
    }
  }
  return 0;
}
