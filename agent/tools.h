#pragma once

#include <array>
#include <string_view>

// The tool names agents may call. Shared by the core and the companion
// program, which offers exactly these tools (and "connect").
namespace qb::agent {

inline constexpr std::array<std::string_view, 5> readTools = {
    "search_clips", "get_clip", "list_groups", "read_attachment", "deletion_status"};
inline constexpr std::array<std::string_view, 5> writeTools = {
    "create_clip", "set_favourite", "create_group", "move_clip", "request_delete"};

// Only establishes or checks the connection; neither a read nor a write.
inline constexpr std::string_view kConnectTool = "connect";

// Tools the service answers itself; the others go to the backend.
inline constexpr std::string_view kRequestDeleteTool = "request_delete";
inline constexpr std::string_view kDeletionStatusTool = "deletion_status";
// Library tools the service asks the backend for while handling deletions.
inline constexpr std::string_view kGetClipTool = "get_clip";
inline constexpr std::string_view kDeleteClipTool = "delete_clip";

[[nodiscard]] bool IsReadTool(std::string_view tool);
[[nodiscard]] bool IsWriteTool(std::string_view tool);

}  // namespace qb::agent
