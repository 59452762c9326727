// The store and its tool's path are build settings: programs link the
// variant with the platform's store, tests may link one built against the
// fake Keychain tool.
#include "agent/credential/credential.h"

namespace qb::agent::credential {

#if defined(QB_SECRET_TOOL)
Store DefaultStore() { return Store{StoreKind::kSecretService, QB_SECRET_TOOL, std::chrono::seconds(60)}; }
#elif defined(QB_SECURITY_TOOL)
Store DefaultStore() { return Store{StoreKind::kKeychain, QB_SECURITY_TOOL, std::chrono::seconds(60)}; }
#else
#error "QB_SECRET_TOOL or QB_SECURITY_TOOL names the credential store's tool"
#endif

}  // namespace qb::agent::credential
