/*
 * Checks that a service answer reads into PairRequest, gains its local fields and writes back in
 * field order. It also checks that members of the wrong type make the read fail.
 */
#include "sync/pair_request.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::sync {
namespace {

TEST(PairRequestTest, ReadsTheServiceRecordAndAddsTheLocalFields) {
  // SHA-256("abc") begins ba7816bf8f01cfea.
  const char* answer =
      R"({"deviceInfo":{"name":"Mac","model":"M1","platform":"mac","osVersion":"14"},"created":5,"id":"pair_1",)"
      R"("code":"ABCDEFGHJKMN","expires":9,"publicKey":"YWJj","kind":"native","status":"pending",)"
      R"("accountId":"acc","vaultId":"v","unknown":1})";
  // The answer carries an unknown member, which the read ignores.
  PairRequest p = PairRequest::FromJson(json::Parse(answer).value()).value();
  p.fillLocalFields();
  // approvedAt and payload are absent from the answer and so from the output, while fingerprint
  // and qrCode appear only because fillLocalFields ran.
  EXPECT_EQ(json::Marshal(p.ToJson()).value(),
            R"({"deviceInfo":{"name":"Mac","model":"M1","platform":"mac","osVersion":"14"},"created":5,"id":"pair_1",)"
            R"("code":"ABCDEFGHJKMN","expires":9,"publicKey":"YWJj","kind":"native","status":"pending",)"
            R"("accountId":"acc","vaultId":"v","fingerprint":"BA7816BF8F01CFEA",)"
            R"("qrCode":"dosvik-pair-v1:ABCDEFGHJKMN:BA7816BF8F01CFEA"})");
  EXPECT_FALSE(PairRequest::FromJson(json::Parse(R"({"expires":"soon"})").value()).has_value());
  // deviceInfo given as a string instead of an object is refused.
  EXPECT_FALSE(PairRequest::FromJson(json::Parse(R"({"deviceInfo":"Mac"})").value()).has_value());
}

}  // namespace
}  // namespace qb::sync
