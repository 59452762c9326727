#include "bridge/agent/agent_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

#include "agent/digest.h"
#include "base/json/canonical_text.h"
#include "base/json/raw_text.h"
#include "base/json/reader.h"
#include "base/sha256.h"
#include "bridge/agent/messages.h"
#include "core/model/lookup.h"

namespace qb::bridge {
namespace {

// The record members agents see; attachment keys, chunk lists, recognised
// text and the origin device are never among them.
constexpr std::string_view kShownMembers[] = {"id",    "type",      "text",    "html",    "name", "title",
                                              "group", "favourite", "created", "version", "size"};

// A finite number written as `text`, or nullopt.
std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

Result<json::Value> AgentRecord(const json::Value& record) {
  ASSIGN_OR_RETURN(std::string revision, agent::digest(record));
  json::Object view{{"revision", std::move(revision)}};
  for (std::string_view key : kShownMembers) {
    if (const json::Value* member = record.Find(key)) view.emplace(std::string(key), *member);
  }
  return json::Value(std::move(view));
}

Result<json::Value> AgentRecordOfText(std::string_view record) {
  // A text written while it held invalid UTF-8 reads back otherwise than
  // it stands (its \ufffd escapes as the character): it is read.
  if (record.find("\\ufffd") != std::string_view::npos) {
    ASSIGN_OR_RETURN(const json::Value read, json::Parse(record));
    return AgentRecord(read);
  }
  // The revision is the digest of the record's standard form, which the
  // canonical text becomes by escaping alone.
  json::Object view{{"revision", Sha256Hex(json::CompactStandard(record))}};
  json::CanonicalMembers members(record);
  for (json::MemberText member; members.Next(member);) {
    // The shown keys are plain, so a key is shown as it is written.
    if (std::find(std::begin(kShownMembers), std::end(kShownMembers), member.key) == std::end(kShownMembers)) continue;
    ASSIGN_OR_RETURN(json::Value value, json::Parse(member.value));
    view.emplace(std::string(member.key), std::move(value));
  }
  return json::Value(std::move(view));
}

Result<json::Value> visible(const core::Vault& vault, std::string_view id) {
  // The live records are exactly those the whole listing gives; only the
  // one asked for is copied.
  std::optional<json::Value> found;
  RETURN_IF_ERROR(vault.Read([&](const core::State& state) {
    if (auto record = core::find(state, id)) found = std::move(*record);
  }));
  if (!found) return Fail(agent_codes::kRecordNotFound);
  return std::move(*found);
}

Result<int64_t> agentInt(const json::Value& args, std::string_view key, int64_t fallback, int64_t max) {
  const json::Value* value = args.Find(key);
  if (value == nullptr) return fallback;
  std::optional<double> number;
  if (value->is_number()) number = ParseNumber(value->as_number().text);
  if (value->is_string()) number = ParseNumber(value->as_string());
  if (!number || *number < 0 || *number != std::floor(*number) || *number > static_cast<double>(max)) {
    return Fail(std::string(agent_codes::kInvalidPrefix) + std::string(key));
  }
  return static_cast<int64_t>(*number);
}

Error agentSafeError(Error err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == ErrorKind::kFile) return Error::Msg(agent_codes::kLocalFailure);
  }
  return err;
}

}  // namespace qb::bridge
