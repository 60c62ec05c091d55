// Route tables and their caches.
#include "net/ip/ip4/ip4_route.h"

#include "net/ip/ip4/ip4_support.h"
#include "net/ip/netlib/net_address.h"

namespace {

#define IP4_ROUTE_CACHE_FROM_LINK(Node) BASE_CR (Node, IP4_ROUTE_CACHE_RECORD, Link)
#define IP4_ROUTE_FROM_LINK(Node)       BASE_CR (Node, IP4_ROUTE_RECORD, Link)

// Swapping the two addresses gives the same bucket and unrelated pairs may share one, so a lookup
// still has to compare both fields. The modulus keeps the index below IP4_ROUTE_CACHE_HASH_VALUE.
UINT32 CacheBucket (UINT32 Destination, UINT32 Source) { return (Destination ^ Source) % IP4_ROUTE_CACHE_HASH_VALUE; }

// The new route carries one reference, which belongs to the list it is put on. Returns NULL when
// the allocation fails.
IP4_ROUTE_RECORD *RouteCreate (UINT32 Destination, UINT32 Netmask, UINT32 NextHop) {
  IP4_ROUTE_RECORD *Route = (IP4_ROUTE_RECORD *) PoolAllocZeroed (sizeof (IP4_ROUTE_RECORD));
  if (Route == NULL) {
    return NULL;
  }
  ListHeadInit (&Route->Link);
  Route->RefCnt = 1;
  Route->Destination = Destination & Netmask;
  Route->Netmask = Netmask;
  Route->NextHop = NextHop;
  Route->Flags = (NextHop == 0) ? IP4_DIRECT_ROUTE : 0;
  return Route;
}

VOID RouteRelease (IP4_ROUTE_RECORD *Route) {
  ASSERT (Route->RefCnt > 0);
  if (--Route->RefCnt <= 0) {
    PoolFree (Route);
  }
}

// Prefix length of a mask; a mask that is not contiguous counts by its
// leading ones, so such a route is never lost from the 33 lists.
UINT32 PrefixOf (UINT32 Netmask) {
  UINT32 Length = NetIp4MaskLength (Netmask);
  if (Length == NET_IP4_MASK_NOT_CONTIGUOUS) {
    Length = 0;
    // For 0xFF00FF00 the loop stops at the first clear bit and gives 8. Length is tested first so
    // that the shift stays below 32.
    while ((Length < 32) && ((Netmask & (0x80000000U >> Length)) != 0)) {
      Length++;
    }
  }
  return Length;
}

// The first route of a list with this network and next hop.
IP4_ROUTE_RECORD *RouteMatch (LIST_ENTRY *Head, UINT32 Destination, UINT32 Netmask, UINT32 Gateway) {
  for (LIST_ENTRY *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
    IP4_ROUTE_RECORD *Route = IP4_ROUTE_FROM_LINK (Node);
    if ((Route->Destination == (Destination & Netmask)) && (Route->Netmask == Netmask) &&
        (Route->NextHop == Gateway)) {
      return Route;
    }
  }
  return NULL;
}

// Drops the answers in this table's own cache that were derived from Tag. Tables further down the
// chain are not visited.
VOID CacheRemoveTagged (IP4_ROUTE_SET *RouteTable, const IP4_ROUTE_RECORD *Tag) {
  for (UINT32 Bucket = 0; Bucket < IP4_ROUTE_CACHE_HASH_VALUE; Bucket++) {
    LIST_ENTRY *Head = &RouteTable->CacheBuckets[Bucket];
    // Next is read before the body runs, since the release may free the record that holds Node.
    for (LIST_ENTRY *Node = Head->ForwardLink, *Next = Node->ForwardLink; Node != Head;
         Node = Next, Next = Node->ForwardLink) {
      IP4_ROUTE_CACHE_RECORD *Cache = IP4_ROUTE_CACHE_FROM_LINK (Node);
      if (Cache->Tag == Tag) {
        ListUnlinkNode (Node);
        Ip4RouteCacheRelease (Cache);
      }
    }
  }
}

// The most specific route of the table and its chain holding Destination,
// with a reference for the caller.
IP4_ROUTE_RECORD *RouteFind (IP4_ROUTE_SET *RouteTable, UINT32 Destination) {
  // Length is the outer loop, so a /24 in a chained table beats a /16 in the first one; at equal
  // length the earlier table wins. The counter must be signed, because the loop ends by reaching
  // -1 after the default routes in list 0.
  for (INTN Length = 32; Length >= 0; Length--) {
    for (IP4_ROUTE_SET *Table = RouteTable; Table != NULL; Table = Table->Next) {
      LIST_ENTRY *Head = &Table->RouteArea[Length];
      for (LIST_ENTRY *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
        IP4_ROUTE_RECORD *Route = IP4_ROUTE_FROM_LINK (Node);
        // The whole mask is applied here, so a non-contiguous mask still matches on all its bits
        // although its list is chosen by the leading ones.
        if ((Destination & Route->Netmask) == Route->Destination) {
          Route->RefCnt++;
          return Route;
        }
      }
    }
  }
  return NULL;
}

}  // namespace

