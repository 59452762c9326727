#include "base/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace qb {
namespace {

const std::string kKey = "c2VjcmV0IGtleSBieXRlcyB0aGF0IG11c3Qgbm90IHN0YXk=";

// The bytes of a buffer still owned by a string, all zero.
bool Zeroed(const char* buffer, size_t n) {
  return std::all_of(buffer, buffer + n, [](char c) { return c == '\0'; });
}

// A string keeps its heap buffer when a short (or empty) value is assigned
// over it; that kept buffer is where a dropped key would linger.
TEST(SecretStringTest, AssigningOverAKeyWipesTheBufferItKeeps) {
  SecretString moved_over(kKey);
  const char* buffer = moved_over.data();
  moved_over = SecretString();
  ASSERT_EQ(moved_over.data(), buffer);
  EXPECT_TRUE(Zeroed(buffer, kKey.size()));

  SecretString copied_over(kKey);
  buffer = copied_over.data();
  const SecretString empty;
  copied_over = empty;
  ASSERT_EQ(copied_over.data(), buffer);
  EXPECT_TRUE(Zeroed(buffer, kKey.size()));

  SecretString replaced(kKey);
  buffer = replaced.data();
  replaced = std::string("x");
  ASSERT_EQ(replaced.data(), buffer);
  EXPECT_TRUE(Zeroed(buffer + 1, kKey.size() - 1));
}

TEST(SecretStringTest, MovingOutLeavesNoCopyOfAShortSecret) {
  SecretString source("short");  // held inside the object itself
  const char* buffer = source.data();
  SecretString target(std::move(source));
  EXPECT_EQ(target, "short");
  EXPECT_TRUE(Zeroed(buffer, 5));
}

// Buffers cross the size where they stop coming from the heap and are
// mapped on their own; the contents survive each move between the two.
TEST(SecretBytesTest, GrowingAndShrinkingAcrossTheMappedSizeKeepsTheContents) {
  SecretBytes bytes;
  for (size_t i = 0; i < 3 * kMappedBufferSize; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  bytes.resize(kMappedBufferSize / 2);
  bytes.shrink_to_fit();
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i * 7)) << i;
  SecretBytes copy(bytes.begin(), bytes.end());
  copy.insert(copy.end(), 2 * kMappedBufferSize, 1);
  EXPECT_EQ(copy[kMappedBufferSize / 2 - 1], bytes.back());
  EXPECT_EQ(copy.back(), 1);
}

}  // namespace
}  // namespace qb
