// The companion program's cost: its start up to the "initialize" answer
// (credential lookup and the preliminary "connect" included), and a
// "get_clip" call through it against the same call sent straight to the
// socket. The core answers on the socket: a client serving a signed-in
// library of 1,000 clips in this process, the companion's credential
// approved. The start is measured with the fake Keychain tool and, when a
// session bus is there (run under
// agent/credential/testing/with_secret_service), with the program as Linux
// users get it, its credential in the Secret Service.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "agent/credential/credential.h"
#include "agent/credential/testing/fake_keychain.h"
#include "agent/forward/socket_client.h"
#include "agent/socket/server.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "base/line_reader.h"
#include "base/testing/program_run.h"
#include "base/testing/temp_dir.h"
#include "bench/vault/bench_vault_fixture.h"
#include "bridge/client.h"

namespace qb::agent {
namespace {

constexpr size_t kClips = 1000;
constexpr char kClientName[] = "bench";

constexpr char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\n";
constexpr char kGetClip[] =
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"get_clip\","
    "\"arguments\":{\"id\":\"clip-500\"}}}\n";

const credential::Store kSecretService{credential::StoreKind::kSecretService, QB_SECRET_TOOL,
                                       std::chrono::seconds(60)};

// A running core on a signed-in library, the fake Keychain's files and the
// companion's credentials (the fake Keychain's and, when it can be had, the
// Secret Service's), approved by the host.
class Setup {
 public:
  Setup() : library_(bench::MakeVault(kClips, RealFileSystem())) {
    credential::testing::UseFakeKeychain(dir_);
    credential_ = std::move(*credential::Credential(kClientName, false));
    // Only in the private session of with_secret_service (which names its
    // bare bus), so that a run on a desktop leaves the user's keyring alone.
    auto in_secret_service = std::getenv("BARE_SESSION_BUS_ADDRESS") != nullptr
                                 ? credential::Credential(kSecretService, kClientName, false)
                                 : Result<WipedString>(Fail("not in a private session"));
    (void)library_.vault->UpdateConfig(bench::CloudSession());
    library_.vault.reset();
    client_ = bridge::Client::NewClient(library_.dir);
    client_->Invoke(std::string(R"({"action":"unlock","passphrase":")") + bench::kPassphrase + "\"}");
    server_ = std::move(socket::LocalServer::Listen(socket_path_, *client_).value());
    Approve(credential());
    has_secret_service_ = in_secret_service.has_value();
    if (has_secret_service_) Approve(in_secret_service->get());
  }
  const std::string& socket_path() const { return socket_path_; }
  const std::string& credential() const { return credential_.get(); }
  bool has_secret_service() const { return has_secret_service_; }

 private:
  ::qb::testing::TempDir dir_;
  std::string socket_path_ = dir_.Join("agent.sock");
  bench::BenchVault library_;
  std::unique_ptr<bridge::Client> client_;
  std::unique_ptr<socket::LocalServer> server_;
  WipedString credential_;
  bool has_secret_service_ = false;

  void Approve(const std::string& credential) {
    const forward::SocketClient http(socket_path_);
    (void)forward::RemoteCall(Context::Background(), http, credential, kClientName, "connect", nullptr);
    const json::Value view = json::Parse(client_->Invoke(R"({"action":"agentConnections"})")).value();
    const std::string id = view.Find("data")->Find("pending")->as_array().at(0).Find("id")->as_string();
    client_->Invoke(R"({"action":"agentApprove","confirm":false,"deviceId":")" + id + "\"}");
  }
};

Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

// A running vantrel whose standard input and output are pipes of ours.
class Companion {
 public:
  explicit Companion(const char* program = QB_VANTREL_PROGRAM) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::qb::testing::SpawnProgram(program, {"mcp", "--client", kClientName, "--socket", Shared().socket_path()},
                                       in[0], out[1], devnull);
    ::close(in[0]);
    ::close(out[1]);
    ::close(devnull);
    to_ = in[1];
    from_ = out[0];
    reader_ = std::make_unique<LineReader>(from_, 1 << 22);
  }
  ~Companion() {
    ::close(to_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(from_);
  }

  // Sends one message and waits for its answer.
  void Exchange(std::string_view message) {
    if (::write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) std::abort();
    std::string answer;
    if (reader_->Next(answer) != LineReader::Result::kLine) std::abort();
    benchmark::DoNotOptimize(answer);
  }

 private:
  pid_t pid_;
  int to_;
  int from_;
  std::unique_ptr<LineReader> reader_;
};

void StartToInitializeAnswer(benchmark::State& state, const char* program) {
  Shared();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Companion companion(program);
    companion.Exchange(kInitialize);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_StartToInitializeAnswer(benchmark::State& state) { StartToInitializeAnswer(state, QB_VANTREL_PROGRAM); }
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_StartToInitializeAnswerSecretService(benchmark::State& state) {
  if (!Shared().has_secret_service()) {
    state.SkipWithError("no Secret Service: run under with_secret_service");
    return;
  }
  StartToInitializeAnswer(state, QB_VANTREL_SECRET_SERVICE_PROGRAM);
}
BENCHMARK(BM_StartToInitializeAnswerSecretService)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The credential lookup alone, part of every start: with the fake Keychain
// tool, and with secret-tool.
void BM_CredentialLookup(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(credential::Credential(kClientName, false));
}
BENCHMARK(BM_CredentialLookup)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_CredentialLookupSecretService(benchmark::State& state) {
  if (!Shared().has_secret_service()) {
    state.SkipWithError("no Secret Service: run under with_secret_service");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(credential::Credential(kSecretService, kClientName, false));
}
BENCHMARK(BM_CredentialLookupSecretService)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_GetClipStraightToSocket(benchmark::State& state) {
  const forward::SocketClient client(Shared().socket_path());
  const json::Value args = json::Object{{"id", "clip-500"}};
  for (auto _ : state) {
    auto result = forward::RemoteCall(Context::Background(), client, Shared().credential(), "bench", "get_clip", args);
    if (!result) std::abort();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GetClipStraightToSocket)->Unit(benchmark::kMicrosecond);

void BM_GetClipThroughVantrel(benchmark::State& state) {
  Companion companion;
  companion.Exchange(kInitialize);
  for (auto _ : state) companion.Exchange(kGetClip);
}
BENCHMARK(BM_GetClipThroughVantrel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qb::agent
