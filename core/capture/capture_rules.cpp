/*
 * Validates the user's capture settings and tests rules against clips. Rule lists and group
 * retention are both serialised and parsed back before checking, so every limit applies to the
 * form the vault would store. decodeRules first reads every element into a CaptureRule, then
 * checks each in order against one set of ids already seen. CaptureRule::matches tests its
 * optional conditions, with the URL scan for a domain last. The two capture refusals are single
 * Error values created on first use.
 */
#include "core/capture/capture_rules.h"

#include <algorithm>
#include <array>
#include <set>

#include "base/json/decode.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/capture/messages.h"
#include "core/capture/patterns.h"
#include "core/capture/uri.h"
#include "core/model/clip_record.h"
#include "core/model/steps.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

namespace msg = capture_message;

constexpr size_t kMaxRulesJson = 24000;
constexpr size_t kMaxRules = 50;
constexpr size_t kMaxRuleID = 80;
constexpr size_t kMaxApp = 512;
constexpr size_t kMaxDevice = 128;
constexpr size_t kMaxDomain = 253;
constexpr size_t kMaxRetentionJson = 16000;
constexpr size_t kMaxRetentionGroups = 100;
constexpr int64_t kMaxRetentionDays = 36500;

// The only clip types a rule's kind may name; an empty kind is accepted and matches any type.
constexpr std::array<std::string_view, 6> kRuleKinds = {clip_type::kText, clip_type::kLink,   clip_type::kImage,
                                                        clip_type::kFile, clip_type::kFolder, clip_type::kSvg};

// The value in the form it is stored in: canonical JSON read back, so that
// every length is checked on what the vault would keep.
Result<json::Value> StoredForm(const json::Value& value, size_t max_size, const char* fault) {
  // A serialisation failure and an over-long canonical text both yield the caller's fault. For
  // example, a 24001-byte rule list fails with kInvalidRules.
  auto text = json::Marshal(value);
  if (!text || text->size() > max_size) return Fail(fault);
  auto parsed = json::Parse(*text);
  if (!parsed) return Fail(fault);
  return std::move(*parsed);
}

Result<CaptureRule> ReadRule(const json::Value& v) {
  auto fields = json::Fields::Of(v);
  if (!fields) return Fail(msg::kInvalidRules);
  CaptureRule rule;
  // The && chain stops at the first field Get rejects, and every such failure becomes the one
  // kInvalidRules fault.
  const bool typed = fields->Get("id", rule.id) && fields->Get("enabled", rule.enabled) &&
                     fields->Get("app", rule.app) && fields->Get("device", rule.device) &&
                     fields->Get("kind", rule.kind) && fields->Get("domain", rule.domain) &&
                     fields->Get("action", rule.action) && fields->Get("group", rule.group);
  if (!typed) return Fail(msg::kInvalidRules);
  return rule;
}

Status CheckRule(const CaptureRule& rule, std::set<std::string, std::less<>>& ids) {
  // ids.insert runs inside the condition, so each id is recorded as its rule is checked and a
  // repeated id fails as kInvalidRule. An empty or over-long id fails before insert is reached.
  if (rule.id.empty() || rule.id.size() > kMaxRuleID || !ids.insert(rule.id).second || rule.app.size() > kMaxApp ||
      rule.device.size() > kMaxDevice || rule.domain.size() > kMaxDomain) {
    return Fail(msg::kInvalidRule);
  }
  if (!rule.kind.empty() && std::find(kRuleKinds.begin(), kRuleKinds.end(), rule.kind) == kRuleKinds.end()) {
    return Fail(msg::kInvalidKind);
  }
  // Only a group rule needs a valid group name. Confirm and exclude rules pass whatever their
  // group holds, and any other action, the empty one included, fails.
  if (rule.action == kActionGroup) {
    if (!ValidGroupName(rule.group)) return Fail(msg::kInvalidGroup);
  } else if (rule.action != kActionConfirm && rule.action != kActionExclude) {
    return Fail(msg::kInvalidAction);
  }
  if (!rule.domain.empty() && !IsBareHostName(rule.domain)) return Fail(msg::kInvalidDomain);
  return {};
}

