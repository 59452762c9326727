// Tasks: text clips that gather existing clips under a title as a
// checklist, pending until someone marks them completed.
#include "core/tasks/tasks.h"

#include <set>

#include "base/clock.h"
#include "base/json/loose.h"
#include "base/utf8.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/model/clip_record.h"
#include "core/model/lookup.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"
#include "core/model/unicode_text.h"
#include "core/tasks/messages.h"

namespace qb::core {
namespace {

// These limits are counted in code points, not bytes. The item limit applies to the ids list as
// passed in, before repeated ids are dropped, so 51 copies of one id are refused even though only
// one item would be kept.
constexpr size_t kMaxTitle = 120;
constexpr size_t kMaxItems = 50;
constexpr size_t kMaxLabel = 160;

// A clip counts as a task when its state field holds any nonempty string, whatever that string is.
bool IsTask(const json::Value& clip) { return !str(clip.Find(task_field::kState)).empty(); }

// The clip's title, or its name when the title is missing or empty; cut to
// 160 code points and an ellipsis.
std::string label(const json::Value& clip) {
  std::string text = str(clip.Find(field::kTitle));
  if (text.empty()) text = str(clip.Find(field::kName));
  std::string_view rest = text;
  size_t kept = 0;
  // The loop steps over at most 160 code points and adds up their byte sizes in kept. If any text
  // remains, the label is cut at that byte offset and an ellipsis is added. For example, 200
  // copies of a three-byte character keep 480 bytes, while exactly 160 characters come back whole.
  for (size_t count = 0; count < kMaxLabel && !rest.empty(); ++count) {
    const size_t size = DecodeUtf8(rest).size;
    kept += size;
    rest.remove_prefix(size);
  }
  if (rest.empty()) return text;
  return text.substr(0, kept) + "\u2026";
}

}  // namespace

Result<json::Value> CreateContinuation(Vault& vault, std::string_view title, const std::vector<std::string>& ids) {
  // The title is trimmed before it is counted, so a title of only spaces counts 0 and is refused.
  // All of these checks run before the vault is mutated.
  const std::string_view trimmed = TrimSpace(title);
  const size_t length = CountCodePoints(trimmed);
  if (length < 1 || length > kMaxTitle || ids.empty() || ids.size() > kMaxItems) {
    return Fail(task_message::kBadTask);
  }
  return vault.MutateAdding([&](State& state, const VaultScope& scope) -> Result<std::string> {
    std::string text(trimmed);
    json::Value items = json::Value::EmptyArray();
    // Repeated ids are skipped silently, in first-seen order, and are not looked up a second time.
    std::set<std::string, std::less<>> seen;
    for (const std::string& id : ids) {
      if (!seen.insert(id).second) continue;
      // A missing id or a nested task returns an error from inside the callback, before anything
      // is stored.
      ASSIGN_OR_RETURN(const json::Value clip, find(state, id));
      if (IsTask(clip)) return Fail(task_message::kNestedTask);
      items.as_array().push_back(id);
      // The text is the trimmed title followed by one bullet line per distinct clip. For example,
      // "Weekly review" with two clips gives "Weekly review\n• first line\n• report.pdf".
      text += "\n\u2022 " + label(clip);
    }
    ASSIGN_OR_RETURN(std::string task_id, newID());
    json::Value task = NewLocalClip(state, task_id, clip_type::kText);
    task.Set(field::kTitle, trimmed);
    task.Set(field::kText, std::move(text));
    ASSIGN_OR_RETURN(const int64_t version, tick(state));
    task.Set(field::kVersion, version);
    task.Set(task_field::kState, task_field::kPending);
    task.Set(task_field::kItems, std::move(items));
    // The callback returns only the new id, while the caller receives the task record.
    RETURN_IF_ERROR(store(state, scope.keys, kUpsert, task));
    return task_id;
  });
}

// The wanted state is checked before any lookup, so an invalid state is reported even for an
// unknown id.
Status SetContinuationState(Vault& vault, std::string_view id, std::string_view wanted) {
  if (wanted != task_field::kPending && wanted != task_field::kCompleted) return Fail(task_message::kBadState);
  return vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    ASSIGN_OR_RETURN(const json::Value clip, find(state, id));
    if (!IsTask(clip)) return Fail(task_message::kNotATask);
    // Setting the state a clip already has returns before edit, so no new version, timestamp or
    // outbox packet is produced.
    if (str(clip.Find(task_field::kState)) == wanted) return {};
    const int64_t now = NowMillis();
    return edit(state, scope.keys, id, [&](json::Value& task) {
      task.Set(task_field::kState, wanted);
      // Completing a task records the time and this device. Reopening it erases both fields, so
      // stale values do not remain.
      if (wanted == task_field::kCompleted) {
        task.Set(task_field::kCompletedAt, now);
        task.Set(task_field::kCompletedDevice, state.device_id);
      } else {
        task.Erase(task_field::kCompletedAt);
        task.Erase(task_field::kCompletedDevice);
      }
    });
  });
}

}  // namespace qb::core
