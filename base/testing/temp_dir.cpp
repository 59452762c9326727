/*
 * Makes a uniquely named directory under /tmp on construction, and on destruction removes it and
 * everything inside, ignoring errors.
 */
#include "base/testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace qb::testing {

TempDir::TempDir() {
  char pattern[] = "/tmp/qb-test-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qb::testing
