/*
 * Pins the exact JSON text of each record and request body. It checks that decoding that text and
 * encoding it again gives the same bytes, and that a member of the wrong type makes decoding fail.
 * The base library's Parse and Marshal drive every round trip. The pair request test runs each
 * descriptor form with and without a descriptor, the page test checks packet splicing, and the
 * last test checks the asset and vault path matchers.
 */
#include "protocol/records.h"

#include <gtest/gtest.h>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "protocol/endpoints.h"

namespace qb::protocol {
namespace {

// The wire forms are fixed: the web client and older devices read them.
TEST(RecordsTest, RecordsKeepTheirWireForm) {
  // Aggregate order follows the struct: id, root_key, envelope, epoch 1, version 7. The envelope
  // is JSON text, so it appears escaped inside a string.
  const CloudVault vault{"vault", "root", R"({"e":1})", 1, 7};
  const std::string vault_text = R"({"id":"vault","root_key":"root","envelope":"{\"e\":1}","epoch":1,"version":7})";
  EXPECT_EQ(json::Marshal(vault.ToJson()).value(), vault_text);
  const CloudVault vault_back = CloudVault::FromJson(json::Parse(vault_text).value()).value();
  EXPECT_EQ(json::Marshal(vault_back.ToJson()).value(), vault_text);

  // revoked true must appear as the integer 1 in the text.
  const DeviceRecord device{"dev", "pub", "box", "cert", true, 5, 6};
  const std::string device_text =
      R"({"id":"dev","public_key":"pub","name_cipher":"box","certificate":"cert","revoked":1,"created":5,"seen":6})";
  EXPECT_EQ(json::Marshal(device.ToJson()).value(), device_text);
  EXPECT_TRUE(DeviceRecord::FromJson(json::Parse(device_text).value()).value().revoked);
  // Missing keys are allowed: a text with only id and revoked still decodes, and 0 reads as false.
  EXPECT_FALSE(DeviceRecord::FromJson(json::Parse(R"({"id":"dev","revoked":0})").value()).value().revoked);

  const DeviceCertificate cert{"ch", "sig"};
  EXPECT_EQ(json::Marshal(cert.ToJson()).value(), R"({"challenge":"ch","proof":"sig"})");
  // challenge is absent here and decoding still succeeds.
  EXPECT_EQ(DeviceCertificate::FromJson(json::Parse(R"({"proof":"sig"})").value()).value().proof, "sig");
}

TEST(RecordsTest, RequestBodiesKeepTheirWireForm) {
  const VaultUpload upload{"vault", "root", "{}", "sig"};
  // Expected keys are in byte order, not struct order, because VaultUpload builds a json::Object.
  const std::string upload_text = R"({"envelope":"{}","proof":"sig","rootKey":"root","vaultId":"vault"})";
  EXPECT_EQ(json::Marshal(upload.ToJson()).value(), upload_text);
  EXPECT_EQ(VaultUpload::FromJson(json::Parse(upload_text).value()).value().root_key, "root");

  const Enrollment enrollment{"dev", "pub", "box", "sig"};
  const std::string enrollment_text = R"({"id":"dev","nameCipher":"box","proof":"sig","publicKey":"pub"})";
  EXPECT_EQ(json::Marshal(enrollment.ToJson()).value(), enrollment_text);
  EXPECT_EQ(Enrollment::FromJson(json::Parse(enrollment_text).value()).value().device_id, "dev");

  const Revocation revocation{"dev", "sig"};
  const std::string revocation_text = R"({"deviceId":"dev","proof":"sig"})";
  EXPECT_EQ(json::Marshal(revocation.ToJson()).value(), revocation_text);
  EXPECT_EQ(Revocation::FromJson(json::Parse(revocation_text).value()).value().device_id, "dev");
}

// The text of a record, and that text read back and written again.
template <typename T>
std::pair<std::string, std::string> WireAndBack(const T& record) {
  const std::string text = json::Marshal(record.ToJson()).value();
  // The second string is the first parsed, decoded, re-encoded and marshalled, so equality with
  // the first means the record round-trips byte for byte.
  return {text, json::Marshal(T::FromJson(json::Parse(text).value()).value().ToJson()).value()};
}

TEST(RecordsTest, PlainBodiesKeepTheirWireForm) {
  // Both texts of each case must equal one expected string. ChunkAnnouncement's keys come out
  // sorted while PairingStart's keep field order, and the web PairingStart with nullopt omits
  // deviceInfo entirely.
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      {WireAndBack(ChunkAnnouncement{"c1", 1024, "ab"}), R"({"digest":"ab","id":"c1","size":1024})"},
      {WireAndBack(AssetState{"ready"}), R"({"state":"ready"})"},
      {WireAndBack(DescriptorUpdate{"box"}), R"({"nameCipher":"box"})"},
      {WireAndBack(PairingStart{"pub", "native", DeviceInfo{"Mac", "", "mac", ""}}),
       R"({"publicKey":"pub","kind":"native","deviceInfo":{"name":"Mac","model":"","platform":"mac","osVersion":""}})"},
      {WireAndBack(PairingStart{"pub", "web", std::nullopt}), R"({"publicKey":"pub","kind":"web"})"},
      {WireAndBack(PairingApproval{"pair_1", "box"}), R"({"id":"pair_1","payload":"box"})"},
      {WireAndBack(PairingCancellation{"pair_1"}), R"({"id":"pair_1"})"},
  };
  for (const auto& [texts, want] : cases) {
    EXPECT_EQ(texts.first, want);
    EXPECT_EQ(texts.second, want);
  }
}

