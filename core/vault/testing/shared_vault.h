#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core::testing {

// One unlocked vault shared by the tests of a suite (making one costs a
// password derivation); every test starts with an empty library and no
// asset files.
class SharedVaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    vault_ = CreateVault(dir_->path()).vault.release();
  }
  static void TearDownTestSuite() {
    delete vault_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(ResetLibrary(v()).has_value());
    RemoveTree(AssetsDir());
  }

  static Vault& v() { return *vault_; }
  static std::string AssetsDir() { return dir_->Join("assets"); }
  // A scratch directory beside the vault for files to import and export to.
  static std::string Scratch(std::string_view name) { return dir_->Join(name); }

  inline static TempDir* dir_ = nullptr;
  inline static Vault* vault_ = nullptr;
};

// The text of a failed result ("" on success).
template <typename R>
std::string ErrorText(const R& result) {
  return result.has_value() ? "" : result.error().text();
}

// `n` reproducible bytes that differ with `seed`.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace qb::core::testing
