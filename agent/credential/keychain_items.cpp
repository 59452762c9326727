// The macOS Keychain through its command-line tool: a generic password per
// client (service kKeychainService, account the client name).
#include <vector>

#include "agent/credential/item_tool.h"
#include "agent/credential/tool_runner.h"

namespace qb::agent::credential {
namespace {

// Status with which the Keychain tool reports a missing item.
constexpr int kItemNotFoundStatus = 44;

std::vector<std::string> ItemArgs(std::string_view command, std::string_view name) {
  return {std::string(command), "-s", kKeychainService, "-a", std::string(name)};
}

class KeychainTool final : public ItemTool {
 public:
  explicit KeychainTool(std::string tool) : tool_(std::move(tool)) {}

  // Prints only the item's password.
  Result<std::optional<WipedString>> Find(const Context& ctx, std::string_view name) const override {
    std::vector<std::string> args = ItemArgs("find-generic-password", name);
    args.emplace_back("-w");
    ASSIGN_OR_RETURN(ToolRun found, RunTool(ctx, tool_, args, {}));
    if (found.exit_status == kItemNotFoundStatus) return std::nullopt;
    if (found.exit_status != 0) return Fail("keychain read refused");
    return std::move(found.output);
  }

  // Through the tool's interactive mode, so that the credential travels on
  // standard input and never in an argument list.
  Status Add(const Context& ctx, std::string_view name, const WipedString& credential) const override {
    // Built in one reserved buffer, so no intermediate copy of the
    // credential is left behind unwiped.
    WipedString script;
    std::string& text = script.get();
    text.reserve(128 + name.size() + credential.get().size());
    text.append("add-generic-password -s ").append(kKeychainService).append(" -a \"").append(name);
    text.append("\" -w ").append(credential.get()).append("\nquit\n");
    ASSIGN_OR_RETURN(const ToolRun saved, RunTool(ctx, tool_, {"-i"}, script.get()));
    if (saved.exit_status != 0) return Fail("keychain item not added");
    return {};
  }

  Status Delete(const Context& ctx, std::string_view name) const override {
    ASSIGN_OR_RETURN(const ToolRun deleted, RunTool(ctx, tool_, ItemArgs("delete-generic-password", name), {}));
    if (deleted.exit_status != 0) return Fail("keychain item not deleted");
    return {};
  }

 private:
  const std::string tool_;
};

}  // namespace

std::unique_ptr<ItemTool> KeychainItems(std::string tool) { return std::make_unique<KeychainTool>(std::move(tool)); }

}  // namespace qb::agent::credential