Status ValidateGroupRetention(const json::Value& value) {
  auto stored = StoredForm(value, kMaxRetentionJson, msg::kInvalidRetention);
  if (!stored) return Fail(stored.error());
  // A null value passes the size check and counts as no retention settings.
  if (stored->is_null()) return {};
  if (!stored->is_object() || stored->as_object().size() > kMaxRetentionGroups) return Fail(msg::kInvalidRetention);
  for (const auto& [name, days] : stored->as_object()) {
    if (!ValidGroupName(name) || !days.is_number()) return Fail(msg::kInvalidRetention);
    // The number's text must parse as a 64-bit integer from 1 to 36500: "30" passes, while "0" and
    // "1.5" fail.
    auto parsed = json::ParseInt64(days.as_number().text);
    if (!parsed || *parsed < 1 || *parsed > kMaxRetentionDays) return Fail(msg::kInvalidRetention);
  }
  return {};
}

// The search covers only URLs found in the clip's text field. With domain "example.org", hosts
// "EXAMPLE.org" and "a.example.org" match, but "badexample.org" does not, because the suffix
// starts with a dot.
bool MatchesDomain(std::string_view domain, const json::Value& clip) {
  const std::string wanted = LowerCase(domain);
  const std::string suffix = "." + wanted;
  const std::string text = str(clip.Find(field::kText));
  for (std::string_view url : FindWebURLs(text)) {
    const std::optional<std::string> host = WebURLHost(url);
    if (!host) continue;
    const std::string lower = LowerCase(*host);
    if (lower == wanted || lower.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

const Error& ErrCaptureExcluded() {
  // A function-local static, so every call returns the same Error object.
  static const Error error = Error::Shared(msg::kExcluded);
  return error;
}

const Error& ErrCaptureConfirmation() {
  static const Error error = Error::Shared(msg::kConfirmation);
  return error;
}

Result<CaptureContext> CaptureContext::FromJson(const json::Value& v) {
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  CaptureContext context;
  RETURN_IF_ERROR(f.Get("sourceApp", context.source_app));
  RETURN_IF_ERROR(f.Get("ocrText", context.ocr_text));
  RETURN_IF_ERROR(f.Get("confirm", context.confirm));
  RETURN_IF_ERROR(f.Get("automatic", context.automatic));
  return context;
}

bool CaptureRule::matches(const json::Value& clip) const {
  if (!enabled) return false;
  // The app is compared case-insensitively; device and kind must be equal exactly.
  if (!app.empty() && !EqualFold(app, str(clip.Find(field::kSourceApp)))) return false;
  if (!device.empty() && device != str(clip.Find(field::kSourceDevice))) return false;
  if (!kind.empty() && kind != str(clip.Find(field::kType))) return false;
  return domain.empty() || MatchesDomain(domain, clip);
}

Result<std::vector<CaptureRule>> decodeRules(const json::Value* value) {
  std::vector<CaptureRule> rules;
  // A missing or null value is an empty rule list, not an error.
  if (value == nullptr || value->is_null()) return rules;
  ASSIGN_OR_RETURN(json::Value stored, StoredForm(*value, kMaxRulesJson, msg::kInvalidRules));
  if (!stored.is_array() || stored.as_array().size() > kMaxRules) return Fail(msg::kInvalidRules);
  // The whole list must read as rules before any rule is judged.
  for (const json::Value& element : stored.as_array()) {
    ASSIGN_OR_RETURN(CaptureRule rule, ReadRule(element));
    rules.push_back(std::move(rule));
  }
  std::set<std::string, std::less<>> ids;
  // Checking stops at the first faulty rule, whose error is returned.
  for (const CaptureRule& rule : rules) RETURN_IF_ERROR(CheckRule(rule, ids));
  return rules;
}

Status ValidateRuleConfig(std::string_view key, const json::Value& value) {
  if (key == kCaptureRulesKey) {
    auto rules = decodeRules(&value);
    if (!rules) return Fail(rules.error());
    return {};
  }
  // Every key other than kCaptureRulesKey is judged as group retention.
  return ValidateGroupRetention(value);
}

}  // namespace qb::core
