#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "sync/pairing_key.h"
#include "sync/wire.h"

namespace qb::sync {

// A sign-in that has not ended in an enrolment yet: the login answer, where
// and as whom it was made, the account's cloud vault as last read or
// created, and the pairing request with its key once pairing began. Held by
// the engine between the steps of a connection.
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
  // The current pairing request; empty before pairing starts.
  PairRequest pair;
  // The private half of pair.public_key; absent before pairing starts.
  std::optional<PairingKey> key;

  // The login record of an exported sign-in: the login answer's keys, then
  // "Endpoint", "Email", "AccountPassword", "Remote", "Pair" and "Private"
  // (always null: the key travels apart).
  json::Value ToJson() const;
  // Reads that record back; the key is not part of it.
  [[nodiscard]] static Result<PendingLogin> FromJson(const json::Value& v);
};

}  // namespace qb::sync
