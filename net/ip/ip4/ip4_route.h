// IPv4 route tables of the driver: 33 lists of routes by prefix length, a
// chain to the table searched next, and a route cache of 31 buckets keyed by
// (destination, source).  Addresses are in host order.
#pragma once

#include "uefi/types.h"

#define IP4_ROUTE_CACHE_HASH_VALUE 31
#define IP4_ROUTE_CACHE_MAX        64  // a bucket keeps one fewer than this

// Route flag: the destination is on the link (the gateway was 0.0.0.0).
#define IP4_DIRECT_ROUTE 0x00000001

struct IP4_ROUTE_RECORD {
  LIST_ENTRY Link;
  INTN RefCnt;
  UINT32 Destination;
  UINT32 Netmask;
  UINT32 NextHop;
  UINT32 Flags;
};

struct IP4_ROUTE_CACHE_RECORD {
  LIST_ENTRY Link;
  INTN RefCnt;
  UINT32 Destination;
  UINT32 Source;
  UINT32 NextHop;
  IP4_ROUTE_RECORD *Tag;  // the route it came from; no reference held
};

struct IP4_ROUTE_SET {
  INTN RefCnt;
  UINT32 TotalNum;
  LIST_ENTRY RouteArea[33];  // by prefix length 0..32
  IP4_ROUTE_SET *Next;
  LIST_ENTRY CacheBuckets[IP4_ROUTE_CACHE_HASH_VALUE];
};

// An empty table with one reference; NULL when memory runs out.
IP4_ROUTE_SET *Ip4RouteSetCreate (VOID);

// Drops one reference; the last frees every route and cache record.  The
// chained table keeps its own references.
VOID Ip4RouteSetRelease (IP4_ROUTE_SET *RouteTable);

// Drops one reference on a cache record; the last frees it.
VOID Ip4RouteCacheRelease (IP4_ROUTE_CACHE_RECORD *Cache);

// ACCESS_DENIED when the same network and next hop is already routed;
// OUT_OF_RESOURCES; else the route heads the list of its prefix length.
EFI_STATUS Ip4RouteAdd (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Netmask, UINT32 Gateway);

// Removes the first matching route and every cache record made from it;
// NOT_FOUND when none matches.
EFI_STATUS Ip4RouteDelete (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Netmask, UINT32 Gateway);

// The cache record for Destination from Source, made from the most specific
// route of the table and its chain when not cached yet.  Without a route the
// destination is its own next hop only on a 255.255.255.255 interface with
// AllowDirect.  The record carries one reference for the caller; NULL when
// there is no route or no memory.
IP4_ROUTE_CACHE_RECORD *Ip4RouteResolve (
  IP4_ROUTE_SET *RouteTable,
  UINT32 Destination,
  UINT32 Source,
  UINT32 SubnetMask,
  BOOLEAN AllowDirect
  );

// The cached record for (Destination, Source) of this table alone, without
// a reference and without touching its place; NULL when not cached.
IP4_ROUTE_CACHE_RECORD *Ip4FindRouteCache (IP4_ROUTE_SET *RouteTable, UINT32 Destination, UINT32 Source);

// Entries of the table and its chain.
UINT32 Ip4RouteCountChain (const IP4_ROUTE_SET *RouteTable);
