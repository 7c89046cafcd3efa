/*
 * Checks that the engine library links and reports engine version one.
 */
#include <gtest/gtest.h>

namespace plm {
int EngineVersion();
}

TEST(EngineLibrary, Links) { EXPECT_EQ(plm::EngineVersion(), 1); }
