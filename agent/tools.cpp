#include "agent/tools.h"

#include <algorithm>

namespace qb::agent {

bool IsReadTool(std::string_view tool) {
  return std::ranges::find(readTools, tool) != readTools.end();
}

bool IsWriteTool(std::string_view tool) {
  return std::ranges::find(writeTools, tool) != writeTools.end();
}

}  // namespace qb::agent
