#include "core/vault/vault.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <system_error>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "base/json/writer.h"
#include "base/secret.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"

namespace qb::core {
namespace {

constexpr char kLocked[] = "vault is locked";
constexpr char kInvalidVaultFile[] = "invalid vault file";
constexpr char kStateTooLarge[] = "vault state exceeds 32 MiB";
constexpr char kInvalidAccountIndex[] = "账户缓存索引无效";
constexpr char kTempPrefix[] = ".vault-";
constexpr char kTempSuffix[] = ".tmp";

// Wipes the state's frame on every way out of a save (an exception
// included) unless it was sealed: then it holds no plaintext any more.
struct UnsealedFrame {
  explicit UnsealedFrame(std::string& buffer) : frame(buffer) {}
  UnsealedFrame(const UnsealedFrame&) = delete;
  UnsealedFrame& operator=(const UnsealedFrame&) = delete;
  ~UnsealedFrame() {
    if (!sealed) ClearKeepingCapacity(frame);
  }
  std::string& frame;
  bool sealed = false;
};

}  // namespace

std::unique_ptr<Vault> Vault::NewVault(const std::string& dir, FileSystem& fs) {
  return std::unique_ptr<Vault>(new Vault(CleanPath(dir), fs));
}

Result<std::unique_ptr<Vault>> Vault::OpenVault(const std::string& root, FileSystem& fs) {
  std::string clean = CleanPath(root);
  auto index = ReadRegular(JoinPath(clean, kActiveAccountFileName), 128);
  if (!index) {
    if (index.error().system_errno() == ENOENT) return NewVault(clean, fs);
    return Fail(index.error());
  }
  if (!IsLowerHex(*index, 64)) return Fail(kInvalidAccountIndex);
  std::string dir = JoinPath(JoinPath(clean, kAccountsDirName), *index);
  RETURN_IF_ERROR(SafePath(dir));
  return std::unique_ptr<Vault>(new Vault(std::move(clean), std::move(dir), fs));
}

Vault::~Vault() {
  MutexLock lock(preparing_mu_);
  if (preparing_.joinable()) preparing_.join();
}

void Vault::PrepareSearch() {
  MutexLock lock(preparing_mu_);
  if (preparing_.joinable()) preparing_.join();
  try {
    preparing_ = std::thread([this] {
      MutexLock held(mu_);
      if (!require()) return;
      try {
        search_index_.Sync(o_.state);
      } catch (...) {
        // The view marks itself for making by the next query.
      }
    });
  } catch (const std::system_error&) {
    // No thread: the first query makes the view.
  }
}

std::string Vault::dir() const {
  MutexLock lock(mu_);
  return dir_;
}

std::string Vault::VaultPath() const { return JoinPath(dir_, kVaultFileName); }

bool Vault::Exists() const {
  MutexLock lock(mu_);
  return EntryExists(VaultPath());
}

bool Vault::Unlocked() const {
  MutexLock lock(mu_);
  return !o_.local_key.empty();
}

Status Vault::require() const {
  if (o_.local_key.empty()) return Fail(kLocked);
  return {};
}

void Vault::lock() {
  o_.local_key = LocalKey();
  o_.secrets = Secrets();
  o_.state = State();
  o_.local_wrap = Box();
  search_index_.Clear();
}

void Vault::Lock() {
  MutexLock lock(mu_);
  this->lock();
}

Result<State> Vault::Snapshot() const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  return o_.state;
}

Status Vault::Read(const std::function<void(const State&)>& fn) const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  fn(o_.state);
  return {};
}

Result<core::Envelope> Vault::Envelope() const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  return o_.env;
}

Result<Secrets> Vault::Credentials() const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  Secrets out = o_.secrets;
  out.root_secret = RootSecret();
  return out;
}

Result<std::vector<Packet>> Vault::Pending() const {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  return o_.state.outbox();
}

VaultScope Vault::scope() const {
  return VaultScope{PacketKeys{o_.secrets.key, o_.env.vault_id, o_.secrets.epoch}, dir_, fs_, o_.env.root_public};
}

Status Vault::mutate(const std::function<Status(State&)>& fn) {
  return mutate([&fn](State& state, const VaultScope&) { return fn(state); });
}

