#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"

namespace qb::testing {

// What a finished program left behind.
struct ProgramRun {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Starts `program` with `args` and the given standard descriptors (inherits
// the environment).
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int in_fd, int out_fd,
                   int err_fd);

// Runs `program` to its end with `input` on standard input; its output
// passes through files in `io`.
ProgramRun RunProgram(const std::string& program, const TempDir& io, const std::vector<std::string>& args,
                      const std::string& input);

}  // namespace qb::testing
