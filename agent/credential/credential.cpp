#include "agent/credential/credential.h"

#include <vector>

#include "agent/credential/codes.h"
#include "agent/credential/tool_runner.h"
#include "agent/limits.h"
#include "agent/random_id.h"
#include "base/context.h"
#include "base/encoding.h"

namespace qb::agent::credential {
namespace {

// A credential is a first randomID followed by this much of a second one.
constexpr size_t kSecondIdPrefix = 16;

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == ' ';
}

std::vector<std::string> ItemArgs(std::string_view command, std::string_view name) {
  return {std::string(command), "-s", kKeychainService, "-a", std::string(name)};
}

// Finds the item and prints only its password.
std::vector<std::string> FindArgs(std::string_view name) {
  std::vector<std::string> args = ItemArgs("find-generic-password", name);
  args.emplace_back("-w");
  return args;
}

// The tool's output without surrounding white space; the output is wiped.
WipedString Trimmed(ToolRun& run) {
  const std::string& out = run.output.get();
  const size_t begin = out.find_first_not_of(" \t\r\n\v\f");
  const size_t end = out.find_last_not_of(" \t\r\n\v\f");
  if (begin == std::string::npos) return WipedString();
  return WipedString(out.substr(begin, end - begin + 1));
}

bool IsCredential(const WipedString& text) { return IsLowerHex(text.get(), kCredentialLength); }

Result<WipedString> NewCredential() {
  ASSIGN_OR_RETURN(std::string first, randomID());
  ASSIGN_OR_RETURN(std::string second, randomID());
  WipedString credential;
  credential.get().reserve(kCredentialLength);
  credential.get().append(first).append(second, 0, kSecondIdPrefix);
  Wipe(first);
  Wipe(second);
  return credential;
}

// Stores `credential` through the tool's interactive mode, so that it
// travels on standard input and never in an argument list, then reads it
// back.
Status Save(const Context& ctx, const Keychain& keychain, std::string_view name,
            const WipedString& credential) {
  // Built in one reserved buffer, so no intermediate copy of the
  // credential is left behind unwiped.
  WipedString script;
  std::string& text = script.get();
  text.reserve(128 + name.size() + credential.get().size());
  text.append("add-generic-password -s ").append(kKeychainService).append(" -a \"").append(name);
  text.append("\" -w ").append(credential.get()).append("\nquit\n");
  auto saved = RunTool(ctx, keychain.tool, {"-i"}, script.get());
  if (!saved || saved->exit_status != 0) return Fail(codes::kSaveFailed);
  auto found = RunTool(ctx, keychain.tool, FindArgs(name), {});
  if (!found || found->exit_status != 0) return Fail(codes::kSaveFailed);
  if (Trimmed(*found).get() != credential.get()) return Fail(codes::kSaveFailed);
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

Result<WipedString> Credential(const Keychain& keychain, std::string_view name, bool reset) {
  if (!ValidClientName(name)) return Fail(codes::kInvalidClientName);
  const Context ctx = Context::Background().WithTimeout(keychain.deadline);
  if (reset) {
    auto deleted = RunTool(ctx, keychain.tool, ItemArgs("delete-generic-password", name), {});
    if (!deleted || deleted->exit_status != 0) return Fail(codes::kResetFailed);
    return WipedString();
  }
  auto found = RunTool(ctx, keychain.tool, FindArgs(name), {});
  if (found && found->exit_status == 0) {
    WipedString stored = Trimmed(*found);
    if (!IsCredential(stored)) return Fail(codes::kInvalidStoredCredential);
    return stored;
  }
  if (!found || found->exit_status != kItemNotFoundStatus) return Fail(codes::kAccessDenied);
  ASSIGN_OR_RETURN(WipedString credential, NewCredential());
  RETURN_IF_ERROR(Save(ctx, keychain, name, credential));
  return credential;
}

}  // namespace qb::agent::credential
