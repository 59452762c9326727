#include "sync/session.h"

#include "base/clock.h"
#include "base/json/loose.h"

namespace qb::sync {
namespace {

const json::Value* Member(const json::Object& config, std::string_view key) {
  auto it = config.find(key);
  return it == config.end() ? nullptr : &it->second;
}

bool NonEmptyText(const json::Object& config, std::string_view key) {
  const json::Value* v = Member(config, key);
  return v != nullptr && v->is_string() && !v->as_string().empty();
}

}  // namespace

bool SessionAuthorized(const json::Object& config) {
  if (!NonEmptyText(config, "token")) return false;
  const int64_t expires = integer(Member(config, "sessionExpires"));
  return expires < 1 || NowMillis() < expires;
}

bool CloudReady(const json::Object& config) {
  return SessionAuthorized(config) && NonEmptyText(config, "accountId") && NonEmptyText(config, "endpoint") &&
         integer(Member(config, "cloudSyncedAt")) > 0;
}

}  // namespace qb::sync
