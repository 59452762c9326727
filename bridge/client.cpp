#include "bridge/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/files.h"
#include "base/json/writer.h"
#include "bridge/status.h"
#include "sync/session.h"

namespace qb::bridge {
namespace {

constexpr char kEmptyDirectory[] = "资料库目录不能为空";
constexpr char kUnsafeLockPath[] = "资料库锁路径不安全";
constexpr char kLockHeld[] = "此资料库正在由另一个客户端使用，请先退出旧进程";
constexpr char kTooLarge[] = "请求过大";
constexpr char kMalformed[] = "请求格式不正确";
constexpr char kClosed[] = "客户端已关闭";
constexpr char kUnsupported[] = "不支持的客户端操作";
constexpr char kUnencodable[] = R"({"ok":false,"error":"无法编码响应"})";
constexpr char kFault[] = "请求无法处理，资料库仍保留";
constexpr char kNotReady[] = "请先登录并完成云端同步";
constexpr char kCreateThroughAccount[] = "请登录账户，由云端创建资料库";

// Actions that work before the cloud account is ready.
bool PassesWithoutAccount(std::string_view action) {
  static constexpr std::string_view kPassList[] = {
      "lock",           "sync",           "status",          "unlock",          "connect",
      "disconnect",     "autoConnect",    "requestCode",     "renewPairing",    "cancelPairing",
      "importRecovery", "inspectPairing", "completePairing", "passwordConnect", "unlockCloudVault",
      "validateRecovery", "exportPendingSession", "forgetPendingSession", "restorePendingSession",
  };
  for (std::string_view name : kPassList) {
    if (name == action) return true;
  }
  return false;
}
constexpr std::chrono::seconds kRequestDeadline{60};

// Creates the directory and missing parents with mode 0700 (existing ones
// keep their mode).
Status MakeDirectories(const std::string& dir) {
  std::string path;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || (dir[i] == '/' && i > 0)) {
      path = dir.substr(0, i);
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return Fail(SystemError(errno, "mkdir " + path));
    }
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(SystemError(errno, "stat " + dir));
  if (!S_ISDIR(st.st_mode)) return Fail(SystemError(ENOTDIR, "mkdir " + dir));
  return {};
}

std::string Encode(const json::Object& response) {
  auto text = json::Marshal(json::Value(response));
  return text ? std::move(*text) : std::string(kUnencodable);
}

}  // namespace

std::unique_ptr<Client> Client::NewClient(const std::string& directory) {
  std::unique_ptr<Client> client(new Client());
  if (Status started = client->start(directory); !started) client->init_err_ = started.error();
  return client;
}

Status Client::start(const std::string& directory) {
  if (directory.empty()) return Fail(kEmptyDirectory);
  RETURN_IF_ERROR(MakeDirectories(directory));
  char resolved[PATH_MAX];
  if (::realpath(directory.c_str(), resolved) == nullptr) return Fail(SystemError(errno, directory));
  const std::string canonical = resolved;

  const std::string lock_path = JoinPath(canonical, ".session.lock");
  if (auto st = LinkStat(lock_path); st && S_ISLNK(st->st_mode)) return Fail(kUnsafeLockPath);
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Fail(kLockHeld);
  if (!LockFile(fd)) {
    ::close(fd);
    return Fail(kLockHeld);
  }
  auto vault = core::Vault::OpenVault(canonical);
  if (!vault) {
    UnlockFile(fd);
    ::close(fd);
    return Fail(vault.error());
  }
  lock_fd_ = fd;
  vault_ = std::move(*vault);
  engine_ = std::make_unique<sync::Engine>(*vault_);
  return {};
}

Client::~Client() { Close(); }

std::string Client::Invoke(std::string_view input) {
  json::Object response{{"ok", false}};
  if (input.size() > kMaxRequestSize) {
    response.emplace("error", kTooLarge);
    return Encode(response);
  }
  try {
    auto request = DecodeRequest(input);
    if (!request || request->action.empty()) {
      response.emplace("error", kMalformed);
      return Encode(response);
    }
    response.emplace("id", request->id);
    Outcome outcome;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (init_err_) {
        outcome = Outcome::Failure(*init_err_);
      } else if (closed_) {
        outcome = Outcome::Failure(Error::Msg(kClosed));
      } else {
        const Context ctx = ctx_.WithTimeout(kRequestDeadline);
        outcome = dispatch(ctx, *request);
        ctx.Cancel();
      }
    }
    if (outcome.data) response.emplace("data", std::move(*outcome.data));
    if (outcome.error) {
      response.emplace("error", outcome.error->text());
    } else {
      response.insert_or_assign("ok", true);
    }
    return Encode(response);
  } catch (...) {
    return Encode(json::Object{{"ok", false}, {"error", kFault}});
  }
}

Outcome Client::dispatch(const Context& ctx, const Request& request) {
  const std::string& action = request.action;
  if (action.size() >= 5 && action.starts_with("agent")) return agentControl(ctx, request);
  if (require_account_ && !PassesWithoutAccount(action)) {
    auto snapshot = vault_->Snapshot();
    if (!snapshot || !sync::CloudReady(snapshot->config_map())) return Outcome::Failure(Error::Msg(kNotReady));
  }
  return handle(ctx, request);
}

json::Value Client::statusReport() const { return status(*vault_, *engine_); }

Outcome Client::handle(const Context&, const Request& request) {
  const std::string& action = request.action;
  if (action == "status") return Outcome::Data(statusReport());
  if (action == "lock") {
    vault_->Lock();
    return Outcome::Data(statusReport());
  }
  if (action == "unlock") {
    if (Status unlocked = vault_->Unlock(request.passphrase, request.recovery); !unlocked) {
      return Outcome::Failure(unlocked.error());
    }
    return Outcome::Data(statusReport());
  }
  if (action == "create" || action == "createAuto") return Outcome::Failure(Error::Msg(kCreateThroughAccount));
  return Outcome::Failure(Error::Msg(kUnsupported));
}

void Client::Close() {
  ctx_.Cancel();
  std::lock_guard<std::mutex> lock(mu_);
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
