// The companion program's cost: its start up to the "initialize" answer
// (credential lookup and the preliminary "connect" included), and a
// "get_clip" call through it against the same call sent straight to the
// socket. A stand-in server answers on the socket as the core would.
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
#include "agent/forward/testing/answer_server.h"
#include "base/line_reader.h"
#include "base/testing/program_run.h"
#include "base/testing/temp_dir.h"

namespace qb::agent {
namespace {

using forward::testing::AnswerServer;

constexpr char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-11-25\"}}\n";
constexpr char kGetClip[] =
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"get_clip\","
    "\"arguments\":{\"id\":\"0123456789abcdef0123456789abcdef\"}}}\n";

// A get_clip answer of typical size: a record with a kilobyte of text.
std::string ClipAnswer() {
  return "{\"result\":{\"created\":1700000000000,\"favourite\":false,\"id\":\"0123456789abcdef0123456789abcdef\","
         "\"revision\":\"" + std::string(64, 'a') + "\",\"text\":\"" + std::string(1024, 'x') +
         "\",\"type\":\"text\",\"version\":3}}\n";
}

// A socket stand-in, the fake Keychain's files and one stored credential.
class Setup {
 public:
  Setup() : server_(socket_path_) {
    credential::testing::UseFakeKeychain(dir_);
    server_.SetAnswer({200, ClipAnswer(), "application/json", false});
    credential_ = std::move(*credential::Credential("bench", false));
  }
  const std::string& socket_path() const { return socket_path_; }
  const std::string& credential() const { return credential_.get(); }

 private:
  ::qb::testing::TempDir dir_;
  std::string socket_path_ = dir_.Join("agent.sock");
  AnswerServer server_;
  WipedString credential_;
};

Setup& Shared() {
  static Setup* setup = new Setup();
  return *setup;
}

// A running vantrel whose standard input and output are pipes of ours.
class Companion {
 public:
  Companion() {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    ::fcntl(in[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::qb::testing::SpawnProgram(QB_VANTREL_PROGRAM, {"mcp", "--client", "bench", "--socket", Shared().socket_path()},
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

void BM_StartToInitializeAnswer(benchmark::State& state) {
  Shared();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Companion companion;
    companion.Exchange(kInitialize);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

// The Keychain lookup alone, part of every start (with the fake tool here).
void BM_CredentialLookup(benchmark::State& state) {
  Shared();
  for (auto _ : state) benchmark::DoNotOptimize(credential::Credential("bench", false));
}
BENCHMARK(BM_CredentialLookup)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_GetClipStraightToSocket(benchmark::State& state) {
  const forward::SocketClient client(Shared().socket_path());
  const json::Value args = json::Object{{"id", "0123456789abcdef0123456789abcdef"}};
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
