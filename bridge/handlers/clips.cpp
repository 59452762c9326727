/*
 * The library actions on clips, groups and tasks. Listing writes the answer text itself: it asks
 * the core for the matching records' stored text and appends each one in its listed form, sharing
 * one identity cache for the whole list. Every other action hands the request's fields to a single
 * core call on the vault and returns what that call gives.
 */
#include <cstdint>
#include <string>

#include "base/json/loose.h"
#include "base/text_buffer.h"
#include "bridge/handlers/clip_fields.h"
#include "bridge/handlers/handlers.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/tasks/tasks.h"

namespace qb::bridge::handlers {

Outcome ListClips(Session& session, const Context&, const Request& request) {
  auto clips = core::ListTextRange(session.vault, request.Text("query"), request.Text("kind"), request.Text("group"),
                                   request.Bool("favourites"), 0, SIZE_MAX);
  if (!clips) return Outcome::Failure(std::move(clips.error()));
  // A library holds clips of a few devices only; each identity is written
  // once.
  IdentityTexts identities;
  std::string out;
  // Room for what each record gains, and for the answer around the list.
  ReserveText(out, clips->texts.size() + clips->size() * 256 + 256);
  // The JSON array is written by hand, with a comma before every record but the first, and is sent
  // as ready-made text.
  out += '[';
  for (size_t i = 0; i < clips->size(); ++i) {
    if (i > 0) out += ',';
    AppendListed(session.vault, clips->record(i), identities, out);
  }
  out += ']';
  return Outcome::DataText(std::move(out));
}

Outcome AddText(Session& session, const Context&, const Request& request) {
  return NewClip(core::AddText(session.vault, request.Text("text"), request.Text("html"), request.Capture()));
}

Outcome ToggleFavourite(Session& session, const Context&, const Request& request) {
  // This toggles the favourite on or off. The favouriteAdd action only ever sets it, so repeating
  // that action changes nothing.
  return Outcome::From(core::Favourite(session.vault, request.Text("clipId")));
}

Outcome AddFavourite(Session& session, const Context&, const Request& request) {
  return Outcome::From(core::SetFavourite(session.vault, request.Text("clipId"), true));
}

Outcome Group(Session& session, const Context&, const Request& request) {
  const std::string& clip_id = request.Text("clipId");
  // With no clipId, a new group of that name is made. Otherwise the clip moves to the named group,
  // and the tests show that an empty name takes it out of its group.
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
