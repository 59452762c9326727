// Arbitrary JSON as the rule and retention settings: decoding never fails
// other than with its messages, and accepted rules keep their limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json/reader.h"
#include "core/capture/capture_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qb::json::Parse(text, qb::json::ReadMode::kFirstValue);
  if (!value) return 0;
  (void)qb::core::ValidateRuleConfig("groupRetention", *value);
  const auto rules = qb::core::decodeRules(&*value);
  // decodeRules and the captureRules validator must agree on whether this value is accepted; a
  // mismatch aborts.
  if (rules.has_value() != qb::core::ValidateRuleConfig("captureRules", *value).has_value()) std::abort();
  if (!rules) return 0;
  // An accepted rule list holds at most 50 rules.
  if (rules->size() > 50) std::abort();
  // A fixed text clip with a source app, a device and a link in its text, so each accepted rule's
  // matches runs on real fields.
  const qb::json::Value clip = qb::json::Parse(
      R"({"type":"text","sourceApp":"com.App","sourceDevice":"d","text":"see https://sub.example.com:8/x"})").value();
  for (const qb::core::CaptureRule& rule : *rules) {
    // Each accepted rule keeps its limits: an id of 1 to 80 bytes, an app of at most 512 and a
    // domain of at most 253 bytes without any of the listed separators.
    if (rule.id.empty() || rule.id.size() > 80 || rule.app.size() > 512 || rule.domain.size() > 253) std::abort();
    if (rule.domain.find_first_of(" /:@?#*") != std::string::npos) std::abort();
    (void)rule.matches(clip);
  }
  return 0;
}
