/*
 * Finds or creates a client's agent credential through the ItemTool for the store's kind.
 * Credential first checks the name. It then runs every tool call under one context bounded by the
 * store's deadline. A reset only deletes the item. Otherwise, a Find error means access denied,
 * and an item that is found is trimmed and must be kCredentialLength lowercase hex. If no item
 * exists, a new credential is built from two randomIDs, added, and read back before it is
 * returned.
 */
#include "agent/credential/credential.h"

#include "agent/credential/codes.h"
#include "agent/credential/item_tool.h"
#include "agent/limits.h"
#include "agent/random_id.h"
#include "base/context.h"
#include "base/encoding.h"

namespace qb::agent::credential {
namespace {

// A credential is a first randomID followed by this much of a second one.
constexpr size_t kSecondIdPrefix = 16;

// ASCII only: each byte of a multibyte UTF-8 character falls outside every range, so such names
// fail.
bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ' ';
}

// A tool's output without surrounding white space.
WipedString Trimmed(const WipedString& output) {
  const std::string& out = output.get();
  const size_t begin = out.find_first_not_of(" \t\r\n\v\f");
  const size_t end = out.find_last_not_of(" \t\r\n\v\f");
  // Output that is empty or all white space gives an empty string.
  if (begin == std::string::npos) return WipedString();
  // For "  ab\n", begin is 2 and end is 3, giving a length of 3-2+1=2, so "ab".
  return WipedString(out.substr(begin, end - begin + 1));
}

bool IsCredential(const WipedString& text) { return IsLowerHex(text.get(), kCredentialLength); }

Result<WipedString> NewCredential() {
  ASSIGN_OR_RETURN(std::string first, randomID());
  ASSIGN_OR_RETURN(std::string second, randomID());
  WipedString credential;
  credential.get().reserve(kCredentialLength);
  credential.get().append(first).append(second, 0, kSecondIdPrefix);
  // The two ids held plain copies of the secret, so they are wiped once the credential holds its
  // copy.
  Wipe(first);
  Wipe(second);
  return credential;
}

std::unique_ptr<ItemTool> ItemsOf(const Store& store) {
  switch (store.kind) {
    case StoreKind::kKeychain:
      return KeychainItems(store.tool);
    case StoreKind::kSecretService:
      return SecretServiceItems(store.tool);
  }
  return nullptr;
}

// Stores `credential`, then reads it back.
Status Save(const Context& ctx, const ItemTool& items, std::string_view name, const WipedString& credential) {
  if (!items.Add(ctx, name, credential)) return Fail(codes::kSaveFailed);
  auto found = items.Find(ctx, name);
  // A read error, a missing item and a different value all count as a failed save. The read-back
  // catches a store that accepts an add but does not keep it.
  if (!found || !*found || Trimmed(**found).get() != credential.get()) return Fail(codes::kSaveFailed);
  return {};
}

}  // namespace

bool ValidClientName(std::string_view name) {
  if (name.empty() || name.size() > kMaxClientNameBytes) return false;
  for (char c : name) {
    if (!IsNameByte(c)) return false;
  }
  return true;
}

Result<WipedString> Credential(const Store& store, std::string_view name, bool reset) {
  if (!ValidClientName(name)) return Fail(codes::kInvalidClientName);
  const Context ctx = Context::Background().WithTimeout(store.deadline);
  const std::unique_ptr<ItemTool> items = ItemsOf(store);
  if (reset) {
    if (!items->Delete(ctx, name)) return Fail(codes::kResetFailed);
    return WipedString();
  }
  auto found = items->Find(ctx, name);
  // When the store cannot say whether an item exists, nothing is created, so an unreadable
  // existing item is never overwritten.
  if (!found) return Fail(codes::kAccessDenied);
  if (*found) {
    WipedString stored = Trimmed(**found);
    // A malformed stored value is refused and left in place rather than replaced.
    if (!IsCredential(stored)) return Fail(codes::kInvalidStoredCredential);
    return stored;
  }
  ASSIGN_OR_RETURN(WipedString credential, NewCredential());
  RETURN_IF_ERROR(Save(ctx, *items, name, credential));
  return credential;
}

}  // namespace qb::agent::credential
