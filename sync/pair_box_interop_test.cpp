// Pair boxes against an independent implementation: Debian's Python with
// python3-cryptography makes and opens them (sync/testdata/pair_box_peer.py).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/encoding.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/testing/program_run.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/testing/pairing_fixtures.h"

namespace qb::sync {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

// Falls back to the current directory when QB_SOURCE_DIR is unset.
std::string PeerScript() {
  const char* root = std::getenv("QB_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/sync/testdata/pair_box_peer.py";
}

// The exact text the peer gets as input and the text that both directions must reproduce byte for
// byte.
std::string AccessText() { return json::Marshal(testing::SampleAccess().ToJson()).value(); }

TEST(PairBoxInteropTest, BoxMadeByThePeerOpensHere) {
  qb::testing::TempDir io;
  auto run = qb::testing::RunProgram(kPython, io, {PeerScript(), "seal", "0f3c-request"}, AccessText());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const json::Value peer = json::Parse(run.out, json::ReadMode::kFirstValue).value();

  // Both sides derive the same fingerprint from the same public key text.
  EXPECT_EQ(fingerprint(peer.Find("publicKey")->as_string()), peer.Find("fingerprint")->as_string());
  auto der = Base64Decode(peer.Find("privateKey")->as_string()).value();
  auto key = PairingKey::FromPkcs1(der);
  ASSERT_TRUE(key.has_value()) << key.error().text();
  // The private key the peer printed, once loaded from PKCS#1 DER, must yield the very public key
  // text the peer reported.
  EXPECT_EQ(key->PublicKey().value(), peer.Find("publicKey")->as_string());

  auto opened = openPair(*key, "0f3c-request", peer.Find("box")->as_string());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(json::Marshal(opened->ToJson()).value(), AccessText());
  // The id is bound into the tag, so the same box must fail under a different request id.
  EXPECT_FALSE(openPair(*key, "another-request", peer.Find("box")->as_string()).has_value());
}

TEST(PairBoxInteropTest, BoxMadeHereOpensAtThePeer) {
  const PairingKey& key = testing::SharedPairingKey();
  const std::string box = sealPair(key.PublicKey().value(), "0f3c-request", testing::SampleAccess().ToJson()).value();
  // The private key is handed to the peer as base64 PKCS#1 DER on its command line.
  const std::string private_key = Base64Encode(key.Pkcs1().value());

  qb::testing::TempDir io;
  auto run = qb::testing::RunProgram(kPython, io, {PeerScript(), "open", "0f3c-request", private_key}, box);
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The peer's decrypted output must equal the sealed access JSON exactly.
  EXPECT_EQ(run.out, AccessText());
}

}  // namespace
}  // namespace qb::sync
