// A fixture for tests of the traditional cipher: puts the engine-wide key sets and seeds back to
// their defaults around each test.
#pragma once

#include <gtest/gtest.h>

#include "crypto/plmCrypt.h"

namespace plm::test {

class EngineKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    TSeedKeys(KeyKindData).ResetKeys();
    TSeedKeys(KeyKindHeader).ResetKeys();
  }
};

}  // namespace plm::test
