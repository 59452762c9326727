// The freedesktop Secret Service through `secret-tool`: one item per client
// with the attributes "service" (kKeychainService) and "account" (the
// client name).
#include <vector>

#include "agent/credential/item_tool.h"
#include "agent/credential/session_places.h"
#include "agent/credential/tool_runner.h"

namespace qb::agent::credential {
namespace {

std::vector<std::string> ItemArgs(std::string_view command, std::string_view name) {
  return {std::string(command), "service", kKeychainService, "account", std::string(name)};
}

// The tool's only environment: the session bus it must talk to, when one
// is known (else it fails to reach the service).
std::vector<std::string> ToolEnvironment() {
  std::vector<std::string> env;
  if (auto bus = SessionBusAddress()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + *bus);
  return env;
}

bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

class SecretTool final : public ItemTool {
 public:
  explicit SecretTool(std::string tool) : tool_(std::move(tool)), env_(ToolEnvironment()) {}

  // "lookup" fails alike for a missing item, a locked one and an unreachable
  // service; "search" then tells them apart: it lists a locked item (without
  // its secret) and lists nothing when there is none.
  Result<std::optional<WipedString>> Find(const Context& ctx, std::string_view name) const override {
    ASSIGN_OR_RETURN(ToolRun found, RunTool(ctx, tool_, ItemArgs("lookup", name), {}, env_));
    if (found.exit_status == 0) return std::move(found.output);
    ASSIGN_OR_RETURN(const ToolRun listed, RunTool(ctx, tool_, ItemArgs("search", name), {}, env_));
    if (listed.exit_status != 0) return Fail("secret service unreachable");
    if (!IsBlank(listed.output.get())) return Fail("secret service item locked");
    return std::nullopt;
  }

  // The tool reads the secret from standard input when that is no terminal.
  Status Add(const Context& ctx, std::string_view name, const WipedString& credential) const override {
    std::vector<std::string> args = ItemArgs("store", name);
    args.insert(args.begin() + 1, "--label=Vantrel agent credential: " + std::string(name));
    ASSIGN_OR_RETURN(const ToolRun stored, RunTool(ctx, tool_, args, credential.get(), env_));
    if (stored.exit_status != 0) return Fail("secret service item not stored");
    return {};
  }

  // "clear" fails also when no item matched.
  Status Delete(const Context& ctx, std::string_view name) const override {
    ASSIGN_OR_RETURN(const ToolRun cleared, RunTool(ctx, tool_, ItemArgs("clear", name), {}, env_));
    if (cleared.exit_status != 0) return Fail("secret service item not cleared");
    return {};
  }

 private:
  const std::string tool_;
  const std::vector<std::string> env_;
};

}  // namespace

std::unique_ptr<ItemTool> SecretServiceItems(std::string tool) {
  return std::make_unique<SecretTool>(std::move(tool));
}

}  // namespace qb::agent::credential
