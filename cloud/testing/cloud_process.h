#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qb::cloud::testing {

// A temporary directory removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The service program run as a child process on a free loopback port.
// Thread contract: owned by one test thread.
class CloudProcess {
 public:
  // Starts the program with --listen 127.0.0.1:0 --data-dir DIR --dev and
  // `extra`, and waits for its "listening on" line. Fails the test when it
  // does not come.
  // A `descriptor_limit` above 0 lowers the program's limit of open files.
  static std::unique_ptr<CloudProcess> Start(const std::string& data_dir, const std::vector<std::string>& extra = {},
                                             uint64_t descriptor_limit = 0);
  ~CloudProcess();

  const std::string& url() const { return url_; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit status (or -1 when it did not exit normally).
  int Terminate();
  // SIGKILL, as a crash would end it.
  void Kill();

 private:
  CloudProcess(pid_t pid, std::string url) : pid_(pid), url_(std::move(url)) {}
  int Wait();

  pid_t pid_;
  std::string url_;
};

// Runs the program with arguments to its end; the exit status.
int RunCloudProgram(const std::vector<std::string>& args, std::string* err = nullptr);

}  // namespace qb::cloud::testing
