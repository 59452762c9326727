/*
 * Builds a JSON set of known answers for the web client and checks such a set against the native
 * crypto, signing, log and merge code. Each section has a generator that runs native code and
 * records its inputs beside its outputs, and a check that derives each answer again from those
 * recorded inputs. Keys, ids and nonces are drawn at random on each run, so two fresh sets never
 * match byte for byte. The checks therefore open, verify or merge again instead of comparing with
 * new output. Generators and checks share only the JSON keys they both use, so a key renamed on
 * one side must be renamed on the other.
 */
#include "sync/testing/web_known_answers.h"

#include <map>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/model/steps.h"
#include "core/operations/operations.h"
#include "core/vault/testing/vault_fixture.h"
#include "protocol/statement_signature.h"
#include "sync/device_info.h"
#include "sync/engine_support.h"
#include "sync/pair_box.h"
#include "sync/pairing_code.h"
#include "sync/pairing_key.h"

namespace qb::sync::testing {
namespace {

// Account written into every enroll and operation statement here; CheckLog reads it back from the
// log's "account" key instead of this constant.
constexpr char kAccount[] = "acct-web-1";
// Epoch of every log packet except p6, which uses kEpoch + 1 so that it is refused with "epoch".
constexpr int64_t kEpoch = 1;

// Texts with every character the canonical form treats specially.
constexpr const char* kCanonicalInputs[] = {
    R"(["enroll","a<b>&c","\u2028 \u2029","tab\tnl\ncr\rbs\bff\f\u0001\u001f","é 漢 😀","quote\" back\\ slash/"])",
    R"({"b":1,"a":[true,false,null,-7,9007199254740991],"":{"z":"","y":[]}})",
    R"({"é":1,"z":2,"😀":3,"￿":4,"Z":5})",
    R"(["operation","acct","vault","packet","device",1,42,"{\"payload\":{}}",[]])",
};

// Every check failure goes through here, so each error starts with the same prefix and names the
// part that differed.
Status Mismatch(std::string_view what) { return Fail(std::string("known answer differs: ") + std::string(what)); }

