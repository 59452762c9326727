#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Helpers of the preview tests: ZIP archives built in memory, patched where a
// test needs a hostile one, and the committed fixtures.
namespace qb::preview::testing {

struct ZipMember {
  std::string name;  // a name ending in '/' adds a folder
  std::string content;
  bool stored;  // true: no compression
};

// A member compressed with deflate, a member stored as it is, a folder.
ZipMember File(std::string name, std::string content = {});
ZipMember Stored(std::string name, std::string content);
ZipMember Folder(std::string name);

// An archive holding `members` in this order.
std::string MakeZip(const std::vector<ZipMember>& members);

// Rewrites the uncompressed size that the local header and the central
// directory record for entry `name`.
void SetDeclaredSize(std::string& zip, std::string_view name, std::uint32_t size);

// The bytes of preview/testdata/`name` in the source tree.
std::string ReadTestdata(std::string_view name);

}  // namespace qb::preview::testing
