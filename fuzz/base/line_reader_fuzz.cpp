// Feeds arbitrary bytes through a pipe, in writes of a fuzzed size, to the
// line reader the core reads its requests with, under fuzzed buffer sizes;
// the lines it gives and where it stops must be exactly those of a plain
// split of the input: a line ends at a line feed, one carriage return
// before it (or before the end) is dropped, and a line that does not fit
// the buffer together with its line feed ends reading with an error.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/line_reader.h"

namespace {

struct Expected {
  qb::LineReader::Result result;
  std::string line;
};

// The next outcome of reading `rest` with a buffer of at most `max` bytes.
Expected Split(std::string_view& rest, size_t max) {
  using R = qb::LineReader::Result;
  if (rest.empty()) return {R::kEnd, {}};
  const size_t lf = rest.find('\n');
  const size_t length = lf == std::string_view::npos ? rest.size() : lf;
  // A line needs room for itself and its line feed; the last line, which
  // has none, needs room for one more byte to see the end of input.
  if (length + 1 > max) return {R::kError, {}};
  std::string_view line = rest.substr(0, length);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  return {R::kLine, std::string(line)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignored;
  if (size < 3) return 0;
  const size_t initial = 1 + data[0] % 32;
  const size_t max = 1 + data[1] % 96;
  const size_t write_size = 1 + data[2] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 3, size - 3);

  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::thread writer([&] {
    // Stops once the reader has closed its end (a failed write).
    for (size_t at = 0; at < input.size(); at += write_size) {
      const std::string_view piece = input.substr(at, write_size);
      if (!qb::WriteAll(fds[1], piece)) break;
    }
    ::close(fds[1]);
  });

  qb::LineReader reader(fds[0], max, initial);
  std::string_view rest = input;
  std::string line;
  while (true) {
    const Expected want = Split(rest, max);
    const qb::LineReader::Result got = reader.Next(line);
    if (got != want.result) std::abort();
    if (got != qb::LineReader::Result::kLine) break;
    if (line != want.line) std::abort();
  }
  ::close(fds[0]);
  writer.join();
  return 0;
}
