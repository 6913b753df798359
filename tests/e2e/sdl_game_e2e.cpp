#include <gtest/gtest.h>
TEST(SdlGame, Placeholder) {}
