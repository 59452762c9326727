#pragma once

#include <cstdlib>
#include <string>

#include "core/vault/vault.h"

namespace qb::fuzzing {

// The canonical text of an unlocked vault's state; aborts when the vault
// cannot give or write it, which a fuzz target counts as a fault.
inline std::string StateText(const core::Vault& vault) {
  std::string out;
  if (!vault.Snapshot()->AppendJson(out)) std::abort();
  return out;
}

}  // namespace qb::fuzzing
