/*
 * Normalises device descriptors. Texts lose Latin-1 controls, are trimmed and are cut to 80 code
 * points. The platform must match a known one exactly, and the name falls back to the model, then
 * a default. Descriptors travel as JSON text; input that is not valid JSON or lacks a name is read
 * as a bare name.
 */
#include "sync/device_info.h"

#include <unistd.h>

#include <array>
#include <climits>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/utf8.h"
#include "core/model/unicode_text.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

constexpr size_t kMaxDeviceText = 80;

constexpr std::string_view kPlatforms[] = {"mac",     "web",   "ipad",  "iphone", "android",
                                           "harmonyos", "windows", "linux", "unknown"};

// C0 controls, DEL and the C1 range; U+00A0 and above are kept.
bool IsLatin1Control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string WithoutControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const Utf8Rune rune = DecodeUtf8(s);
    if (!IsLatin1Control(rune.code_point)) AppendUtf8(out, rune.code_point);
    s.remove_prefix(rune.size);
  }
  return out;
}

std::string FirstCodePoints(std::string_view s, size_t count) {
  size_t end = 0;
  // Counts code points, not bytes: 85 three-byte characters keep 80, that is 240 bytes.
  for (size_t n = 0; n < count && end < s.size(); ++n) end += DecodeUtf8(s.substr(end)).size;
  return std::string(s.substr(0, end));
}

std::string HostName() {
  std::array<char, 256> buffer{};
  // Passing one less than the buffer size keeps a zero terminator in the zeroed buffer even when
  // the name is cut.
  if (gethostname(buffer.data(), buffer.size() - 1) != 0) return {};
  return std::string(buffer.data());
}

}  // namespace

std::string cleanDeviceText(std::string_view s) {
  const std::string visible = WithoutControls(s);
  return FirstCodePoints(core::TrimSpace(visible), kMaxDeviceText);
}

DeviceInfo normalizeDeviceInfo(const DeviceInfo& d) {
  DeviceInfo out;
  out.model = cleanDeviceText(d.model);
  out.os_version = cleanDeviceText(d.os_version);
  out.platform = "unknown";
  for (std::string_view known : kPlatforms) {
    // Exact, case-sensitive match: "Mac" or " mac" becomes "unknown".
    if (d.platform == known) out.platform = d.platform;
  }
  out.name = cleanDeviceText(d.name);
  // The model is already cleaned, so a blank name takes the cleaned model, else the default.
  if (out.name.empty()) out.name = out.model;
  if (out.name.empty()) out.name = kDefaultDeviceName;
  return out;
}

DeviceInfo defaultDeviceInfo() { return normalizeDeviceInfo({HostName(), "", "mac", "darwin"}); }

DeviceInfo decodeDeviceInfo(std::string_view raw) {
  if (auto value = json::Parse(raw); value && value->is_object()) {
    if (auto decoded = DeviceInfo::FromJson(*value); decoded && !decoded->name.empty()) {
      return normalizeDeviceInfo(*decoded);
    }
  }
  // The whole raw text becomes the name, then is cleaned and cut like any other.
  return normalizeDeviceInfo({std::string(raw), "", "unknown", ""});
}

std::string deviceNameBytes(const DeviceInfo& d) {
  // Only strings: encoding cannot fail.
  return json::MarshalStandard(d.ToJson()).value();
}

}  // namespace qb::sync
