// Creating a vault, reading the vault file and unlocking it.
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "base/encoding.h"
#include "base/json/canonical_text.h"
#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/secret.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/vault/vault.h"

namespace qb::core {
namespace {

constexpr char kAlreadyExists[] = "local vault already exists";
constexpr char kInvalidLocalKey[] = "invalid local key";

// The vault file is written with its envelope first; this much of its head
// holds the envelope whole.
constexpr size_t kEnvelopeRoom = 16384;

// The envelope at the head of a vault file's text, from its first bytes;
// nothing when they do not hold it whole. The file read in full decides:
// this only lets work on the envelope start early.
std::optional<Envelope> EnvelopeAtHead(std::span<const uint8_t> bytes) {
  constexpr std::string_view kHead = "{\"envelope\":";
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!head.starts_with(kHead)) return std::nullopt;
  const size_t end = json::CompactValueEnd(head, kHead.size());
  if (end >= head.size()) return std::nullopt;
  auto value = json::Parse(head.substr(kHead.size(), end - kHead.size()));
  if (!value) return std::nullopt;
  auto env = Envelope::FromJson(*value);
  if (!env) return std::nullopt;
  return std::move(*env);
}

}  // namespace

Result<Vault::DiskText> Vault::readDiskText(const std::string& dir, const FirstPiece* first) const {
  DiskText read;
  ASSIGN_OR_RETURN(read.data, ReadRegularBytes(JoinPath(dir, kVaultFileName), kMaxVaultFileSize, first));
  // The state box's cipher text is most of the file: it is left where it
  // lies in the file's text, to be decoded from there, never copied.
  std::optional<std::string_view> cipher;
  const json::LargeText large{"state", "cipher",
                              [&cipher](std::string_view text) -> Status {
                                cipher = text;
                                return {};
                              },
                              [&cipher] { cipher.reset(); }};
  ASSIGN_OR_RETURN(json::Value v,
                   json::ParseInPlace(std::span<char>(reinterpret_cast<char*>(read.data.data()), read.data.size()),
                                      json::ReadMode::kFirstValue, large));
  read.cipher = cipher.value_or(std::string_view());
  // A cipher text that does not decode is the first fault of a file, as
  // when it was decoded while being read.
  auto refused = [&read](Error e) -> Error {
    if (auto frame = CipherFrame(read.cipher); !frame) return frame.error();
    return e;
  };
  if (auto fields = json::Fields::Of(v); !fields) return Fail(refused(fields.error()));
  auto take = [&v](std::string_view key) {
    json::Value* member = v.Find(key);
    return member == nullptr ? json::Value() : std::move(*member);
  };
  auto env = core::Envelope::FromJson(take("envelope"));
  if (!env) return Fail(refused(env.error()));
  read.env = std::move(*env);
  auto local_key = Box::FromJson(take("localKey"));
  if (!local_key) return Fail(refused(local_key.error()));
  read.local_key = std::move(*local_key);
  // The box is read for its nonce and the types of its members; a cipher
  // member that is not a text was built, for this check to refuse.
  auto state = Box::FromJson(take("state"));
  if (!state) return Fail(refused(state.error()));
  read.state = std::move(*state);
  return read;
}

Result<Vault::DiskStore> Vault::Decoded(DiskText&& read, Result<SecretBytes> frame) {
  if (!frame) return Fail(frame.error());
  return DiskStore{std::move(read.env), std::move(read.local_key), std::move(read.state), std::move(*frame)};
}

Result<Vault::DiskStore> Vault::readDiskStore(const std::string& dir) const {
  ASSIGN_OR_RETURN(DiskText read, readDiskText(dir));
  Result<SecretBytes> frame = CipherFrame(read.cipher);
  SecretBytes().swap(read.data);
  return Decoded(std::move(read), std::move(frame));
}

Result<Vault::Opened> Vault::openWithSecrets(DiskStore&& store, const Secrets& secrets) {
  const std::string& vault_id = store.env.vault_id;
  ASSIGN_OR_RETURN(SecretBytes local_raw, Open(store.local_key, secrets.key, LocalKeyContext(vault_id)));
  if (local_raw.size() != kKeySize) return Fail(kInvalidLocalKey);
  ASSIGN_OR_RETURN(LocalKey local_key, LocalKey::FromBytes(std::move(local_raw)));
  State state;
  {
    SecretBytes frame = std::move(store.state_frame);
    RETURN_IF_ERROR(OpenCipherFrame(frame, store.state.nonce, local_key, LocalStateContext(vault_id)));
    // The opened text stays where it was opened: the records are left in
    // it, so the state shares it rather than copying them out.
    auto source = std::make_shared<const SecretBytes>(std::move(frame));
    const std::string_view plain(reinterpret_cast<const char*>(source->data()) + kNonceSize,
                                 source->size() - kFrameOverhead);
    ASSIGN_OR_RETURN(state, State::Load(plain, std::move(source)));
  }
  Opened opened{store.env, secrets, std::move(state), std::move(local_key), store.local_key};
  opened.secrets.root_secret = RootSecret();
  return opened;
}

Result<std::string> Vault::Create(std::string_view pass) {
  MutexLock lock(mu_);
  auto existing = LinkStat(VaultPath());
  if (existing || existing.error().system_errno() != ENOENT) return Fail(kAlreadyExists);
  ASSIGN_OR_RETURN(std::string vault_id, newID());
  ASSIGN_OR_RETURN(NewEnvelope created, createEnvelope(pass, vault_id));
  if (Status status = initialize(created.envelope, created.secrets); !status) {
    this->lock();
    return Fail(status.error());
  }
  return std::move(created.recovery_secret);
}

Status Vault::Unlock(std::string_view pass, bool recovery) {
  MutexLock lock(mu_);
  Status unlocked = unlock(pass, recovery);
  // Room made for a search view of a state that did not open is let go.
  if (!unlocked) search_index_.Clear();
  return unlocked;
}

Status Vault::unlock(std::string_view pass, bool recovery) {
  // The passphrase's key is derived on another core from the envelope at
  // the file's head, while the rest of the file is read and its state's
  // cipher text decoded here.
  std::optional<core::Envelope> early_env;
  std::future<Result<Secrets>> early;
  const FirstPiece head{kEnvelopeRoom, [&](std::span<const uint8_t> piece) {
                          early_env = EnvelopeAtHead(piece);
                          if (!early_env) return;
                          try {
                            early = std::async(std::launch::async, [env = *early_env, pass, recovery] {
                              return UnlockEnvelope(env, pass, recovery);
                            });
                          } catch (const std::system_error&) {
                            // No thread: the key is derived once the file is read.
                          }
                        }};
  ASSIGN_OR_RETURN(DiskText read, readDiskText(dir_, &head));
  Result<SecretBytes> frame = CipherFrame(read.cipher);
  SecretBytes().swap(read.data);
  if (!frame) return Fail(frame.error());
  // While the key is still being derived, this core maps in the memory the
  // first query's search view will be written to.
  if (early.valid()) {
    search_index_.PrepareRoom(frame->size(), [&early] {
      return early.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    });
  }
  // The envelope the whole file gives is the one that counts.
  Result<Secrets> secrets = early.valid() && *early_env == read.env ? early.get()
                                                                     : UnlockEnvelope(read.env, pass, recovery);
  if (!secrets) return Fail(secrets.error());
  ASSIGN_OR_RETURN(DiskStore store, Decoded(std::move(read), std::move(frame)));
  ASSIGN_OR_RETURN(Opened opened, openWithSecrets(std::move(store), *secrets));
  o_ = std::move(opened);
  return {};
}

}  // namespace qb::core
