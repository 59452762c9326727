#include "bridge/actions.h"

#include <gtest/gtest.h>

#include <utility>

namespace qb::bridge {
namespace {

// Changes to the library wake the background loop so they are uploaded
// soon; reads, settings and exports leave it asleep. All of these need a
// signed-in library.
TEST(ActionsTest, LibraryActionsWakeTheLoopExactlyWhenTheyChangeSomething) {
  const std::pair<const char*, bool> cases[] = {
      {"addText", true},         {"favourite", true},          {"favouriteAdd", true},
      {"group", true},           {"delete", true},             {"setOCR", true},
      {"importFile", true},      {"importFolder", true},       {"importBytes", true},
      {"importShared", true},    {"createContinuation", true}, {"continuationState", true},
      {"exportRecovery", false}, {"config", false},            {"list", false},
      {"export", false},         {"exportLocal", false},       {"clearUnused", false},
      {"preview", false},        {"documentPreview", false},   {"thumbnail", false},
      {"imageThumbnail", false},
  };
  for (const auto& [name, wakes] : cases) {
    const Action* action = FindAction(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_EQ(action->wakes, wakes) << name;
    EXPECT_FALSE(action->before_account) << name;
    EXPECT_NE(action->handler, nullptr) << name;
  }
}

}  // namespace
}  // namespace qb::bridge
