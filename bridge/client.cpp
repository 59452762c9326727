/*
 * Owns one vault directory for the process: NewClient resolves the directory, takes an exclusive
 * lock file, opens the vault and builds the sync engine and agent layers over it, then starts the
 * background loop. Invoke turns each request line into a JSON response line and runs dispatch
 * under mu_ with a per-request deadline. dispatch gates actions on cloud readiness and may kick
 * the loop. BackgroundPass runs on the loop only when mu_ is free, and Close cancels the lifetime
 * context, stops the loop, locks the vault and releases the lock file.
 */
#include "bridge/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/json/writer.h"
#include "bridge/actions.h"
#include "bridge/messages.h"
#include "core/clips/clips.h"
#include "sync/session.h"

namespace qb::bridge {
namespace {

constexpr std::chrono::seconds kRequestDeadline{60};

std::string Encode(const json::Object& response) {
  auto text = json::Marshal(json::Value(response));
  // If marshalling fails, the reply is the fixed kUnencodable text rather than an empty line.
  return text ? std::move(*text) : std::string(message::kUnencodable);
}

}  // namespace

std::unique_ptr<Client> Client::NewClient(const std::string& directory, const LoopTiming& timing,
                                          const ActionDeadlines& deadlines) {
  std::unique_ptr<Client> client(new Client(timing, deadlines));
  Status started;
  {
    // start is annotated REQUIRES(mu_), so mu_ is taken even though no other thread can reach the
    // client yet.
    MutexLock lock(client->mu_);
    started = client->start(directory);
  }
  if (!started) {
    // The failed client is still returned, without a loop, so loop_ stays null and kick does
    // nothing.
    client->init_err_ = started.error();
    return client;
  }
  // The loop is made only after start succeeds, so a pass never meets a null vault_; the lambda's
  // raw pointer stays valid because the destructor's Close stops the loop first.
  client->loop_ = std::make_unique<BackgroundLoop>(timing, [c = client.get()] { c->BackgroundPass(); });
  client->loop_->Start();
  return client;
}

Status Client::start(const std::string& directory) {
  if (directory.empty()) return Fail(message::kEmptyDirectory);
  RETURN_IF_ERROR(MakeDirectories(directory));
  char resolved[PATH_MAX];
  // realpath resolves links, so the lock file and the vault live under the target; for example
  // dir/link/vault becomes dir/real/vault.
  if (::realpath(directory.c_str(), resolved) == nullptr) return Fail(SystemError(errno, directory));
  const std::string canonical = resolved;

  const std::string lock_path = JoinPath(canonical, ".session.lock");
  // A symlink at the lock path is refused with its own message; O_NOFOLLOW below would also fail
  // on one, but that would be reported as kLockHeld.
  if (auto st = LinkStat(lock_path); st && S_ISLNK(st->st_mode)) return Fail(message::kUnsafeLockPath);
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(message::kLockHeld);
  // LockFile fails when another client already holds the lock; the descriptor is closed so it does
  // not leak.
  if (!LockFile(fd)) {
    ::close(fd);
    return Fail(message::kLockHeld);
  }
  auto vault = core::Vault::OpenVault(canonical);
  if (!vault) {
    // The lock is released when the vault cannot open, so a later client may try again.
    UnlockFile(fd);
    ::close(fd);
    return Fail(vault.error());
  }
  // Members are stored only after every step succeeded; the agent backend gets kick so its calls
  // can wake the background loop.
  lock_fd_ = fd;
  vault_ = std::move(*vault);
  engine_ = std::make_unique<sync::Engine>(*vault_);
  agent_backend_ = std::make_unique<AgentBackend>(*vault_, *engine_, [this] { kick(); });
  agent_service_.emplace(agent::Service::New(*agent_backend_));
  return {};
}

Client::~Client() { Close(); }

std::string Client::Invoke(std::string_view input) {
  json::Object response{{"ok", false}};
  // The size check runs before decoding, so an oversized line is answered without an id.
  if (input.size() > kMaxRequestSize) {
    response.emplace("error", message::kTooLarge);
    return Encode(response);
  }
  try {
    auto request = Request::Decode(input);
    if (!request || request->action().empty()) {
      response.emplace("error", message::kMalformed);
      return Encode(response);
    }
    response.emplace("id", request->id());
    Outcome outcome;
    {
      MutexLock lock(mu_);
      // init_err_ is checked before closed_, so a client that failed to start keeps reporting its
      // start-up error even after Close.
      if (init_err_) {
        outcome = Outcome::Failure(*init_err_);
      } else if (closed_) {
        outcome = Outcome::Failure(Error::Msg(message::kClosed));
      } else {
        // The request context derives from ctx_, so the cancel in Close also reaches it; it is
        // cancelled right after dispatch.
        const Context ctx = ctx_.WithTimeout(kRequestDeadline);
        outcome = dispatch(ctx, *request);
        ctx.Cancel();
      }
    }
    if (outcome.data) response.emplace("data", std::move(*outcome.data));
    if (outcome.error) {
      response.emplace("error", outcome.error->text());
    } else {
      // ok becomes true only when there is no error; data and error may both appear.
      response.insert_or_assign("ok", true);
    }
    if (!outcome.data_text) return Encode(response);
    // "data" sorts before every other member of the response.
    const std::string rest = Encode(response);
    // Pre-encoded data is spliced in: the rest is encoded without data, its opening brace dropped
    // and {"data":TEXT, put in front. For example, a rest of {"id":3,"ok":true} gives
    // {"data":TEXT,"id":3,"ok":true}.
    std::string line = std::move(*outcome.data_text);
    line.reserve(line.size() + rest.size() + 8);
    line.insert(0, "{\"data\":");
    line += ',';
    line.append(rest, 1);
    return line;
  } catch (...) {
    // Any exception gives a generic fault reply without the id.
    return Encode(json::Object{{"ok", false}, {"error", message::kFault}});
  }
}

Outcome Client::dispatch(const Context& ctx, const Request& request) {
  const std::string& name = request.action();
  // The flag starts true and this is its only write, so the gate is always applied.
  if (name == "requireAccount") require_account_ = true;
  const Action* action = FindAction(name);
  // Until the cloud account is ready, only known actions marked before_account run; an unknown
  // name gets kNotReady here before it could get kUnsupported.
  if (require_account_ && (action == nullptr || !action->before_account) && !IsCloudReady()) {
    return Outcome::Failure(Error::Msg(message::kNotReady));
  }
  if (action == nullptr) return Outcome::Failure(Error::Msg(message::kUnsupported));
  Session session{*vault_, *engine_, deadlines_, *agent_backend_, *agent_service_};
  Outcome outcome = action->handler(session, ctx, request);
  // A wake-up is requested only when a waking action succeeded.
  if (action->wakes && !outcome.error) kick();
  return outcome;
}

void Client::kick() {
  if (loop_) loop_->Kick();
}

void Client::BackgroundPass() {
  // try_lock skips the pass while a request, agent call or Close holds mu_; the adopting lock then
  // releases mu_ on return.
  if (!mu_.try_lock()) return;
  MutexLock lock(mu_, kAdoptLock);
  if (closed_ || !vault_->Unlocked()) return;
  const Context ctx = ctx_.WithTimeout(timing_.pass_deadline);
  bool authorized = false;
  // Expired entries are deleted only when the stored config shows an authorised session; the
  // engine pass runs either way.
  const Status read = vault_->Read([&](const core::State& state) { authorized = sync::SessionAuthorized(state.config_map()); });
  // Results are left to the engine's status text; the next pass tries again.
  if (read && authorized) (void)core::DeleteExpired(*vault_);
  (void)engine_->BackgroundPass(ctx);
  ctx.Cancel();
}

bool Client::IsCloudReady() const {
  bool ready = false;
  const Status read = vault_->Read([&](const core::State& state) { ready = sync::CloudReady(state.config_map()); });
  return read && ready;
}

void Client::Close() {
  // Cancelling first lets a running pass end early, and the loop is stopped before mu_ is taken.
  ctx_.Cancel();
  if (loop_) loop_->Stop();
  MutexLock lock(mu_);
  // A repeated Close returns here; the destructor always calls Close.
  if (closed_) return;
  closed_ = true;
  if (vault_) vault_->Lock();
  if (lock_fd_ >= 0) {
    UnlockFile(lock_fd_);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace qb::bridge
