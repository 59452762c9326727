#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/backend.h"

namespace qb::agent::testing {

// One tool execution the backend received.
struct ExecutedCall {
  std::string tool;
  json::Value args;
};

// A Backend held in memory for tests, the fuzz target and the benchmark. It
// keeps the persisted state as JSON text, so every Load and Save goes
// through the real encoding; it records each execution, so "nothing was
// executed" and "executed once" can be checked; and it fails on request.
// Its library is a map of clips whose agent view carries a "revision" that
// changes with every edit.
// Thread contract: not thread-safe, like the service it serves.
class MemoryBackend : public Backend {
 public:
  [[nodiscard]] Result<json::Value> Execute(const Context& ctx, const Tool& tool,
                                            const json::Value& args) override;
  [[nodiscard]] Result<std::string> Identity() override;
  [[nodiscard]] Result<State> Load() override;
  [[nodiscard]] Status Save(const State& state) override;

  // Library.
  void PutClip(const std::string& id, const std::string& text);
  // Changes the clip's text and so its revision; false when it is not there.
  bool EditClip(const std::string& id);
  [[nodiscard]] bool HasClip(const std::string& id) const { return clips_.contains(id); }

  // Behaviour. An empty identity makes Identity fail.
  void SetIdentity(std::optional<std::string> identity) { identity_ = std::move(identity); }
  // The next `successes` saves succeed, every later one fails; nullopt
  // lets every save succeed again.
  void FailSavesAfter(std::optional<int> successes) { saves_before_failure_ = successes; }
  void SetLoadFails(bool fails) { load_fails_ = fails; }
  // Executions of `tool` fail with `error` (an empty error lifts it).
  void FailTool(const std::string& tool, std::string error);
  // Runs after each execution, before its result is returned.
  void OnExecute(std::function<void(std::string_view tool)> hook) { on_execute_ = std::move(hook); }

  // Observations.
  [[nodiscard]] const std::vector<ExecutedCall>& calls() const { return calls_; }
  [[nodiscard]] size_t Executions(std::string_view tool) const;
  [[nodiscard]] int saves() const { return saves_; }
  [[nodiscard]] int identity_reads() const { return identity_reads_; }
  // The JSON text of the last saved state; empty before the first save.
  [[nodiscard]] const std::string& saved_json() const { return saved_; }
  // The last saved state (empty before the first save).
  [[nodiscard]] State SavedState() const;
  // Replaces the persisted state as if it had been saved.
  void Store(const State& state);

 private:
  Result<json::Value> Run(std::string_view tool, const json::Value& args);
  json::Value ClipView(const std::string& id) const;

  std::optional<std::string> identity_ = "binding-1";
  std::optional<int> saves_before_failure_;
  bool load_fails_ = false;
  std::map<std::string, std::string, std::less<>> tool_errors_;
  std::function<void(std::string_view)> on_execute_;

  struct Clip {
    std::string text;
    int revision = 0;
  };
  std::map<std::string, Clip, std::less<>> clips_;
  int created_ = 0;

  std::vector<ExecutedCall> calls_;
  int saves_ = 0;
  int identity_reads_ = 0;
  std::string saved_;
};

}  // namespace qb::agent::testing