Status Vault::mutate(const std::function<Status(State&, const VaultScope&)>& fn) {
  MutexLock lock(mu_);
  RETURN_IF_ERROR(require());
  // The state notes what the change replaces, so that a failure undoes
  // exactly the change without a copy of the state.
  o_.state.BeginChange();
  Status status;
  try {
    status = fn(o_.state, scope());
    if (status) status = save();
  } catch (...) {
    // Callers answer an exception as a failed request; the library must
    // then be as it was.
    o_.state.RollBackChange();
    throw;
  }
  if (!status) {
    o_.state.RollBackChange();
    return status;
  }
  o_.state.EndChange();
  // The change is saved. The search view is a cache: one that runs out of
  // memory while following marks itself for rebuilding by the next query,
  // and the change must not be reported as failed for it.
  try {
    search_index_.Follow(o_.state);
  } catch (const std::bad_alloc&) {
  }
  o_.state.ClearClipChanges();
  return status;
}

Result<json::Value> Vault::MutateAdding(const std::function<Result<std::string>(State&, const VaultScope&)>& fn) {
  json::Value added;
  RETURN_IF_ERROR(mutate([&](State& state, const VaultScope& vault_scope) -> Status {
    ASSIGN_OR_RETURN(const std::string id, fn(state, vault_scope));
    ASSIGN_OR_RETURN(added, state.clips().find(id)->second.Record());
    return {};
  }));
  return added;
}

Status Vault::UpdateConfig(const json::Object& values) {
  return mutate([&values](State& state) -> Status {
    // Stored as a re-read copy holds them (keys and texts with invalid
    // UTF-8 replaced, numbers as text), so memory matches the saved file.
    ASSIGN_OR_RETURN(json::Value stored, clone(json::Value(values)));
    for (auto& [key, value] : stored.as_object()) state.SetConfig(key, std::move(value));
    return {};
  });
}

Status Vault::save() {
  RETURN_IF_ERROR(SecureDir(dir_));
  const std::string path = VaultPath();
  RETURN_IF_ERROR(SafePath(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(kInvalidVaultFile);

  // The state is encoded behind room for the nonce, sealed in place and
  // base64-encoded straight into the file text: the plaintext exists once,
  // and only until it is sealed.
  std::string& frame = save_frame_;
  UnsealedFrame guard(frame);
  // Room for a state as large as the last one and some growth, made while
  // the buffer holds no plaintext: growing it later would leave a copy of
  // the plaintext behind in the memory given back.
  const size_t last = frame.size();
  frame.assign(kNonceSize, '\0');
  frame.reserve(last + last / 8 + 4096);
  RETURN_IF_ERROR(o_.state.AppendJson(frame));
  const size_t plain_size = frame.size() - kNonceSize;
  if (plain_size > kMaxStateSize) return Fail(kStateTooLarge);
  frame.resize(frame.size() + kTagSize);
  const std::span<uint8_t> bytes(reinterpret_cast<uint8_t*>(frame.data()), frame.size());
  RETURN_IF_ERROR(SealFrame(bytes, plain_size, o_.local_key, LocalStateContext(o_.env.vault_id)));
  guard.sealed = true;

  // The file text goes to the temporary file a bounded piece at a time
  // through one reused buffer, so it never exists whole beside the sealed
  // state. The writer runs within this call, still under mu_.
  return WriteFileAtomicInPieces(
      fs_, dir_, kVaultFileName,
      [&](const ContentSink& sink) REQUIRES(mu_) -> Status {
        std::string& text = save_text_;
        text.clear();
        json::RecordWriter w(text);
        RETURN_IF_ERROR(w.Field("envelope", o_.env.ToJson()));
        RETURN_IF_ERROR(w.Field("localKey", o_.local_wrap.ToJson()));
        w.Key("state");
        RETURN_IF_ERROR(EmitBoxJson(bytes.first(kNonceSize), bytes.subspan(kNonceSize), text, sink));
        w.Close();
        return sink(text);
      },
      kTempPrefix, kTempSuffix);
}

Status Vault::initialize(const core::Envelope& env, const Secrets& sec) {
  ASSIGN_OR_RETURN(SigningPair<DeviceSigningKey> device, signingPair<DeviceSigningKey>());
  ASSIGN_OR_RETURN(std::string device_id, newID());
  ASSIGN_OR_RETURN(LocalKey local_key, LocalKey::Random());
  ASSIGN_OR_RETURN(Box wrap, SealKey(local_key, sec.key, LocalKeyContext(env.vault_id)));
  o_.env = env;
  o_.secrets = sec;
  o_.secrets.root_secret = RootSecret();
  o_.local_key = std::move(local_key);
  o_.local_wrap = std::move(wrap);
  o_.state = NewState(std::move(device_id), std::move(device.public_key), std::move(device.secret_key));
  return save();
}

}  // namespace qb::core
