#include <gtest/gtest.h>
TEST (CompressPeer, Placeholder) {}
