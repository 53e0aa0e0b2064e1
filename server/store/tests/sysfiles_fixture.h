// Test support for the store's own files: a new post office in a temporary data folder,
// opened by the store, and the store's globals forgotten after every case.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/fid/tests/fid_fixture.h"

namespace vell::testing {

class StoreFilesTest : public ::testing::Test {
 protected:
  // A new post office, loaded, with its store files set up and opened.
  void SetUp() override;
  void TearDown() override;

  FidEnv env_;
};

// The post office's root folder (directory id).
int32_t PoRootId();
// The little-endian number of `bytes` bytes at `at` of a file's contents.
uint32_t LeAt(const std::string& bytes, size_t at, int width);

}  // namespace vell::testing
