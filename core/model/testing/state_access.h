#pragma once

#include "core/model/state.h"

namespace qb::core::testing {

// Writes on a state that tests make and no feature does.
class StateAccess {
 public:
  // Replaces everything, the device identity included, as one write: an
  // open change undoes it as one piece.
  static void ReplaceAll(State& state, State fresh);
};

}  // namespace qb::core::testing
