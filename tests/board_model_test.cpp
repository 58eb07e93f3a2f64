#include <gtest/gtest.h>
#include "yv/Chunk.h"
#include "yv/Utils.h"
TEST(Smoke, Builds) { EXPECT_EQ(yv::utils::modulo(-1, 16), 15); }