IP4_ROUTE_SET *Ip4RouteSetCreate (VOID) {
  IP4_ROUTE_SET *RouteTable = (IP4_ROUTE_SET *) PoolAllocZeroed (sizeof (IP4_ROUTE_SET));
  if (RouteTable == NULL) {
    return NULL;
  }
  RouteTable->RefCnt = 1;
  for (LIST_ENTRY &Area : RouteTable->RouteArea) {
    ListHeadInit (&Area);
  }
  for (LIST_ENTRY &Bucket : RouteTable->CacheBuckets) {
    ListHeadInit (&Bucket);
  }
  return RouteTable;
}

VOID Ip4RouteSetRelease (IP4_ROUTE_SET *RouteTable) {
  NET_CHECK (RouteTable != NULL, return);
  NET_CHECK (RouteTable->RefCnt > 0, return);
  // Only the last reference tears the table down; earlier releases leave routes and cache
  // untouched.
  if (--RouteTable->RefCnt > 0) {
    return;
  }
  for (LIST_ENTRY &Area : RouteTable->RouteArea) {
    while (!IsListEmpty (&Area)) {
      LIST_ENTRY *Node = Area.ForwardLink;
      ListUnlinkNode (Node);
      RouteRelease (IP4_ROUTE_FROM_LINK (Node));
    }
  }
  for (LIST_ENTRY &Bucket : RouteTable->CacheBuckets) {
    while (!IsListEmpty (&Bucket)) {
      LIST_ENTRY *Node = Bucket.ForwardLink;
      ListUnlinkNode (Node);
      // This gives up the cache's own reference. A record that a caller still holds outlives the
      // table until that caller releases it.
      Ip4RouteCacheRelease (IP4_ROUTE_CACHE_FROM_LINK (Node));
    }
  }
  PoolFree (RouteTable);
}

VOID Ip4RouteCacheRelease (IP4_ROUTE_CACHE_RECORD *Cache) {
  NET_CHECK (Cache != NULL, return);
  ASSERT (Cache->RefCnt > 0);
  if (--Cache->RefCnt <= 0) {
    PoolFree (Cache);
  }
}

