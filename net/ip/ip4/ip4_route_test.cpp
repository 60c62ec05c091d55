// Route tables: most specific route first across the chain, direct routes,
// the cache bucket bound, and deletion dropping the cache records it made.
#include <gtest/gtest.h>

#include <vector>

#include "net/ip/ip4/ip4_route.h"
#include "net/ip/netlib/emulated_machine_test.h"

namespace {

// The tests run add, resolve, find and delete against one real table that the fixture creates
// before each test and releases after it. Most lookups go through NextHop, which gives its
// reference back at once, so what stays cached afterwards is held by the table alone. The pool
// block count is taken before the table exists and compared after it is released, so a leaked
// route, record or reference fails whichever test caused it. A test may chain or replace Table,
// but must leave a valid one for TearDown to release.
constexpr UINT32 Ip (UINT32 A, UINT32 B, UINT32 C, UINT32 D) { return (A << 24) | (B << 16) | (C << 8) | D; }

class Ip4Route : public testing::Test {
 protected:
  void SetUp () override {
    Start = netlib_test::LivePoolBlocks ();
    Table = Ip4RouteSetCreate ();
    ASSERT_NE (Table, nullptr);
  }
  void TearDown () override {
    Ip4RouteSetRelease (Table);
    EXPECT_EQ (netlib_test::LivePoolBlocks (), Start);
  }
  // Returns 0xDEADBEEF when Resolve gives NULL, a value that no route in these tests uses as next
  // hop. The default source matters to callers that look in the cache later, since the cache key
  // includes it.
  UINT32 NextHop (UINT32 Dst, UINT32 Src = Ip (192, 0, 2, 2), UINT32 Mask = 0xFFFFFF00, BOOLEAN Direct = FALSE) {
    IP4_ROUTE_CACHE_RECORD *Cache = Ip4RouteResolve (Table, Dst, Src, Mask, Direct);
    if (Cache == nullptr) {
      return 0xDEADBEEF;
    }
    // Read before the release, which frees the record if this was the last reference.
    UINT32 Hop = Cache->NextHop;
    Ip4RouteCacheRelease (Cache);
    return Hop;
  }
  IP4_ROUTE_SET *Table = nullptr;
  long Start = 0;
};

TEST_F (Ip4Route, TheMostSpecificRouteWinsAcrossTheChain) {
  IP4_ROUTE_SET *Default = Ip4RouteSetCreate ();
  ASSERT_EQ (Ip4RouteAdd (Default, 0, 0, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  // Gateway 0 makes this a direct route, so it hands back the destination and not a stored next
  // hop.
  ASSERT_EQ (Ip4RouteAdd (Default, Ip (192, 0, 2, 0), 0xFFFFFF00, 0), EFI_SUCCESS);
  ASSERT_EQ (Ip4RouteAdd (Table, Ip (198, 51, 100, 0), 0xFFFFFF00, Ip (192, 0, 2, 9)), EFI_SUCCESS);
  // The link is set by hand and takes no reference on Default. It is cut again before Default is
  // released, so Table never points at a freed table.
  Table->Next = Default;
  EXPECT_EQ (Ip4RouteCountChain (Table), 3u);
  EXPECT_EQ (NextHop (Ip (198, 51, 100, 7)), Ip (192, 0, 2, 9));  // own table, /24
  // Both the /24 and the /0 of Default match here; the longer prefix has to win.
  EXPECT_EQ (NextHop (Ip (192, 0, 2, 77)), Ip (192, 0, 2, 77));   // direct route: itself
  EXPECT_EQ (NextHop (Ip (203, 0, 113, 1)), Ip (192, 0, 2, 1));   // default route
  Table->Next = nullptr;
  Ip4RouteSetRelease (Default);
}

// The table is empty, so each call falls through to the direct case: the first lacks the host
// mask, the second lacks AllowDirect, the third has both.
TEST_F (Ip4Route, WithoutARouteOnlyAHostMaskWithAllowDirectReachesTheDestination) {
  EXPECT_EQ (NextHop (Ip (192, 0, 2, 5), Ip (192, 0, 2, 2), 0xFFFFFF00, TRUE), 0xDEADBEEFu);
  EXPECT_EQ (NextHop (Ip (192, 0, 2, 5), Ip (192, 0, 2, 2), 0xFFFFFFFF, FALSE), 0xDEADBEEFu);
  EXPECT_EQ (NextHop (Ip (192, 0, 2, 5), Ip (192, 0, 2, 2), 0xFFFFFFFF, TRUE), Ip (192, 0, 2, 5));
}

TEST_F (Ip4Route, ADuplicateAddIsDeniedAndDeletingDropsItsCacheRecords) {
  ASSERT_EQ (Ip4RouteAdd (Table, Ip (10, 0, 0, 0), 0xFF000000, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  EXPECT_EQ (Ip4RouteAdd (Table, Ip (10, 1, 2, 3), 0xFF000000, Ip (192, 0, 2, 1)), EFI_ACCESS_DENIED);
  // Another next hop makes it a separate route, even for the same network.
  EXPECT_EQ (Ip4RouteAdd (Table, Ip (10, 0, 0, 0), 0xFF000000, Ip (192, 0, 2, 4)), EFI_SUCCESS);
  EXPECT_EQ (NextHop (Ip (10, 9, 9, 9)), Ip (192, 0, 2, 4));  // the newest heads its list
  ASSERT_NE (Ip4FindRouteCache (Table, Ip (10, 9, 9, 9), Ip (192, 0, 2, 2)), nullptr);
  EXPECT_EQ (Ip4RouteDelete (Table, Ip (10, 0, 0, 0), 0xFF000000, Ip (192, 0, 2, 4)), EFI_SUCCESS);
  EXPECT_EQ (Ip4FindRouteCache (Table, Ip (10, 9, 9, 9), Ip (192, 0, 2, 2)), nullptr);
  EXPECT_EQ (NextHop (Ip (10, 9, 9, 9)), Ip (192, 0, 2, 1));
  EXPECT_EQ (Ip4RouteDelete (Table, Ip (10, 0, 0, 0), 0xFF000000, Ip (192, 0, 2, 4)), EFI_NOT_FOUND);
  EXPECT_EQ (Table->TotalNum, 1u);
}

TEST_F (Ip4Route, ABucketKeepsSixtyThreeRecordsAndLosesItsTail) {
  ASSERT_EQ (Ip4RouteAdd (Table, 0, 0, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  // 65 destinations from one source that share a bucket.
  UINT32 Src = Ip (192, 0, 2, 2);
  // Repeats the table's hash, so it has to change together with it; otherwise Count would watch
  // the wrong bucket.
  UINT32 Bucket = (Ip (198, 51, 100, 0) ^ Src) % 31;
  std::vector<UINT32> Same;
  for (UINT32 Dst = Ip (198, 51, 100, 0); Same.size () < 65; Dst++) {
    if (((Dst ^ Src) % 31) == Bucket) {
      Same.push_back (Dst);
    }
  }
  // The list is circular with the bucket head as its sentinel, so the walk ends on coming back to
  // the head.
  auto Count = [&] {
    UINT32 N = 0;
    for (LIST_ENTRY *Node = Table->CacheBuckets[Bucket].ForwardLink; Node != &Table->CacheBuckets[Bucket];
         Node = Node->ForwardLink) {
      N++;
    }
    return N;
  };
  for (UINT32 Index = 0; Index < 63; Index++) {
    NextHop (Same[Index], Src);
  }
  EXPECT_EQ (Count (), 63u);
  // A hit moves to the head, so the second oldest is the tail that goes.
  NextHop (Same[0], Src);
  // A 64th distinct key reaches the bound, so one record goes and the count stays at 63.
  NextHop (Same[63], Src);
  EXPECT_EQ (Count (), 63u);
  // Ip4FindRouteCache leaves the order alone, so these checks don't disturb what they look at.
  EXPECT_NE (Ip4FindRouteCache (Table, Same[0], Src), nullptr);
  EXPECT_EQ (Ip4FindRouteCache (Table, Same[1], Src), nullptr);
  EXPECT_NE (Ip4FindRouteCache (Table, Same[63], Src), nullptr);
}

TEST_F (Ip4Route, ACachedRecordOutlivesItsTableWhileTheCallerHoldsIt) {
  ASSERT_EQ (Ip4RouteAdd (Table, 0, 0, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  IP4_ROUTE_CACHE_RECORD *Cache = Ip4RouteResolve (Table, Ip (203, 0, 113, 5), Ip (192, 0, 2, 2), 0xFFFFFF00, FALSE);
  ASSERT_NE (Cache, nullptr);
  // Drops the table's own reference on the record; the one from Resolve keeps it readable.
  Ip4RouteSetRelease (Table);
  EXPECT_EQ (Cache->NextHop, Ip (192, 0, 2, 1));
  Ip4RouteCacheRelease (Cache);
  // TearDown releases Table, so it needs a live one in place of the table freed above.
  Table = Ip4RouteSetCreate ();
}

TEST_F (Ip4Route, AllocationFailuresLeaveTheTableAsItWas) {
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (Ip4RouteAdd (Table, 0, 0, Ip (192, 0, 2, 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ (Ip4RouteSetCreate (), nullptr);
  netlib_test::FailPoolAfter (-1);
  ASSERT_EQ (Ip4RouteAdd (Table, 0, 0, Ip (192, 0, 2, 1)), EFI_SUCCESS);
  netlib_test::FailPoolAfter (0);
  EXPECT_EQ (Ip4RouteResolve (Table, Ip (203, 0, 113, 5), Ip (192, 0, 2, 2), 0xFFFFFF00, FALSE), nullptr);
  // Lifted before the test ends, so that later allocations don't fail too.
  netlib_test::FailPoolAfter (-1);
  EXPECT_EQ (Table->TotalNum, 1u);
}

}  // namespace
