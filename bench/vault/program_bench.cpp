// The program as the host sees it: start to first response line, and the
// peak resident memory of a process holding a state of 10,000 clips.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bench_vault_fixture.h"

namespace qb::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The two pipe ends the parent keeps after Start; Stop closes both and then reaps the process.
struct Child {
  pid_t pid;
  int in;   // the child's standard input
  int out;  // the child's standard output
};

// Both pipes are close-on-exec, so only the dup2 copies on descriptors 0 and 1, which do not carry
// that flag, survive execl; the parent closes the child's ends so its own handles are the only
// ones left. If exec fails the child exits with 127, and the parent's next read ends at once with
// an empty answer.
Child Start(const std::string& vault_dir) {
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::execl(QB_CORE_PROGRAM, QB_CORE_PROGRAM, "--vault-dir", vault_dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  return Child{pid, to_child[1], from_child[0]};
}

std::string Ask(const Child& child, const std::string& line) {
  const std::string text = line + "\n";
  if (::write(child.in, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  std::string answer;
  char c;
  while (::read(child.out, &c, 1) == 1 && c != '\n') answer += c;
  return answer;
}

// Closes both pipe ends before waiting, then blocks in waitpid until the child exits, so each
// iteration reaps its own process.
void Stop(const Child& child) {
  ::close(child.in);
  ::close(child.out);
  ::waitpid(child.pid, nullptr, 0);
}

double PeakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // VmHWM is the peak resident set in kB, so dividing by 1024 gives MiB: "VmHWM:   51200 kB"
    // gives 50, because stod skips the spaces and stops at " kB". The result is 0 when no such
    // line is read.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_StartToFirstResponse(benchmark::State& state) {
  char pattern[] = "/tmp/qb-bench-XXXXXX";
  // mkdtemp replaces the six X's with a unique name; the directory is left empty for the program.
  const std::string dir = ::mkdtemp(pattern);
  for (auto _ : state) {
    const auto start = Clock::now();
    Child child = Start(dir);
    benchmark::DoNotOptimize(Ask(child, R"({"action":"status"})"));
    // Manual time covers launch up to the first answer line; Stop falls outside the measured span.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    Stop(child);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StartToFirstResponse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PeakMemoryHolding10kClips(benchmark::State& state) {
  BenchVault bv = MakeVault(10000, RealFileSystem());
  bv.vault->Lock();
  for (auto _ : state) {
    Child child = Start(bv.dir);
    Ask(child, R"({"action":"status"})");
    // VmHWM is a high-water mark, so the three readings never fall: idle, then after the recovery
    // unlock, then after relocking and unlocking with the passphrase.
    state.counters["idle_peak_MiB"] = PeakResidentMiB(child.pid);
    Ask(child, R"({"action":"unlock","recovery":true,"passphrase":")" + bv.recovery + "\"}");
    state.counters["peak_after_recovery_unlock_MiB"] = PeakResidentMiB(child.pid);
    Ask(child, R"({"action":"lock"})");
    Ask(child, std::string(R"({"action":"unlock","passphrase":")") + kPassphrase + "\"}");
    state.counters["peak_after_passphrase_unlock_MiB"] = PeakResidentMiB(child.pid);
    Stop(child);
  }
  std::filesystem::remove_all(bv.dir);
}
BENCHMARK(BM_PeakMemoryHolding10kClips)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace qb::bench
