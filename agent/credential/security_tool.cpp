// The Keychain tool's path is a build setting: programs link the variant
// with the system's tool, tests one built against their fake tool.
#include "agent/credential/credential.h"

#ifndef QB_SECURITY_TOOL
#error "QB_SECURITY_TOOL names the Keychain tool"
#endif

namespace qb::agent::credential {

Keychain DefaultKeychain() { return Keychain{QB_SECURITY_TOOL, std::chrono::seconds(60)}; }

}  // namespace qb::agent::credential
