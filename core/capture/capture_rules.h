#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"

namespace qb::core {

// Setting keys read by capture.
inline constexpr char kCaptureRulesKey[] = "captureRules";
inline constexpr char kGroupRetentionKey[] = "groupRetention";
inline constexpr char kExcludedAppsKey[] = "excludedApps";
inline constexpr char kConfirmSensitiveKey[] = "confirmSensitive";

// What "excludedApps" means until a value is stored: the common password
// managers. The status report shows it and capture applies it, so the two
// never disagree; a stored value, the empty text included, replaces it.
inline constexpr char kDefaultExcludedApps[] =
    "com.1password.1password\ncom.agilebits.onepassword7\ncom.bitwarden.desktop\norg.keepassxc.keepassxc\n"
    "com.apple.Passwords\n1Password.exe\nBitwarden.exe\nKeePassXC.exe";

// Rule actions.
inline constexpr char kActionConfirm[] = "confirm";
inline constexpr char kActionExclude[] = "exclude";
inline constexpr char kActionGroup[] = "group";

// One user rule applied to new clips: it can refuse a clip, ask for
// confirmation, or file it into a group.
struct CaptureRule {
  std::string id;
  bool enabled = false;
  std::string app;     // empty: any application
  std::string device;  // empty: any device
  std::string kind;    // empty: any clip type
  std::string domain;  // empty: no link condition
  std::string action;
  std::string group;   // target of a "group" rule

  // True when the rule applies to the clip record.
  bool matches(const json::Value& clip) const;
};

// What the host reports about a new clip. A missing context counts as all
// fields empty or false.
struct CaptureContext {
  std::string source_app;
  std::string ocr_text;
  bool confirm = false;    // the user confirmed this capture
  bool automatic = false;  // taken from the clipboard, not added explicitly

  // Reads {"sourceApp", "ocrText", "confirm", "automatic"}; null is empty.
  [[nodiscard]] static Result<CaptureContext> FromJson(const json::Value& v);
};

// The two refusals of the capture gate. Each is one shared value: callers
// recognise them with Error::Is, not by their text.
const Error& ErrCaptureExcluded();
const Error& ErrCaptureConfirmation();

// The rule list stored under "captureRules" (nullptr or null: no rules),
// checked rule by rule; the first fault is reported.
[[nodiscard]] Result<std::vector<CaptureRule>> decodeRules(const json::Value* value);

// Checks a proposed value of "captureRules" or, for any other key, of
// "groupRetention".
[[nodiscard]] Status ValidateRuleConfig(std::string_view key, const json::Value& value);

// The gate every new clip passes inside its transaction: copies the capture
// metadata into the record, refuses excluded or unconfirmed clips and
// applies the user's rules, appending a chosen group to the group list.
// Callers hold the vault mutex inside mutate, which undoes the group list
// change when a later step fails.
[[nodiscard]] Status prepareCapture(State& state, json::Value& clip, const std::optional<CaptureContext>& context);

}  // namespace qb::core
