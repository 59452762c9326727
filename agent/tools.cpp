/*
 * Checks at compile time that each kTools entry sits at its id's index, as ToolOf needs.
 * FindAgentTool looks tools up by name, hiding internal ones.
 */
#include "agent/tools.h"

#include <iterator>

namespace qb::agent {

consteval bool IdsFollowTheTable() {
  for (size_t i = 0; i < std::size(kTools); ++i) {
    if (static_cast<size_t>(kTools[i].id) != i) return false;
  }
  return true;
}
static_assert(IdsFollowTheTable(), "ToolOf indexes kTools by id");

const Tool* FindAgentTool(std::string_view name) {
  for (const Tool& tool : kTools) {
    if (tool.name == name) return tool.access == ToolAccess::kInternal ? nullptr : &tool;
  }
  return nullptr;
}

}  // namespace qb::agent
