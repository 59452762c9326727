#pragma once

#include <stdlib.h>

#include "base/testing/temp_dir.h"

namespace qb::agent::credential::testing {

// Points the fake Keychain tool (testdata/fake_security), which test builds
// run instead of the system's, at files in `dir`: "store.json" holds its
// items, "args.log" every argument list it was given. Clears any failure
// mode a previous test chose.
inline void UseFakeKeychain(const ::qb::testing::TempDir& dir) {
  ::setenv("FAKE_SECURITY_STORE", dir.Join("store.json").c_str(), 1);
  ::setenv("FAKE_SECURITY_ARGS", dir.Join("args.log").c_str(), 1);
  ::unsetenv("FAKE_SECURITY_MODE");
}

}  // namespace qb::agent::credential::testing