// A pattern of `n` bytes, the same on every run.
std::string Pattern(size_t n) {
  std::string out(n, '\0');
  // A linear congruential step from a fixed seed, with each byte taken from the top 8 bits of the
  // state. For example, 7 * 1664525 + 1013904223 = 1025555898, and 1025555898 >> 24 = 61, so the
  // first byte is 61 on every run. Unsigned 32-bit wraparound keeps the sequence the same
  // everywhere.
  uint32_t x = 7;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

Result<json::Value> Canonical() {
  json::Array out;
  for (const char* input : kCanonicalInputs) {
    // The answer stores Marshal's output. CheckCanonical parses the same input again and compares
    // texts, so any change in escaping or key order shows up as a mismatch.
    ASSIGN_OR_RETURN(json::Value v, json::Parse(input));
    ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
    out.push_back(json::Value(json::Object{{"input", input}, {"canonical", text}}));
  }
  return json::Value(std::move(out));
}

Result<json::Value> Boxes() {
  json::Array out;
  // One plaintext with markup characters and one empty, so an empty plaintext must also seal and
  // open.
  for (const std::string& plain : {std::string("hello, web <b>&</b>"), std::string()}) {
    // Each case gets a fresh random key, exported beside the box so that the check can open it;
    // the ciphertext differs on every run.
    ASSIGN_OR_RETURN(const core::ItemKey key, core::ItemKey::Random());
    // CheckBoxes rebuilds this context from the same two literals, so a change here needs the same
    // change there.
    const core::SealContext context = core::ItemContext("vault-1", "packet-1");
    ASSIGN_OR_RETURN(core::Box box, core::Seal(plain, key, context));
    out.push_back(json::Value(json::Object{{"key", key.ExportBase64()},
                                           {"context", std::string(context.text())},
                                           {"box", box.ToJson()},
                                           {"plain", Base64Encode(plain)}}));
  }
  return json::Value(std::move(out));
}

Result<json::Value> Statements() {
  // All three statements are signed with one key pair, so the third case differs from the first
  // two only in which fields it is paired with.
  ASSIGN_OR_RETURN(core::SigningPair<core::DeviceSigningKey> pair, core::signingPair<core::DeviceSigningKey>());
  // The fields contain markup, a line separator, quotes and, in the operation, 9007199254740991
  // (2^53 - 1). Both sides' encodings of the fields must agree on these edge cases.
  const json::Array enroll{"enroll", "acct <1>", "vault\u2028id", "device-1", pair.public_key, "challenge \"x\""};
  const json::Array operation{"operation", "acct", "vault", "packet", "device", int64_t{1}, int64_t{9007199254740991},
                              "{\"payload\":\"é\"}", json::Array{"a", "b"}};
  json::Array out;
  for (const json::Array& fields : {enroll, operation}) {
    ASSIGN_OR_RETURN(std::string signature, protocol::SignStatement(pair.secret_key, fields));
    // Recorded as valid because the signature was made over exactly these fields.
    out.push_back(json::Value(json::Object{
        {"publicKey", pair.public_key}, {"signature", signature}, {"fields", json::Value(fields)}, {"valid", true}}));
  }
  // The enroll signature over the operation's fields.
  ASSIGN_OR_RETURN(std::string wrong, protocol::SignStatement(pair.secret_key, enroll));
  // Recorded as invalid, so CheckStatements requires verification to fail for this pairing.
  out.push_back(json::Value(json::Object{
      {"publicKey", pair.public_key}, {"signature", wrong}, {"fields", json::Value(operation)}, {"valid", false}}));
  return json::Value(std::move(out));
}

// A chunk of a file clip as the attachment store seals it.
struct SealedChunk {
  core::FileKey file_key;
  // Text of the chunk's seal context, kept so that CheckLog can rebuild the context with
  // RecordedChunkContext without the vault and clip ids.
  std::string context;
  // Raw nonce bytes followed by raw cipher bytes, not base64.
  std::string sealed;
  std::string plain;
};

Result<SealedChunk> MakeChunk(std::string_view vault_id, std::string_view clip_id) {
  SealedChunk c;
  ASSIGN_OR_RETURN(c.file_key, core::FileKey::Random());
  // Chunk index 0, the only chunk made here.
  const core::SealContext context = core::FileChunkContext(vault_id, clip_id, 0);
  c.context = context.text();
  // 1000 bytes that are the same on every run, while the key and nonce change.
  c.plain = Pattern(1000);
  ASSIGN_OR_RETURN(core::Box box, core::Seal(c.plain, c.file_key, context));
  ASSIGN_OR_RETURN(auto nonce, Base64Decode(box.nonce));
  ASSIGN_OR_RETURN(auto cipher, Base64Decode(box.cipher));
  // CheckLog splits this at byte 24 back into nonce and cipher, so it depends on the nonce being
  // 24 bytes long.
  c.sealed.assign(nonce.begin(), nonce.end());
  c.sealed.append(cipher.begin(), cipher.end());
  return c;
}

json::Value ChunkJson(const SealedChunk& c) {
  // The digest is the SHA-256 hex of the sealed bytes, the same value Log puts into the file
  // clip's part; CheckLog recomputes it before opening.
  return json::Value(json::Object{{"fileKey", c.file_key.ExportBase64()},
                                  {"context", c.context},
                                  {"sealed", Base64Encode(c.sealed)},
                                  {"digest", Sha256Hex(c.sealed)},
                                  {"plain", Base64Encode(c.plain)}});
}

Result<json::Value> CloudDevice(std::string_view id, const core::SigningPair<core::DeviceSigningKey>& device,
                                const core::SigningKey& signer_secret, std::string_view vault_id,
                                const core::VaultKey& vault_key, std::string_view name) {
  // The challenge is derived from the id, e.g. "challenge-device-a". It is signed inside the proof
  // and also stored beside it, and CheckLog rebuilds the enroll statement from both.
  const std::string challenge = "challenge-" + std::string(id);
  // The proof is an enroll statement signed with signer_secret. It verifies against the log's
  // rootPublic only when signer_secret is the root's secret.
  ASSIGN_OR_RETURN(std::string proof,
                   protocol::SignStatement(signer_secret, json::Array{"enroll", kAccount, std::string(vault_id),
                                                                      std::string(id), device.public_key, challenge}));
  // The certificate is stored as JSON text, not as a nested object, so readers must parse it
  // first, as CheckLog does.
  ASSIGN_OR_RETURN(std::string certificate, json::Marshal(json::Value(json::Object{{"challenge", challenge},
                                                                                  {"proof", proof}})));
  DeviceInfo info{std::string(name), "Model", "mac", "darwin"};
  // The device name is sealed under the vault key in a context bound to the device id, then stored
  // as the box's JSON text.
  ASSIGN_OR_RETURN(core::Box name_box, core::Seal(deviceNameBytes(info), vault_key, core::DeviceNameContext(id)));
  ASSIGN_OR_RETURN(std::string name_cipher, json::Marshal(name_box.ToJson()));
  // revoked, created and seen are fixed numbers, and CheckLog reads none of them.
  return json::Value(json::Object{{"id", std::string(id)},
                                  {"public_key", device.public_key},
                                  {"name_cipher", name_cipher},
                                  {"certificate", certificate},
                                  {"revoked", int64_t{0}},
                                  {"created", int64_t{1}},
                                  {"seen", int64_t{2}}});
}

// One packet of the log; `tamper` changes one cipher byte after (false) or
// before (true) the signature is made.
struct PacketSpec {
  std::string id;
  std::string device;
  // Not owned: this points at a key held by Log while the rows are built.
  const core::DeviceSigningKey* secret;
  int64_t epoch;
  json::Value clip;
  // Asset ids written onto the packet; Refusal compares them with the part ids of the opened clip.
  std::vector<std::string> asset_ids;
  enum { kNone, kAfterSigning, kBeforeSigning } tamper = kNone;
  // Refusal recorded for the row; an empty string means the row is accepted.
  std::string refusal;
};

Result<json::Value> Row(const PacketSpec& s, int64_t cursor, std::string_view vault_id,
                        const core::VaultKey& vault_key) {
  core::Packet p;
  p.id = s.id;
  p.device_id = s.device;
  p.epoch = s.epoch;
  // The row's cursor is also used as the packet's sequence.
  p.sequence = cursor;
  // Sealed as an upsert bound to the vault key, vault id and packet id; Refusal opens it with the
  // same binding.
  ASSIGN_OR_RETURN(p.cipher, core::SealOperation(core::kUpsert, s.clip, core::PacketBinding{vault_key, vault_id, p.id}));
  p.asset_ids = s.asset_ids;
  // A changed character inside the payload's cipher text, still base64.
  const auto flip = [&p] {
    // The searched text `"cipher":"` is 10 characters long, so +12 lands on the third character of
    // the cipher value. Swapping A and B there keeps the text valid base64.
    const size_t at = p.cipher.find("\"cipher\":\"") + 12;
    p.cipher[at] = p.cipher[at] == 'A' ? 'B' : 'A';
  };
  // Changed before signing: the signature covers the changed cipher, so the row passes the
  // signature check and fails only on opening, with "cipher".
  if (s.tamper == PacketSpec::kBeforeSigning) flip();
  ASSIGN_OR_RETURN(p.signature, protocol::SignStatement(
                                    *s.secret, OperationStatement({.account = kAccount, .vault = vault_id}, p)));
  // Changed after signing: the signed statement no longer matches the packet, so the row is
  // refused with "signature".
  if (s.tamper == PacketSpec::kAfterSigning) flip();
  return json::Value(json::Object{{"cursor", cursor}, {"packet", p.ToJson()}, {"refusal", s.refusal}});
}

Result<json::Value> Log() {
  // The vault id and keys are new on each run; all of them are written into the answer, so the
  // check needs nothing else.
  ASSIGN_OR_RETURN(std::string vault_id, core::newID());
  ASSIGN_OR_RETURN(const core::VaultKey vault_key, core::VaultKey::Random());
  ASSIGN_OR_RETURN(const core::SigningPair<core::RootSecret> root, core::signingPair<core::RootSecret>());
  using DevicePair = core::SigningPair<core::DeviceSigningKey>;
  // The enroll proof of certified is signed below with the root secret.
  ASSIGN_OR_RETURN(const DevicePair certified, core::signingPair<core::DeviceSigningKey>());
  // Its certificate is signed by its own key instead of the vault's root.
  ASSIGN_OR_RETURN(const DevicePair stranger, core::signingPair<core::DeviceSigningKey>());
  json::Array devices;
  // device-a's name contains HTML markup and appears only inside name_cipher.
  ASSIGN_OR_RETURN(json::Value good, CloudDevice("device-a", certified, root.secret_key, vault_id, vault_key,
                                                 "Desk <img src=x onerror=alert(1)>"));
  // device-b signs its own proof, so CheckLog leaves it out of the trusted map and its packet p4
  // is refused with "sender".
  ASSIGN_OR_RETURN(json::Value bad, CloudDevice("device-b", stranger, stranger.secret_key, vault_id, vault_key, "B"));
  devices.push_back(std::move(good));
  devices.push_back(std::move(bad));

  const std::string clip_id = "clip-file-1";
  ASSIGN_OR_RETURN(SealedChunk chunk, MakeChunk(vault_id, clip_id));
  // size and digest describe the sealed bytes, and plainLength describes the 1000-byte plaintext.
  const json::Value part(json::Object{{"id", "chunk-1"},
                                      {"size", static_cast<int64_t>(chunk.sealed.size())},
                                      {"digest", Sha256Hex(chunk.sealed)},
                                      {"context", chunk.context},
                                      {"plainLength", static_cast<int64_t>(chunk.plain.size())}});
  // A version 3 file clip whose parts list the same chunk twice; p7 gives one asset id for it and
  // p8 gives two.
  const json::Value file(json::Object{{"id", clip_id},
                                      {"type", "file"},
                                      {"version", int64_t{3}},
                                      {"author", "device-a"},
                                      {"name", "data.bin"},
                                      {"title", "data.bin"},
                                      {"size", static_cast<int64_t>(chunk.plain.size())},
                                      {"fileKey", chunk.file_key.ExportBase64()},
                                      {"parts", json::Array{part, part}},
                                      {"created", int64_t{1700000000000}},
                                      {"sourceDevice", "device-a"}});
  const auto text = [](std::string id, std::string body) {
    return json::Value(json::Object{{"id", std::move(id)},
                                    {"type", "text"},
                                    {"version", int64_t{1}},
                                    {"author", "device-a"},
                                    {"text", body},
                                    {"title", body},
                                    {"created", int64_t{1700000000001}},
                                    {"sourceDevice", "device-a"}});
  };
  // Borrowed by pointer into each PacketSpec; certified and stranger outlive the loop that reads
  // them.
  const core::DeviceSigningKey& a = certified.secret_key;
  const core::DeviceSigningKey& b = stranger.secret_key;
  // Refusal checks sender, epoch, signature, cipher and assets in that order, so each spec fails
  // only the rule it targets. p5 is signed with a's key, but device-c is in no device list. p6 has
  // a correct signature over the wrong epoch.
  const std::vector<PacketSpec> specs = {
      {"p1", "device-a", &a, kEpoch, text("clip-1", "shown"), {}, PacketSpec::kNone, ""},
      {"p2", "device-a", &a, kEpoch, text("clip-2", "cipher changed"), {}, PacketSpec::kBeforeSigning, "cipher"},
      {"p3", "device-a", &a, kEpoch, text("clip-3", "changed after signing"), {}, PacketSpec::kAfterSigning, "signature"},
      {"p4", "device-b", &b, kEpoch, text("clip-4", "uncertified sender"), {}, PacketSpec::kNone, "sender"},
      {"p5", "device-c", &a, kEpoch, text("clip-5", "unknown sender"), {}, PacketSpec::kNone, "sender"},
      {"p6", "device-a", &a, kEpoch + 1, text("clip-6", "other epoch"), {}, PacketSpec::kNone, "epoch"},
      {"p7", "device-a", &a, kEpoch, file, {"chunk-1"}, PacketSpec::kNone, "assets"},
      {"p8", "device-a", &a, kEpoch, file, {"chunk-1", "chunk-1"}, PacketSpec::kNone, ""},
  };
  json::Array rows;
  // The eight rows get cursors 10, 13, 16, up to 31, with gaps between them.
  int64_t cursor = 10;
  for (const PacketSpec& s : specs) {
    ASSIGN_OR_RETURN(json::Value row, Row(s, cursor, vault_id, vault_key));
    rows.push_back(std::move(row));
    cursor += 3;
  }
  // The devices are wrapped in an object under "devices", the same nesting CheckLog reads.
  return json::Value(json::Object{{"account", kAccount},
                                  {"vaultId", vault_id},
                                  {"vaultKey", vault_key.ExportBase64()},
                                  {"rootPublic", root.public_key},
                                  {"epoch", kEpoch},
                                  {"devices", json::Value(json::Object{{"devices", std::move(devices)}})},
                                  {"rows", std::move(rows)},
                                  {"chunk", ChunkJson(chunk)}});
}

json::Value Clip(std::string id, int64_t version, std::string author, json::Object more = {}) {
  // These keys are added with emplace after `more`'s own keys, so on a map-like object any key
  // `more` already holds keeps its value, such as the fraction case's version 1.5.
  more.emplace("id", std::move(id));
  more.emplace("version", version);
  more.emplace("author", std::move(author));
  return json::Value(std::move(more));
}

json::Value Op(std::string kind, json::Value clip) {
  return json::Value(json::Object{{"kind", std::move(kind)}, {"clip", std::move(clip)}});
}

json::Value Tombstone(std::string id, int64_t version, std::string author) {
  return Clip(std::move(id), version, std::move(author), json::Object{{"deleted", true}});
}

// Operations covering every rule of the merge, in arrival order.
std::vector<json::Value> MergeOperations() {
  // Two label cases use this id and one uses a literal id instead.
  const std::string label_id = core::deviceLabelID("device-a");
  // Fields of a live text clip; the group key is added only when a group is given.
  const auto live = [](std::string text, std::string group = "") {
    json::Object o{{"type", "text"}, {"text", text}, {"title", text}, {"created", int64_t{5}}};
    if (!group.empty()) o.emplace("group", group);
    return o;
  };
  // Each clip's text names the case it exercises; the recorded outcome is whatever the merge code
  // does, not these labels.
  return {
      Op("upsert", Clip("same", 5, "device-a", live("first", "Work"))),
      Op("upsert", Clip("same", 5, "device-b", live("higher author wins"))),
      Op("upsert", Clip("same", 5, "device-a", live("lower author loses"))),
      Op("upsert", Clip("same", 4, "device-z", live("older version loses"))),
      Op("upsert", Clip("gone", 9, "device-a", live("deleted next"))),
      Op("delete", Tombstone("gone", 2, "device-b")),
      Op("upsert", Clip("gone", 100, "device-a", live("tombstones are final", "Late group"))),
      Op("delete", Tombstone("twice", 3, "device-a")),
      Op("delete", Tombstone("twice", 7, "device-a")),
      Op("delete", Tombstone("twice", 6, "device-z")),
      Op("delete", Clip("no-flag", 1, "device-a", live("delete without deleted"))),
      Op("upsert", Clip("a/b", 1, "device-a", live("bad id"))),
      Op("upsert", Clip("no-author", 1, "", live("no author"))),
      Op("upsert", Clip("negative", -1, "device-a", live("negative version"))),
      Op("upsert", Clip("too-high", 9007199254740991, "device-a", live("past the clock"))),
      Op("rename", Clip("kind", 1, "device-a", live("unknown kind"))),
      Op("upsert", Clip("fraction", 1, "device-a", json::Object{{"type", "text"}, {"version", 1.5}})),
      Op("delete", Clip(label_id, 4, "device-b",
                        json::Object{{"type", "deviceLabel"}, {"deleted", true}, {"targetDevice", "device-a"},
                                     {"deviceAlias", "Desk"}})),
      Op("delete", Clip("device_label_0", 4, "device-b",
                        json::Object{{"type", "deviceLabel"}, {"deleted", true}, {"targetDevice", "device-a"}})),
      Op("upsert", Clip(label_id, 9, "device-b",
                        json::Object{{"type", "deviceLabel"}, {"deleted", true}, {"targetDevice", "device-a"}})),
      Op("upsert", Clip("clock", 50, "device-a", live("raises the clock"))),
  };
}

struct Merged {
  // One entry per operation, in order: empty text if the operation applied, otherwise its error
  // text.
  json::Array errors;
  json::Value records;
  int64_t clock = 0;
  json::Array groups;
};

Result<Merged> Merge(const std::vector<json::Value>& operations) {
  core::State state;
  const core::VaultKey no_key;
  const core::PacketKeys keys{no_key, "vault-1", kEpoch};
  Merged m;
  // Each operation gets the next cursor, starting at 1, so the result depends only on the order of
  // operations.
  int64_t cursor = 0;
  for (const json::Value& v : operations) {
    ASSIGN_OR_RETURN(core::Operation op, core::Operation::FromJson(v));
    const Status applied = core::ApplyRemoteToState(state, keys, op, ++cursor);
    // A failed operation is recorded, not returned, so later operations still apply to the same
    // state.
    m.errors.push_back(applied ? std::string() : applied.error().text());
  }
  m.records = json::Value(core::testing::StoredRecords(state));
  m.clock = state.clock();
  for (const std::string& g : state.groups()) m.groups.push_back(g);
  return m;
}

Result<json::Value> MergeAnswers() {
  const std::vector<json::Value> operations = MergeOperations();
  // The operations are recorded as given; CheckMerge replays them through this same Merge.
  ASSIGN_OR_RETURN(Merged m, Merge(operations));
  return json::Value(json::Object{{"operations", json::Array(operations.begin(), operations.end())},
                                  {"errors", std::move(m.errors)},
                                  {"records", std::move(m.records)},
                                  {"clock", m.clock},
                                  {"groups", std::move(m.groups)}});
}

Result<json::Value> PairAnswers() {
  ASSIGN_OR_RETURN(PairingKey key, PairingKey::Generate());
  ASSIGN_OR_RETURN(std::string public_key, key.PublicKey());
  ASSIGN_OR_RETURN(const core::VaultKey vault_key, core::VaultKey::Random());
  // Material with a fixed vault id, 32 bytes as the root public key, and epoch 3. CheckPair
  // requires the opened box to equal this material's Marshal text.
  const json::Value material(json::Object{
      {"envelope", json::Value(json::Object{{"vaultId", "vault-web"}, {"rootPublic", Base64Encode(std::string(32, 'r'))}})},
      {"key", vault_key.ExportBase64()},
      {"epoch", int64_t{3}}});
  const std::string id = "pair_0123456789abcdef";
  // The box is sealed to the pairing public key and tied to this id; CheckPair opens it with the
  // id read back from the answer.
  ASSIGN_OR_RETURN(std::string box, sealPair(public_key, id, material));
  // The private key is exported so that the check can open the box.
  ASSIGN_OR_RETURN(SecretBytes pkcs1, key.Pkcs1());
  return json::Value(json::Object{{"privateKeyPkcs1", Base64Encode(std::span<const uint8_t>(pkcs1.data(), pkcs1.size()))},
                                  {"publicKey", public_key},
                                  {"fingerprint", fingerprint(public_key)},
                                  {"id", id},
                                  {"box", box},
                                  {"material", material}});
}

const json::Value& Member(const json::Value& v, std::string_view key) {
  // A missing key gives this static null instead of a null pointer, so lookups can be chained, as
  // in Member(log, "devices").Find("devices").
  static const json::Value kNull;
  const json::Value* found = v.Find(key);
  return found == nullptr ? kNull : *found;
}

Status CheckCanonical(const json::Value& cases) {
  for (const json::Value& c : objects(&cases)) {
    ASSIGN_OR_RETURN(json::Value v, json::Parse(str(c.Find("input"))));
    ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
    // This fails if Marshal no longer gives the recorded text for the same input.
    if (text != str(c.Find("canonical"))) return Mismatch("canonical text of " + str(c.Find("input")));
  }
  return {};
}

Status CheckBoxes(const json::Value& cases) {
  for (const json::Value& c : objects(&cases)) {
    ASSIGN_OR_RETURN(core::Box box, core::Box::FromJson(Member(c, "box")));
    // The boxes are an item's, sealed where the known answers are made.
    const core::SealContext context = core::ItemContext("vault-1", "packet-1");
    // The recorded context must equal the fixed one, so a box sealed for another item fails as
    // "box context" before it is opened.
    if (str(c.Find("context")) != context.text()) return Mismatch("box context");
    ASSIGN_OR_RETURN(const core::ItemKey key, core::ItemKey::FromBase64(str(c.Find("key"))));
    // Open fails, and the check with it, on a wrong key, a wrong context or a changed box.
    ASSIGN_OR_RETURN(SecretBytes plain, core::Open(box, key, context));
    if (Base64Encode(std::span<const uint8_t>(plain.data(), plain.size())) != str(c.Find("plain"))) {
      return Mismatch("box plaintext");
    }
  }
  return {};
}

Status CheckStatements(const json::Value& cases) {
  for (const json::Value& c : objects(&cases)) {
    const bool valid =
        protocol::VerifyStatement(str(c.Find("publicKey")), str(c.Find("signature")), Member(c, "fields").as_array());
    // A missing or non-boolean valid counts as false, so such a case passes only if verification
    // fails.
    if (valid != (Member(c, "valid").is_bool() && Member(c, "valid").as_bool())) return Mismatch("statement");
  }
  return {};
}

// The refusal a native device gives a row, in the order it checks.
std::string Refusal(const json::Value& log, const std::map<std::string, std::string>& trusted,
                    const core::VaultKey& vault_key, const core::Packet& p) {
  // trusted maps id to public key, and holds only devices whose certificate verified against the
  // root. An unknown id is refused here, before its signature is looked at.
  const auto sender = trusted.find(p.device_id);
  if (sender == trusted.end()) return "sender";
  // The packet's epoch must equal the log's single epoch.
  if (p.epoch != integer(log.Find("epoch"))) return "epoch";
  const std::string account = str(log.Find("account"));
  const std::string log_vault = str(log.Find("vaultId"));
  // Verified with the key the sender enrolled, over the statement rebuilt from the log's account
  // and vault id.
  if (!protocol::VerifyStatement(sender->second, p.signature,
                                 OperationStatement({.account = account, .vault = log_vault}, p))) {
    return "signature";
  }
  const std::string vault_id = str(log.Find("vaultId"));
  auto op = core::OpenOperation(p.cipher, core::PacketBinding{vault_key, vault_id, p.id});
  // This is reached only with a valid signature, so a failure here means the signed cipher itself
  // does not open.
  if (!op) return "cipher";
  // Compared as whole lists, so both the count and the order of ids matter.
  return PartIds(op->clip) == p.asset_ids ? "" : "assets";
}

Status CheckLog(const json::Value& log) {
  std::map<std::string, std::string> trusted;
  // Member keeps a missing devices object from leading to a null dereference.
  for (const json::Value& d : objects(Member(log, "devices").Find("devices"))) {
    auto cert = json::Parse(str(d.Find("certificate")));
    // A certificate that is not valid JSON just leaves its device untrusted.
    if (!cert) continue;
    if (protocol::VerifyStatement(str(log.Find("rootPublic")), str(cert->Find("proof")),
                                  json::Array{"enroll", str(log.Find("account")), str(log.Find("vaultId")),
                                              str(d.Find("id")), str(d.Find("public_key")),
                                              str(cert->Find("challenge"))})) {
      // emplace keeps the first entry if an id repeats.
      trusted.emplace(str(d.Find("id")), str(d.Find("public_key")));
    }
  }
  ASSIGN_OR_RETURN(const core::VaultKey vault_key, core::VaultKey::FromBase64(str(log.Find("vaultKey"))));
  for (const json::Value& row : objects(log.Find("rows"))) {
    ASSIGN_OR_RETURN(core::Packet p, core::Packet::FromJson(Member(row, "packet")));
    // Each row must get exactly its recorded refusal, empty for accepted; the first row that
    // differs names its packet id in the error.
    if (Refusal(log, trusted, vault_key, p) != str(row.Find("refusal"))) return Mismatch("refusal of packet " + p.id);
  }
  const json::Value& chunk = Member(log, "chunk");
  ASSIGN_OR_RETURN(auto sealed, Base64Decode(str(chunk.Find("sealed"))));
  const std::string sealed_text(sealed.begin(), sealed.end());
  // The digest is checked before opening, so changed sealed bytes are reported as "chunk digest".
  if (Sha256Hex(sealed_text) != str(chunk.Find("digest"))) return Mismatch("chunk digest");
  // Splits the sealed bytes back into the 24-byte nonce and the cipher, the way MakeChunk joined
  // them.
  const core::Box box{Base64Encode(sealed_text.substr(0, 24)), Base64Encode(sealed_text.substr(24))};
  ASSIGN_OR_RETURN(const core::FileKey file_key, core::FileKey::FromBase64(str(chunk.Find("fileKey"))));
  // The context is rebuilt from its recorded text, not from vault and clip ids.
  ASSIGN_OR_RETURN(const core::SealContext context, core::RecordedChunkContext(str(chunk.Find("context"))));
  ASSIGN_OR_RETURN(SecretBytes plain, core::Open(box, file_key, context));
  if (Base64Encode(std::span<const uint8_t>(plain.data(), plain.size())) != str(chunk.Find("plain"))) {
    return Mismatch("chunk plaintext");
  }
  return {};
}

Status CheckMerge(const json::Value& merge) {
  // The recorded operations are merged again from an empty state, and every result is compared as
  // Marshal text.
  const json::Array& given = Member(merge, "operations").as_array();
  ASSIGN_OR_RETURN(Merged m, Merge(std::vector<json::Value>(given.begin(), given.end())));
  ASSIGN_OR_RETURN(std::string errors, json::Marshal(json::Value(m.errors)));
  ASSIGN_OR_RETURN(std::string expected_errors, json::Marshal(Member(merge, "errors")));
  ASSIGN_OR_RETURN(std::string records, json::Marshal(m.records));
  ASSIGN_OR_RETURN(std::string expected_records, json::Marshal(Member(merge, "records")));
  ASSIGN_OR_RETURN(std::string groups, json::Marshal(json::Value(m.groups)));
  ASSIGN_OR_RETURN(std::string expected_groups, json::Marshal(Member(merge, "groups")));
  // Errors are compared first, then records, then groups and clock together, and the first
  // difference is returned.
  if (errors != expected_errors) return Mismatch("merge errors");
  if (records != expected_records) return Mismatch("merged records");
  if (groups != expected_groups || m.clock != integer(merge.Find("clock"))) return Mismatch("merged groups or clock");
  return {};
}

Status CheckPair(const json::Value& pair) {
  ASSIGN_OR_RETURN(auto der, Base64Decode(str(pair.Find("privateKeyPkcs1"))));
  ASSIGN_OR_RETURN(PairingKey key, PairingKey::FromPkcs1(der));
  ASSIGN_OR_RETURN(SecretBytes plain, OpenPairText(key, str(pair.Find("id")), str(pair.Find("box"))));
  ASSIGN_OR_RETURN(std::string material, json::Marshal(Member(pair, "material")));
  // The opened bytes must equal the material's Marshal text exactly.
  if (std::string(plain.begin(), plain.end()) != material) return Mismatch("pair box material");
  // The fingerprint is recomputed from the recorded public key.
  if (fingerprint(str(pair.Find("publicKey"))) != str(pair.Find("fingerprint"))) return Mismatch("fingerprint");
  return {};
}

}  // namespace

