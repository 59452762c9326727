#include <map>
#include <string>

#include "base/json/loose.h"
#include "bridge/handlers/clip_fields.h"
#include "bridge/handlers/handlers.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/tasks/tasks.h"

namespace qb::bridge::handlers {

Outcome ListClips(Session& session, const Context&, const Request& request) {
  auto clips = core::List(session.vault, request.Text("query"), request.Text("kind"), request.Text("group"),
                          request.Bool("favourites"));
  if (!clips) return Outcome::Failure(std::move(clips.error()));
  // A library holds clips of a few devices only; each identity is built once.
  std::map<std::string, json::Value, std::less<>> identities;
  json::Array out;
  out.reserve(clips->size());
  for (json::Value& clip : *clips) {
    auto local = core::LocalAssetsAvailable(session.vault, str(clip.Find("id")));
    const std::string source = str(clip.Find("sourceDevice"));
    auto identity = identities.find(source);
    if (identity == identities.end()) {
      identity = identities.emplace(source, core::DeviceIdentity(session.vault, source)).first;
    }
    Sanitize(clip);
    clip.Set("localAvailable", local && *local);
    clip.Set("sourceDeviceInfo", identity->second);
    out.push_back(std::move(clip));
  }
  return Outcome::Data(json::Value(std::move(out)));
}

Outcome AddText(Session& session, const Context&, const Request& request) {
  return NewClip(core::AddText(session.vault, request.Text("text"), request.Text("html"), request.Capture()));
}

Outcome ToggleFavourite(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::Favourite(session.vault, request.Text("clipId")));
}

Outcome AddFavourite(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::SetFavourite(session.vault, request.Text("clipId"), true));
}

Outcome Group(Session& session, const Context&, const Request& request) {
  const std::string& clip_id = request.Text("clipId");
  if (clip_id.empty()) return Outcome::From(core::AddGroup(session.vault, request.Text("name")));
  return Outcome::From(core::SetGroup(session.vault, clip_id, request.Text("name")));
}

Outcome DeleteClip(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::Delete(session.vault, request.Text("clipId")));
}

Outcome SetRecognisedText(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::SetOCR(session.vault, request.Text("clipId"), request.Text("text")));
}

Outcome CreateContinuation(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::CreateContinuation(session.vault, request.Text("name"), request.Strings("clipIds")));
}

Outcome SetContinuationState(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::SetContinuationState(session.vault, request.Text("clipId"), request.Text("taskState")));
}

}  // namespace qb::bridge::handlers
