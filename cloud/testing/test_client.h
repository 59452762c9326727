#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/crypto/crypto.h"

namespace qb::cloud::testing {

// An answer of the service.
struct Answer {
  long status = 0;
  std::string body;

  json::Value Json() const;
  // The "error" code of an error answer, or empty.
  std::string Code() const;
};

// One exchange over loopback with libcurl; `headers` as "Name: value". Each
// thread keeps its connection alive between exchanges.
Answer Send(const std::string& url, const std::string& method, const std::string& target, const std::string& body,
            const std::vector<std::string>& headers = {});

// What goes into a request proof; tests change single parts to forge one.
struct ProofParts {
  std::string signed_body;  // the body the statement covers
  core::DeviceSigningKey secret;  // the signing key
  int64_t time_millis = 0;
  std::string nonce;
  bool flip_proof = false;  // change one byte of the signature
};

// A device of a test account with its signing keys.
struct TestDevice {
  std::string id;
  core::SigningPair<core::DeviceSigningKey> keys;
};

// A signed-in account with a vault and one enrolled device, made through
// the service's own endpoints (the sign-in code comes back as "devCode").
// Thread contract: one thread at a time; Send itself may run on many.
class TestAccount {
 public:
  // Signs in, creates the account's vault and enrols a first device.
  static TestAccount Create(const std::string& url, const std::string& email);
  // Signs in again (by password) as the same account and enrols another
  // device.
  TestAccount AnotherDevice() const;

  // A request with the session token and a fresh, valid proof.
  Answer Signed(const std::string& method, const std::string& target, const std::string& body = "") const;
  // The same with proof parts chosen by the caller.
  Answer SignedWith(const std::string& method, const std::string& target, const std::string& body,
                    const ProofParts& parts) const;
  // The "Authorization" and proof headers ("Name: value") of a request, for
  // clients other than Send.
  std::vector<std::string> SignedHeaders(const std::string& method, const std::string& target,
                                         const ProofParts& parts) const;
  // Valid proof parts for a body, as Signed uses them.
  ProofParts FreshProof(const std::string& body) const;
  // One page of the operation log after `cursor` (its rows; empty when the
  // request fails, which is reported as a test failure).
  std::vector<json::Value> Page(int64_t cursor) const;
  // A request with the session token and no proof.
  Answer WithToken(const std::string& method, const std::string& target, const std::string& body = "") const;

  // Packet JSON signed by `signer` (this device by default).
  std::string Packet(const std::string& id, int64_t sequence, const std::vector<std::string>& asset_ids = {},
                     const std::string& cipher = "c2VhbGVk", const TestDevice* signer = nullptr,
                     int64_t epoch = 1) const;
  // Statements signed with the vault's root key.
  std::string RootSign(json::Array fields) const;

  // Signs in by e-mail code (setting the password when one is given): the
  // login answer.
  static json::Value SignIn(const std::string& url, const std::string& email, const std::string& password = "");
  // An envelope text naming the vault and root key.
  static std::string EnvelopeText(const std::string& vault_id, const std::string& root_public);

  std::string url;
  std::string email;
  std::string account_id;
  std::string token;
  std::string challenge;
  std::string vault_id;
  core::SigningPair<core::RootSecret> root;
  TestDevice device;

 private:
  void Enroll();
};

// Canonical JSON text of a value, and of an object given member by member.
std::string Text(const json::Value& v);
std::string Body(std::initializer_list<std::pair<std::string, json::Value>> members);

// A fresh random 32-character hex nonce.
std::string NewNonce();

// Standard base64 of the DER SubjectPublicKeyInfo of a fresh RSA-2048 key,
// as a device asking to be paired sends it.
std::string RsaPublicKey();

}  // namespace qb::cloud::testing