// A device keeps its request with the descriptor in field order, and an
// empty one when it has none; the service answers null for a request sent
// without one and writes the descriptor's keys in byte order.
TEST(RecordsTest, PairRequestsKeepEachSidesWireForm) {
  // approved_at stays 0 and payload, fingerprint and qr_code stay empty, so the first loop's texts
  // omit those keys.
  PairRequest request{.device_info = DeviceInfo{"Mac", "M1", "mac", "15"},
                      .created = 5,
                      .id = "pair_1",
                      .code = "CODE",
                      .expires = 9,
                      .public_key = "pub",
                      .kind = "native",
                      .status = "pending",
                      .account_id = "acct",
                      .vault_id = "vault"};
  // The members after deviceInfo, shared by every case; each case's descriptor text is spliced in
  // before them.
  const std::string rest =
      R"("created":5,"id":"pair_1","code":"CODE","expires":9,"publicKey":"pub","kind":"native","status":"pending",)"
      R"("accountId":"acct","vaultId":"vault")";
  const std::string fields = R"({"name":"Mac","model":"M1","platform":"mac","osVersion":"15"})";
  // The same descriptor as the service writes it, keys in byte order.
  const std::string sorted = R"({"model":"M1","name":"Mac","osVersion":"15","platform":"mac"})";
  const std::string empty = R"({"name":"","model":"","platform":"","osVersion":""})";
  struct Case {
    std::optional<DeviceInfo> device_info;
    DescriptorForm form;
    std::string want_descriptor;
  } cases[] = {
      {request.device_info, DescriptorForm::kDevice, fields},
      {request.device_info, DescriptorForm::kService, sorted},
      {std::nullopt, DescriptorForm::kDevice, empty},
      {std::nullopt, DescriptorForm::kService, "null"},
  };
  for (const Case& c : cases) {
    // One request is reused, with only its descriptor and form changing per case.
    request.device_info = c.device_info;
    const std::string text = json::Marshal(request.ToJson(c.form)).value();
    EXPECT_EQ(text, R"({"deviceInfo":)" + c.want_descriptor + "," + rest + "}");
    // Reading back and writing with the same form must reproduce the text. For kDevice without a
    // descriptor, the empty object reads back as an empty DeviceInfo that writes the same four
    // empty strings; for kService, null reads back as nullopt.
    EXPECT_EQ(json::Marshal(PairRequest::FromJson(json::Parse(text).value()).value().ToJson(c.form)).value(), text);
  }

  // The last loop case left device_info as nullopt, so the default kDevice form below writes the
  // empty descriptor, and these four members now appear in the text.
  request.approved_at = 7;
  request.payload = "box";
  request.fingerprint = "FP";
  request.qr_code = "qr";
  const std::string full = json::Marshal(request.ToJson()).value();
  // rest.substr(12) drops the 12 characters of "created":5, because created is written separately
  // here, ahead of approvedAt.
  EXPECT_EQ(full, R"({"deviceInfo":)" + empty + R"(,"created":5,"approvedAt":7,)" + rest.substr(12) +
                      R"(,"payload":"box","fingerprint":"FP","qrCode":"qr"})");
  EXPECT_EQ(json::Marshal(PairRequest::FromJson(json::Parse(full).value()).value().ToJson()).value(), full);
}

