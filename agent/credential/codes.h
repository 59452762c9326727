#pragma once

// The failures of the companion's credential store, written on standard
// error by the program; kept here and nowhere else.
namespace qb::agent::credential::codes {

inline constexpr char kInvalidClientName[] = "invalid_client_name";
inline constexpr char kAccessDenied[] = "keychain_access_denied";
inline constexpr char kInvalidStoredCredential[] = "invalid_keychain_credential";
inline constexpr char kSaveFailed[] = "keychain_save_failed";
inline constexpr char kResetFailed[] = "keychain_reset_failed";

}  // namespace qb::agent::credential::codes
