#include "platform/decompress/decompress.h"
#include <gtest/gtest.h>
TEST (Decompress, Placeholder) {}
