#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/json/value.h"

namespace qb::testing {

// The core program as a host drives it: a child process whose standard
// input and output are pipes, one request line in, one response line out.
// Thread contract: owned by one test thread.
class CoreProcess {
 public:
  // Starts `program` with --vault-dir `vault_dir`.
  static std::unique_ptr<CoreProcess> Start(const std::string& program, const std::string& vault_dir);
  ~CoreProcess();
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Sends one request and returns its parsed response (null when the
  // process answered nothing readable within a minute and a half).
  json::Value Ask(const json::Value& request);
  // Ends the input and returns the exit status (-1 when it did not exit
  // normally within the time a pass may take, after which it is killed).
  int Finish();

 private:
  CoreProcess(pid_t pid, int in_fd, int out_fd) : pid_(pid), in_fd_(in_fd), out_fd_(out_fd) {}
  // The next line of the output without its line feed; false on timeout or end.
  bool ReadLine(std::string& line);

  pid_t pid_;
  int in_fd_;
  int out_fd_;
  std::string buffered_;  // output read past the last line
};

}  // namespace qb::testing
