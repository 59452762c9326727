/*
 * An in-memory Backend for tests. Execute records each call, Run builds the result from an
 * injected tool error or from the clip map, and then the optional hook fires. Load and Save
 * round-trip the state through JSON text kept in saved_, with failures switched on by the setters.
 * Identity counts its reads.
 */
#include "agent/testing/memory_backend.h"

#include <algorithm>

#include "agent/members.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::agent::testing {

Result<json::Value> MemoryBackend::Execute(const Context&, const Tool& tool, const json::Value& args) {
  // Recorded before Run, so a call that fails still shows in calls() and Executions.
  calls_.push_back(ExecutedCall{std::string(tool.name), args});
  Result<json::Value> result = Run(tool.name, args);
  // The hook runs once the result exists but before the caller sees it.
  if (on_execute_) on_execute_(tool.name);
  return result;
}

Result<json::Value> MemoryBackend::Run(std::string_view tool, const json::Value& args) {
  // An injected error takes precedence over every tool, including the clip tools below.
  if (auto it = tool_errors_.find(tool); it != tool_errors_.end()) return Fail(it->second);

  const std::string id = TextMember(args, "id");
  if (tool == "get_clip") {
    if (!clips_.contains(id)) return Fail("record_not_found");
    return ClipView(id);
  }
  if (tool == "delete_clip") {
    // erase returns the number removed, so 0 means the id was absent.
    if (clips_.erase(id) == 0) return Fail("record_not_found");
    return json::Object{{"id", id}, {"sync", "pending"}};
  }
  if (tool == "search_clips") {
    json::Array records;
    for (const auto& [clip_id, clip] : clips_) records.push_back(ClipView(clip_id));
    return json::Object{{"records", std::move(records)}, {"hasMore", false}};
  }
  // Every other tool is a write whose result names what it made, so a
  // replayed result can be told from a second execution.
  return json::Object{{"id", "made-" + std::to_string(++created_)}, {"sync", "pending"}};
}

Result<std::string> MemoryBackend::Identity() {
  ++identity_reads_;
  if (!identity_) return Fail("sign_in_and_sync_required");
  return *identity_;
}

Result<State> MemoryBackend::Load() {
  if (load_fails_) return Fail("library_unavailable");
  // Nothing saved yet loads as a default State rather than a parse error.
  if (saved_.empty()) return State{};
  ASSIGN_OR_RETURN(json::Value v, json::Parse(saved_));
  return StateFromJSON(v);
}

Status MemoryBackend::Save(const State& state) {
  // With FailSavesAfter(2), the counter goes 2→1→0 over two successful saves. The third save fails
  // without touching saves_ or saved_.
  if (saves_before_failure_) {
    if (*saves_before_failure_ == 0) return Fail("agent_checkpoint_failed");
    --*saves_before_failure_;
  }
  ++saves_;
  ASSIGN_OR_RETURN(saved_, json::Marshal(ToJson(state)));
  return {};
}

void MemoryBackend::PutClip(const std::string& id, const std::string& text) {
  // Overwrites any clip with this id and resets its revision to 1.
  clips_[id] = Clip{text, 1};
}

bool MemoryBackend::EditClip(const std::string& id) {
  auto it = clips_.find(id);
  if (it == clips_.end()) return false;
  it->second.text += " (edited)";
  // The revision feeds ClipView, so after one edit get_clip reports "rev-2".
  ++it->second.revision;
  return true;
}

void MemoryBackend::FailTool(const std::string& tool, std::string error) {
  if (error.empty()) {
    tool_errors_.erase(tool);
  } else {
    tool_errors_[tool] = std::move(error);
  }
}

size_t MemoryBackend::Executions(std::string_view tool) const {
  // Counts recorded calls whose tool name equals `tool`.
  return static_cast<size_t>(
      std::ranges::count(calls_, tool, [](const ExecutedCall& c) -> std::string_view { return c.tool; }));
}

State MemoryBackend::SavedState() const {
  if (saved_.empty()) return State{};
  return StateFromJSON(json::Parse(saved_).value()).value();
}

void MemoryBackend::Store(const State& state) { saved_ = json::Marshal(ToJson(state)).value(); }

json::Value MemoryBackend::ClipView(const std::string& id) const {
  // at() requires the id to exist; Run checks first and search_clips iterates only existing keys.
  const Clip& clip = clips_.at(id);
  return json::Object{{"id", id}, {"text", clip.text}, {"revision", "rev-" + std::to_string(clip.revision)}};
}

}  // namespace qb::agent::testing
