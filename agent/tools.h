#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The tools agents call and the limits of their arguments. The service
// dispatches through this table, the companion's catalogue describes it and
// the core's library tools enforce its limits, so a tool or a limit is
// written once for all three.
namespace qb::agent {

// How a tool may be called.
enum class ToolAccess {
  kConnect,   // establishes or checks the connection; neither a read nor a write
  kRead,
  kWrite,     // needs write consent and a request id
  kInternal,  // run by the service itself while carrying out a deletion
};

// In the order of kTools.
enum class ToolId {
  kSearchClips,
  kGetClip,
  kListGroups,
  kReadAttachment,
  kCreateClip,
  kSetFavourite,
  kCreateGroup,
  kMoveClip,
  kRequestDelete,
  kDeletionStatus,
  kConnect,
  kDeleteClip,
};

struct Tool {
  ToolId id;
  std::string_view name;
  ToolAccess access;
};

// Every tool; the agents' tools in the order the catalogue offers them.
inline constexpr Tool kTools[] = {
    {ToolId::kSearchClips, "search_clips", ToolAccess::kRead},
    {ToolId::kGetClip, "get_clip", ToolAccess::kRead},
    {ToolId::kListGroups, "list_groups", ToolAccess::kRead},
    {ToolId::kReadAttachment, "read_attachment", ToolAccess::kRead},
    {ToolId::kCreateClip, "create_clip", ToolAccess::kWrite},
    {ToolId::kSetFavourite, "set_favourite", ToolAccess::kWrite},
    {ToolId::kCreateGroup, "create_group", ToolAccess::kWrite},
    {ToolId::kMoveClip, "move_clip", ToolAccess::kWrite},
    {ToolId::kRequestDelete, "request_delete", ToolAccess::kWrite},
    {ToolId::kDeletionStatus, "deletion_status", ToolAccess::kRead},
    {ToolId::kConnect, "connect", ToolAccess::kConnect},
    {ToolId::kDeleteClip, "delete_clip", ToolAccess::kInternal},
};

// The entry of a tool.
[[nodiscard]] constexpr const Tool& ToolOf(ToolId id) { return kTools[static_cast<size_t>(id)]; }

// The tool an agent may call by this name (internal tools are not among
// them), or nullptr.
[[nodiscard]] const Tool* FindAgentTool(std::string_view name);

// Limits of the tools' arguments; each is inclusive.
inline constexpr size_t kMaxIdBytes = 80;
inline constexpr int64_t kDefaultSearchLimit = 20;
inline constexpr int64_t kMaxSearchLimit = 50;
inline constexpr int64_t kMaxSearchOffset = 1000000;
inline constexpr size_t kMaxQueryBytes = 1000;
inline constexpr size_t kMaxFilterGroupBytes = 200;
inline constexpr size_t kMaxTypeBytes = 30;
inline constexpr int64_t kMaxAttachmentWindow = 262144;     // bytes of one read_attachment
inline constexpr int64_t kMaxAttachmentOffset = 104857600;  // the largest attachment, 100 MiB
inline constexpr size_t kMaxCreateTextBytes = 24000;
inline constexpr size_t kMaxGroupBytes = 200;
inline constexpr size_t kMaxDeletionIds = 10;

}  // namespace qb::agent
