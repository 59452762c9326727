/*
 * Starts a program as a child process with chosen standard descriptors, or runs one to its end
 * through files. Its input is first written to a file that the child reads, and its output and
 * errors go to files that are read back after it exits.
 */
#include "base/testing/program_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace qb::testing {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int in_fd, int out_fd,
                   int err_fd) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // execv takes non-const char pointers, so the child copies the program path and arguments into
    // strings it owns; argv starts with the path and ends with a null.
    std::vector<std::string> copy = args;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

ProgramRun RunProgram(const std::string& program, const TempDir& io, const std::vector<std::string>& args,
                      const std::string& input) {
  std::ofstream(io.Join("in"), std::ios::binary) << input;
  const int in = ::open(io.Join("in").c_str(), O_RDONLY);
  const int out = ::open(io.Join("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err = ::open(io.Join("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t pid = SpawnProgram(program, args, in, out, err);
  ::close(in);
  ::close(out);
  ::close(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The files are read only after waitpid returns, so they hold everything the child wrote; a
  // child stopped by a signal reports -1.
  return ProgramRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(io.Join("out")), Slurp(io.Join("err"))};
}

}  // namespace qb::testing
