/*
 * Validates a settings change from the host. ValidateConfig requires an object and looks each
 * member up in the fixed kChangeable table, returning at the first unknown key or failed check.
 * Switches must be booleans, retention must be 0, 7, 30 or 90, and text settings are capped in
 * bytes. Rule settings go to the capture rule validator, and an endpoint must yield a sync API.
 * StrconvInt reads a JSON number's text as a whole int64.
 */
#include "bridge/config.h"

#include <charconv>
#include <string>
#include <string_view>

#include "bridge/messages.h"
#include "core/capture/capture_rules.h"
#include "sync/api.h"

namespace qb::bridge {
namespace {

// The longest exclusion list and e-mail address the host may store.
constexpr size_t kMaxExcludedApps = 16384;
constexpr size_t kMaxEmail = 254;

using Check = Status (*)(std::string_view key, const json::Value& value);

Status CheckSwitch(std::string_view, const json::Value& value) {
  if (!value.is_bool()) return Fail(message::kSwitchNotBool);
  return {};
}

Status CheckRetention(std::string_view, const json::Value& value) {
  auto days = StrconvInt(value);
  // For example, 7 passes while 14 fails; 7.5 fails inside StrconvInt because text is left after
  // the 7.
  if (!days || (*days != 0 && *days != 7 && *days != 30 && *days != 90)) return Fail(message::kBadRetention);
  return {};
}

Status CheckExcludedApps(std::string_view, const json::Value& value) {
  // The cap counts bytes of the string, not characters.
  if (!value.is_string() || value.as_string().size() > kMaxExcludedApps) return Fail(message::kBadExcludedApps);
  return {};
}

Status CheckRules(std::string_view key, const json::Value& value) { return core::ValidateRuleConfig(key, value); }

Status CheckEmail(std::string_view, const json::Value& value) {
  if (!value.is_string() || value.as_string().size() > kMaxEmail) return Fail(message::kBadEmail);
  return {};
}

// Anything but text is checked as the empty text, which no endpoint is.
Status CheckEndpoint(std::string_view, const json::Value& value) {
  // An endpoint is valid exactly when NewAPI accepts it, and NewAPI's error is returned unchanged.
  auto api = sync::API::NewAPI(value.is_string() ? std::string_view(value.as_string()) : std::string_view());
  if (!api) return Fail(std::move(api.error()));
  return {};
}

// The settings the host may change and what each must hold.
struct Changeable {
  std::string_view key;
  Check check;
};
// Lookup is a linear scan by exact key, so the order of entries does not matter.
constexpr Changeable kChangeable[] = {
    {"captureEnabled", CheckSwitch},
    {"captureFiles", CheckSwitch},
    {"directPaste", CheckSwitch},
    {"ocrEnabled", CheckSwitch},
    {"confirmSensitive", CheckSwitch},
    {"retentionDays", CheckRetention},
    {"excludedApps", CheckExcludedApps},
    {"captureRules", CheckRules},
    {"groupRetention", CheckRules},
    {"email", CheckEmail},
    {"endpoint", CheckEndpoint},
};

}  // namespace

Result<int64_t> StrconvInt(const json::Value& v) {
  if (!v.is_number()) return Fail(message::kNotInteger);
  const std::string& text = v.as_number().text;
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars must consume the whole text, so 1e3, 12.0 or a value beyond int64 all give
  // kNotInteger.
  if (ec != std::errc() || end != text.data() + text.size()) return Fail(message::kNotInteger);
  return out;
}

Status ValidateConfig(const json::Value& values) {
  if (!values.is_object()) return Fail(message::kMissingValues);
  // Members are checked in the object's order and the first failure wins; nothing is applied here.
  for (const auto& [key, value] : values.as_object()) {
    const Changeable* setting = nullptr;
    for (const Changeable& c : kChangeable) {
      if (c.key == key) setting = &c;
    }
    // The error is kNotChangeable with the offending key appended.
    if (setting == nullptr) return Fail(std::string(message::kNotChangeable) + key);
    RETURN_IF_ERROR(setting->check(key, value));
  }
  return {};
}

}  // namespace qb::bridge