Result<json::Value> MakeWebKnownAnswers() {
  // Each section is built on its own; the first one that fails ends the build with its error.
  ASSIGN_OR_RETURN(json::Value canonical, Canonical());
  ASSIGN_OR_RETURN(json::Value boxes, Boxes());
  ASSIGN_OR_RETURN(json::Value statements, Statements());
  ASSIGN_OR_RETURN(json::Value log, Log());
  ASSIGN_OR_RETURN(json::Value merge, MergeAnswers());
  ASSIGN_OR_RETURN(json::Value pair, PairAnswers());
  return json::Value(json::Object{{"canonical", std::move(canonical)},
                                  {"boxes", std::move(boxes)},
                                  {"statements", std::move(statements)},
                                  {"log", std::move(log)},
                                  {"merge", std::move(merge)},
                                  {"pair", std::move(pair)}});
}

Status CheckWebKnownAnswers(const json::Value& answers) {
  // Sections are checked in the order they are built, and only the first failure is returned.
  RETURN_IF_ERROR(CheckCanonical(Member(answers, "canonical")));
  RETURN_IF_ERROR(CheckBoxes(Member(answers, "boxes")));
  RETURN_IF_ERROR(CheckStatements(Member(answers, "statements")));
  RETURN_IF_ERROR(CheckLog(Member(answers, "log")));
  RETURN_IF_ERROR(CheckMerge(Member(answers, "merge")));
  return CheckPair(Member(answers, "pair"));
}

}  // namespace qb::sync::testing
