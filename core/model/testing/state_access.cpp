#include "core/model/testing/state_access.h"

#include <memory>
#include <utility>

#include "core/model/room.h"
#include "core/model/state_undo.h"

namespace qb::core::testing {

void StateAccess::ReplaceAll(State& state, State fresh) {
  auto previous = std::make_unique<State>();
  if (state.undo_ != nullptr) MakeRoomFor(state.undo_->writes, 1);
  // Only moves from here on, so the replacement cannot stop half-way.
  std::unique_ptr<State::Undo> undo = std::move(state.undo_);
  *previous = std::move(state);
  state = std::move(fresh);
  state.undo_ = std::move(undo);
  if (state.undo_ != nullptr) state.undo_->writes.emplace_back(state_notes::AllReplaced{std::move(previous)});
}

}  // namespace qb::core::testing
