#pragma once

#include <memory>

#include "core/vault/testing/vault_fixture.h"
#include "sync/engine.h"

namespace qb::sync::testing {

// A device for tests and benchmarks: its own vault directory, the vault
// (locked, no file yet) and its engine.
struct Device {
  core::testing::TempDir dir;
  std::unique_ptr<core::Vault> vault = core::Vault::NewVault(dir.path());
  std::unique_ptr<Engine> engine = std::make_unique<Engine>(*vault);
};

}  // namespace qb::sync::testing
