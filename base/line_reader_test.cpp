/*
 * Tests LineReader end to end through a pipe. A writer thread pushes the whole input and closes
 * its end, so the reader sees end of input, while the main thread collects lines until Next
 * returns something other than kLine.
 */
#include "base/line_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qb {
namespace {

// Feeds `input` through a pipe and collects the reader's lines.
std::vector<std::string> ReadAll(const std::string& input, size_t max_buffer, LineReader::Result* last) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Writing from its own thread keeps a large input from blocking on a full pipe before the reader
  // drains it.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  LineReader reader(fds[0], max_buffer);
  std::vector<std::string> lines;
  std::string line;
  LineReader::Result result;
  while ((result = reader.Next(line)) == LineReader::Result::kLine) lines.push_back(line);
  *last = result;
  ::close(fds[0]);
  writer.join();
  return lines;
}

TEST(LineReaderTest, SplitsLinesLikeTheProtocolSays) {
  LineReader::Result last;
  // In "b\r\r\n" only the carriage return next to the line feed goes, and "last\r" at end of
  // input, with no line feed, still loses its trailing carriage return.
  const auto lines = ReadAll("a\r\n\nb\r\r\nlast\r", 1 << 20, &last);
  EXPECT_EQ(last, LineReader::Result::kEnd);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b\r", "last"}));
  EXPECT_TRUE(ReadAll("", 1 << 20, &last).empty());
  // A lone line feed yields one empty line, while empty input yields none.
  EXPECT_EQ(ReadAll("\n", 1 << 20, &last), (std::vector<std::string>{""}));
}

TEST(LineReaderTest, ALineMustFitTheBufferWithItsLineFeed) {
  const size_t max = 200000;
  LineReader::Result last;
  // max - 1 bytes plus the line feed exactly fill the 200000-byte buffer, so the line is still
  // read.
  auto lines = ReadAll(std::string(max - 1, 'x') + "\nnext\n", max, &last);
  EXPECT_EQ(last, LineReader::Result::kEnd);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), max - 1);
  // A line of max bytes needs max + 1 with its line feed, so Next fails after already returning
  // "first".
  lines = ReadAll("first\n" + std::string(max, 'x') + "\n", max, &last);
  EXPECT_EQ(last, LineReader::Result::kError);
  EXPECT_EQ(lines, (std::vector<std::string>{"first"}));
}

}  // namespace
}  // namespace qb
