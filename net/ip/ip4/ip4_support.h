// What the IPv4 driver takes from the foundation and the network support
// library, gathered so that its files name one header.
#pragma once

#include "base/byte_order.h"
#include "net/ip/netlib/net_support.h"
