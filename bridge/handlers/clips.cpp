#include <map>
#include <string>

#include "base/json/loose.h"
#include "bridge/handlers/clip_fields.h"
#include "bridge/handlers/handlers.h"

namespace qb::bridge::handlers {

Outcome ListClips(Session& session, const Context&, const Request& request) {
  auto clips = session.vault.List(request.Text("query"), request.Text("kind"), request.Text("group"),
                                  request.Bool("favourites"));
  if (!clips) return Outcome::Failure(std::move(clips.error()));
  // A library holds clips of a few devices only; each identity is built once.
  std::map<std::string, json::Value, std::less<>> identities;
  json::Array out;
  out.reserve(clips->size());
  for (json::Value& clip : *clips) {
    auto local = session.vault.LocalAssetsAvailable(str(clip.Find("id")));
    const std::string source = str(clip.Find("sourceDevice"));
    auto identity = identities.find(source);
    if (identity == identities.end()) {
      identity = identities.emplace(source, session.vault.DeviceIdentity(source)).first;
    }
    Sanitize(clip);
    clip.Set("localAvailable", local && *local);
    clip.Set("sourceDeviceInfo", identity->second);
    out.push_back(std::move(clip));
  }
  return Outcome::Data(json::Value(std::move(out)));
}

Outcome AddText(Session& session, const Context&, const Request& request) {
  return NewClip(session.vault.AddText(request.Text("text"), request.Text("html"), request.Capture()));
}

Outcome ToggleFavourite(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.Favourite(request.Text("clipId")));
}

Outcome AddFavourite(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.SetFavourite(request.Text("clipId"), true));
}

Outcome Group(Session& session, const Context&, const Request& request) {
  const std::string& clip_id = request.Text("clipId");
  if (clip_id.empty()) return Outcome::From(session.vault.AddGroup(request.Text("name")));
  return Outcome::From(session.vault.SetGroup(clip_id, request.Text("name")));
}

Outcome DeleteClip(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.Delete(request.Text("clipId")));
}

Outcome SetRecognisedText(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.SetOCR(request.Text("clipId"), request.Text("text")));
}

Outcome CreateContinuation(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.CreateContinuation(request.Text("name"), request.Strings("clipIds")));
}

Outcome SetContinuationState(Session& session, const Context&, const Request& request) {
  return Outcome::From(session.vault.SetContinuationState(request.Text("clipId"), request.Text("taskState")));
}

}  // namespace qb::bridge::handlers
