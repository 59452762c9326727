#include "core/capture/capture_rules.h"

#include <algorithm>

#include "base/json/loose.h"
#include "core/capture/messages.h"
#include "core/capture/patterns.h"
#include "core/model/clip_record.h"
#include "core/model/steps.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

constexpr size_t kMaxSourceApp = 512;
constexpr size_t kMaxOcrText = 16000;

// The sensitive check is on unless the setting is the boolean false.
bool SensitiveCheckOn(const State& state) {
  const json::Value* v = state.config().Find(kConfirmSensitiveKey);
  return v == nullptr || !v->is_bool() || v->as_bool();
}

// "excludedApps" lists application identifiers separated by line feeds,
// carriage returns or commas; never stored, it is the default list.
bool ExcludedApp(const State& state, std::string_view app) {
  if (app.empty()) return false;
  const json::Value* stored = state.config().Find(kExcludedAppsKey);
  const std::string setting = stored == nullptr ? std::string(kDefaultExcludedApps) : str(stored);
  std::string_view list = setting;
  while (!list.empty()) {
    const size_t end = std::min(list.find_first_of("\n\r,"), list.size());
    const std::string_view piece = TrimSpace(list.substr(0, end));
    if (!piece.empty() && EqualFold(piece, app)) return true;
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return false;
}

}  // namespace

Status prepareCapture(State& state, json::Value& clip, const std::optional<CaptureContext>& given) {
  const CaptureContext context = given.value_or(CaptureContext{});
  if (context.source_app.size() > kMaxSourceApp || context.ocr_text.size() > kMaxOcrText) {
    return Fail(capture_message::kMetadataTooLarge);
  }
  clip.Set(field::kSourceApp, context.source_app);
  if (!context.ocr_text.empty()) {
    clip.Set(field::kOcrText, context.ocr_text);
    clip.Set(field::kOcrComplete, true);
  }
  // A damaged rule setting blocks every capture until it is replaced.
  ASSIGN_OR_RETURN(const std::vector<CaptureRule> rules, decodeRules(state.config().Find(kCaptureRulesKey)));

  bool needs_confirmation = false;
  if (context.automatic) {
    if (SensitiveCheckOn(state)) {
      needs_confirmation = LooksSensitive(str(clip.Find(field::kText)) + "\n" + context.ocr_text);
    }
    if (ExcludedApp(state, context.source_app)) return Fail(ErrCaptureExcluded());
  }
  const CaptureRule* group_rule = nullptr;
  for (const CaptureRule& rule : rules) {
    if (!rule.matches(clip)) continue;
    if (rule.action == kActionExclude) return Fail(ErrCaptureExcluded());
    if (rule.action == kActionConfirm) needs_confirmation = true;
    if (rule.action == kActionGroup && group_rule == nullptr) group_rule = &rule;
  }
  if (needs_confirmation && !context.confirm) return Fail(ErrCaptureConfirmation());
  if (group_rule != nullptr) {
    clip.Set(field::kGroup, group_rule->group);
    addGroup(state, group_rule->group);
  }
  return {};
}

}  // namespace qb::core
