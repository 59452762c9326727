/*
 * Gives loose yes-or-no answers from the settings object for the status report and the host's
 * gates. A member of the wrong type counts as absent here instead of causing a failure.
 */
#include "sync/session.h"

#include "base/clock.h"
#include "base/json/loose.h"

namespace qb::sync {

const json::Value* ConfigMember(const json::Object& config, std::string_view key) {
  auto it = config.find(key);
  return it == config.end() ? nullptr : &it->second;
}

namespace {

bool NonEmptyText(const json::Object& config, std::string_view key) {
  const json::Value* v = ConfigMember(config, key);
  return v != nullptr && v->is_string() && !v->as_string().empty();
}

}  // namespace

bool SessionAuthorized(const json::Object& config) {
  if (!NonEmptyText(config, "token")) return false;
  // As the tests show, an absent, string or fractional expiry counts as no known expiry. With the
  // clock at 1000, an expiry of 1001 passes and 1000 does not.
  const int64_t expires = qb::integer(ConfigMember(config, "sessionExpires"));
  return expires < 1 || NowMillis() < expires;
}

bool CloudReady(const json::Object& config) {
  return SessionAuthorized(config) && NonEmptyText(config, "accountId") && NonEmptyText(config, "endpoint") &&
         qb::integer(ConfigMember(config, "cloudSyncedAt")) > 0;
}

}  // namespace qb::sync