EFI_STATUS Ip4RouteAdd (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Netmask, UINT32 Gateway) {
  NET_CHECK (RouteTable != NULL, return EFI_INVALID_PARAMETER);
  LIST_ENTRY *Head = &RouteTable->RouteArea[PrefixOf (Netmask)];
  if (RouteMatch (Head, Destination, Netmask, Gateway) != NULL) {
    return EFI_ACCESS_DENIED;
  }
  IP4_ROUTE_RECORD *Route = RouteCreate (Destination, Netmask, Gateway);
  if (Route == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Insertion at the head means that, within one list, RouteFind meets the newest matching route
  // first.
  ListInsertAtHead (Head, &Route->Link);
  RouteTable->TotalNum++;
  return EFI_SUCCESS;
}

EFI_STATUS Ip4RouteDelete (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Netmask, UINT32 Gateway) {
  NET_CHECK (RouteTable != NULL, return EFI_INVALID_PARAMETER);
  IP4_ROUTE_RECORD *Route = RouteMatch (&RouteTable->RouteArea[PrefixOf (Netmask)], Destination, Netmask, Gateway);
  if (Route == NULL) {
    return EFI_NOT_FOUND;
  }
  // Cached answers are matched by the route's address, so they are removed while the route still
  // exists and that address cannot belong to another one.
  CacheRemoveTagged (RouteTable, Route);
  ListUnlinkNode (&Route->Link);
  RouteRelease (Route);
  RouteTable->TotalNum--;
  return EFI_SUCCESS;
}

// The record comes back without an added reference; a caller that keeps it must take one, as
// Ip4RouteResolve does.
IP4_ROUTE_CACHE_RECORD *Ip4FindRouteCache (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Source) {
  NET_CHECK (RouteTable != NULL, return NULL);
  LIST_ENTRY *Head = &RouteTable->CacheBuckets[CacheBucket (Destination, Source)];
  for (LIST_ENTRY *Node = Head->ForwardLink; Node != Head; Node = Node->ForwardLink) {
    IP4_ROUTE_CACHE_RECORD *Cache = IP4_ROUTE_CACHE_FROM_LINK (Node);
    if ((Cache->Destination == Destination) && (Cache->Source == Source)) {
      return Cache;
    }
  }
  return NULL;
}

// Answers from the cache first, then from the routes of the whole chain, and caches a new answer
// in RouteTable itself. The caller must hand a non-NULL result to Ip4RouteCacheRelease. NULL means
// either no route or no memory.
IP4_ROUTE_CACHE_RECORD *Ip4RouteResolve (
  IP4_ROUTE_SET *RouteTable,
  UINT32 Destination,
  UINT32 Source,
  UINT32 SubnetMask,
  BOOLEAN AllowDirect
  ) {
  NET_CHECK (RouteTable != NULL, return NULL);

  // A cached answer moves to the head of its bucket.
  LIST_ENTRY *Head = &RouteTable->CacheBuckets[CacheBucket (Destination, Source)];
  IP4_ROUTE_CACHE_RECORD *Cached = Ip4FindRouteCache (RouteTable, Destination, Source);
  if (Cached != NULL) {
    // Reordering on each hit leaves the least recently resolved records at the tail, where the
    // trimming below takes them.
    ListUnlinkNode (&Cached->Link);
    ListInsertAtHead (Head, &Cached->Link);
    Cached->RefCnt++;
    return Cached;
  }

  UINT32 NextHop;
  IP4_ROUTE_RECORD *Route = RouteFind (RouteTable, Destination);
  if (Route != NULL) {
    // A direct route has a next hop of 0, so the packet goes to the destination itself; an
    // all-ones subnet mask forces the same even when the route names a gateway.
    NextHop = ((SubnetMask == 0xFFFFFFFF) || ((Route->Flags & IP4_DIRECT_ROUTE) != 0)) ? Destination : Route->NextHop;
    RouteRelease (Route);
  } else if ((SubnetMask == 0xFFFFFFFF) && AllowDirect) {
    // Route is NULL on this path, so the record gets a NULL tag and no route deletion removes it.
    NextHop = Destination;
  } else {
    return NULL;
  }

  IP4_ROUTE_CACHE_RECORD *Cache = (IP4_ROUTE_CACHE_RECORD *) PoolAllocZeroed (sizeof (IP4_ROUTE_CACHE_RECORD));
  if (Cache == NULL) {
    return NULL;
  }
  Cache->RefCnt = 2;  // the cache's and the caller's
  Cache->Destination = Destination;
  Cache->Source = Source;
  Cache->NextHop = NextHop;
  Cache->Tag = Route;  // only compared, never followed once the route goes
  ListInsertAtHead (Head, &Cache->Link);

  // Keep the bucket short: everything from the 64th record on goes.
  UINT32 Position = 0;
  for (LIST_ENTRY *Node = Head->ForwardLink, *Next = Node->ForwardLink; Node != Head;
       Node = Next, Next = Node->ForwardLink) {
    if (++Position >= IP4_ROUTE_CACHE_MAX) {
      ListUnlinkNode (Node);
      // Eviction drops only the cache's reference, so callers holding the record can keep using
      // it.
      Ip4RouteCacheRelease (IP4_ROUTE_CACHE_FROM_LINK (Node));
    }
  }
  return Cache;
}

// Sums the counters kept by Ip4RouteAdd and Ip4RouteDelete; a route present in two tables counts
// twice, and a NULL table gives 0.
UINT32 Ip4RouteCountChain (const IP4_ROUTE_SET *RouteTable) {
  UINT32 Count = 0;
  for (const IP4_ROUTE_SET *Table = RouteTable; Table != NULL; Table = Table->Next) {
    Count += Table->TotalNum;
  }
  return Count;
}