TEST(RecordsTest, AMemberOfTheWrongTypeFails) {
  // Each input holds a member whose JSON type its field does not accept. The other keys are
  // absent, which on its own would decode fine.
  EXPECT_FALSE(CloudVault::FromJson(json::Parse(R"({"version":"7"})").value()).has_value());
  // A JSON boolean is refused for revoked, which is read as an integer.
  EXPECT_FALSE(DeviceRecord::FromJson(json::Parse(R"({"revoked":true})").value()).has_value());
  EXPECT_FALSE(DeviceCertificate::FromJson(json::Parse(R"({"proof":1})").value()).has_value());
  EXPECT_FALSE(VaultUpload::FromJson(json::Parse(R"({"envelope":{}})").value()).has_value());
  // nameCipher null alone would read as empty; the array given for proof is what fails.
  EXPECT_FALSE(Enrollment::FromJson(json::Parse(R"({"nameCipher":null,"proof":[]})").value()).has_value());
  EXPECT_FALSE(Revocation::FromJson(json::Parse(R"({"deviceId":2})").value()).has_value());
  EXPECT_FALSE(DeviceInfo::FromJson(json::Parse(R"({"osVersion":15})").value()).has_value());
  // A descriptor must be an object or null; a string fails.
  EXPECT_FALSE(PairRequest::FromJson(json::Parse(R"({"deviceInfo":"Mac"})").value()).has_value());
  EXPECT_FALSE(PairRequest::FromJson(json::Parse(R"({"approvedAt":"7"})").value()).has_value());
  EXPECT_FALSE(ChunkAnnouncement::FromJson(json::Parse(R"({"size":"1024"})").value()).has_value());
  EXPECT_FALSE(AssetState::FromJson(json::Parse(R"({"state":true})").value()).has_value());
  EXPECT_FALSE(DescriptorUpdate::FromJson(json::Parse(R"({"nameCipher":{}})").value()).has_value());
  // A wrong type nested inside the descriptor fails the enclosing PairingStart.
  EXPECT_FALSE(PairingStart::FromJson(json::Parse(R"({"deviceInfo":{"name":1}})").value()).has_value());
  EXPECT_FALSE(PairingApproval::FromJson(json::Parse(R"({"payload":[]})").value()).has_value());
  EXPECT_FALSE(PairingCancellation::FromJson(json::Parse(R"({"id":7})").value()).has_value());
}

TEST(RecordsTest, APageSplicesItsStoredPackets) {
  const LogRow rows[] = {{3, R"({"id":"p3"})"}, {5, R"({"id":"p5"})"}};
  // Packets appear as nested objects, not strings, and in row order, and the head is written as
  // given.
  EXPECT_EQ(OperationPageText(rows, 9),
            R"({"operations":[{"cursor":3,"packet":{"id":"p3"}},{"cursor":5,"packet":{"id":"p5"}}],"head":9})");
  // An empty span still writes the empty array and the head.
  EXPECT_EQ(OperationPageText({}, 0), R"({"operations":[],"head":0})");
}

TEST(EndpointsTest, AChunkPathIsOneSegmentAfterItsPrefix) {
  // kAssetGet takes exactly one non-empty segment after "/assets/" and not the word init, which
  // kAssetInit matches instead.
  EXPECT_TRUE(kAssetGet.Matches("/assets/chunk-1"));
  EXPECT_FALSE(kAssetGet.Matches("/assets/"));
  EXPECT_FALSE(kAssetGet.Matches("/assets/a/b"));
  EXPECT_FALSE(kAssetGet.Matches("/assets/init"));
  EXPECT_TRUE(kAssetInit.Matches("/assets/init"));
  // kVaultGet does not match a longer path such as "/vault/x".
  EXPECT_FALSE(kVaultGet.Matches("/vault/x"));
}

}  // namespace
}  // namespace qb::protocol
