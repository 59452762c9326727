#include "bridge/actions.h"

#include <gtest/gtest.h>

namespace qb::bridge {
namespace {

// Changes to the library wake the background loop so they are uploaded
// soon; reads, settings and exports leave it asleep. All of these need a
// signed-in library.
TEST(ActionsTest, LibraryActionsWakeTheLoopExactlyWhenTheyChangeSomething) {
  const char* changes[] = {"addText",     "favourite",    "favouriteAdd", "group",
                           "delete",      "setOCR",       "importFile",   "importFolder",
                           "importBytes", "importShared", "createContinuation", "continuationState"};
  const char* others[] = {"exportRecovery", "config",  "list",            "export",    "exportLocal",
                          "clearUnused",    "preview", "documentPreview", "thumbnail", "imageThumbnail"};
  for (const char* name : changes) {
    const Action* action = FindAction(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_TRUE(action->wakes) << name;
    EXPECT_FALSE(action->before_account) << name;
    EXPECT_NE(action->handler, nullptr) << name;
  }
  for (const char* name : others) {
    const Action* action = FindAction(name);
    ASSERT_NE(action, nullptr) << name;
    EXPECT_FALSE(action->wakes) << name;
    EXPECT_FALSE(action->before_account) << name;
    EXPECT_NE(action->handler, nullptr) << name;
  }
}

}  // namespace
}  // namespace qb::bridge
