#pragma once

#include <optional>
#include <string>

#include "base/secret.h"
#include "sync/wire.h"

namespace qb::sync {

// A sign-in that has not ended in an enrolment yet: the login answer, where
// and as whom it was made, and the account's cloud vault as last read or
// created. Held by the engine between the steps of a connection.
// Thread contract: owned by the engine and used under its lock.
struct PendingLogin {
  // The pending sign-in was exported or restored; never serialised.
  bool remembered = false;
  LoginState login;
  std::string endpoint;
  std::string email;
  // The password given to a password sign-in; taken out and wiped at the
  // start of the first connection attempt.
  WipedString account_password;
  std::optional<CloudVault> remote;
};

}  // namespace qb::sync
