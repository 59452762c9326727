/*
 * Reads the cloud session from a vault's settings, strictly typed. Each field goes through
 * json::Fields::Get, so one wrongly typed member fails the whole read; members not listed here are
 * ignored.
 */
#include "sync/settings.h"

#include "base/json/decode.h"

namespace qb::sync {

Result<SyncSettings> SyncSettings::FromConfig(const json::Value& config) {
  ASSIGN_OR_RETURN(const json::Fields f, json::Fields::Of(config));
  SyncSettings s;
  RETURN_IF_ERROR(f.Get("endpoint", s.endpoint));
  RETURN_IF_ERROR(f.Get("email", s.email));
  RETURN_IF_ERROR(f.Get("accountId", s.account_id));
  RETURN_IF_ERROR(f.Get("token", s.token));
  RETURN_IF_ERROR(f.Get("sessionExpires", s.session_expires));
  RETURN_IF_ERROR(f.Get("sessionChecked", s.session_checked));
  RETURN_IF_ERROR(f.Get("proofVersion", s.proof_version));
  RETURN_IF_ERROR(f.Get(kDeviceInfoHashKey, s.device_info_hash));
  return s;
}

}  // namespace qb::sync
