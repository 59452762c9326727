/*
 * Handlers that read a clip's content: previews, thumbnails, exports and clearing unused assets.
 * Preview and Thumbnail each serve two actions, chosen by a flag. One preview action adds the
 * extracted document text; one thumbnail action fetches missing chunks within a deadline first.
 * Where content is needed, the engine downloads the clip's assets before the vault's content is
 * read and sent as base64 under "bytes". A clip with no parts is previewed from its record alone,
 * with no download.
 */
#include <span>
#include <string_view>

#include "base/encoding.h"
#include "base/json/loose.h"
#include "bridge/handlers/clip_fields.h"
#include "bridge/handlers/handlers.h"
#include "bridge/messages.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/export/export.h"
#include "preview/document.h"

namespace qb::bridge::handlers {
namespace {

std::string_view ContentView(const SecretBytes& bytes) {
  // A view of the secret bytes with no copy; it is valid only while `bytes` lives.
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A member of the record as it is, null when the record lacks it.
json::Value MemberOrNull(const json::Value& clip, std::string_view member) {
  const json::Value* v = clip.Find(member);
  // Returns a copy, and null when the member is missing, so a preview always has every member key.
  return v != nullptr ? *v : json::Value();
}

// The members of a record that a preview shows.
json::Object PreviewMembers(Session& session, const json::Value& clip) {
  json::Object preview;
  for (const char* member : {"type", "name", "text", "html", "sourceDevice"}) {
    preview.emplace(member, MemberOrNull(clip, member));
  }
  // A record without "sourceDevice" asks for the identity of the empty id.
  preview.emplace("sourceDeviceInfo", core::DeviceIdentity(session.vault, str(clip.Find("sourceDevice"))));
  return preview;
}

// The extracted text moves into the answer; no copy of it stays behind.
json::Value DocumentJson(preview::Preview& result) {
  // The flags are read before the builder takes the strings, so the tests never look at moved-from
  // text.
  const bool text = !result.text.empty();
  const bool plain_text = !result.plain_text.empty();
  return json::RecordBuilder()
      .Add("kind", preview::KindName(result.kind))
      .AddIf(text, "text", std::move(result.text))
      .AddIf(plain_text, "plainText", std::move(result.plain_text))
      .Build();
}

// The preview object, with the content and, when asked, its document text.
Outcome Preview(Session& session, const Context& ctx, const Request& request, bool with_document) {
  const std::string& clip_id = request.Text("clipId");
  auto clip = core::Find(session.vault, clip_id);
  if (!clip) return Outcome::Failure(std::move(clip.error()));
  json::Object preview = PreviewMembers(session, *clip);
  // With no parts there is no content, so nothing is downloaded and no "bytes" is added.
  if (LenParts(*clip) == 0) return Outcome::Data(json::Value(std::move(preview)));
  // A failed download ends the preview with that error, before anything is read locally.
  if (Status here = session.engine.DownloadAssets(ctx, clip_id); !here) return Outcome::From(here);
  auto content = core::ReadPreview(session.vault, clip_id);
  if (!content) return Outcome::Failure(std::move(content.error()));
  preview.emplace("bytes", Base64Encode(std::span<const uint8_t>(*content)));
  if (with_document) {
    preview::DocumentPreview document = preview::Document(str(clip->Find("name")), ContentView(*content));
    // A failed extraction does not fail the preview: the content is still sent, with the reason
    // under "documentError".
    if (document.status) {
      preview.emplace("document", DocumentJson(document.result));
    } else {
      preview.emplace("documentError", document.status.error().text());
    }
  }
  return Outcome::Data(json::Value(std::move(preview)));
}

// The picture of an image clip; "imageThumbnail" fetches missing chunks
// first, "thumbnail" uses only what is on this device.
Outcome Thumbnail(Session& session, const Context& ctx, const Request& request, bool download) {
  const std::string& clip_id = request.Text("clipId");
  auto clip = core::Find(session.vault, clip_id);
  if (!clip) return Outcome::Failure(std::move(clip.error()));
  const json::Value* type = clip->Find("type");
  // A missing, non-text or non-image type is refused before any download.
  if (type == nullptr || !type->is_string() || type->as_string() != "image") {
    return Outcome::Failure(Error::Msg(message::kNoThumbnail));
  }
  if (download) {
    // The download is bounded by the session's thumbnail deadline, and the bounded context is
    // cancelled as soon as the download returns.
    const Context bounded = ctx.WithTimeout(session.deadlines.thumbnail_download);
    const Status here = session.engine.DownloadAssets(bounded, clip_id);
    bounded.Cancel();
    if (!here) return Outcome::From(here);
  }
  auto content = core::ReadPreview(session.vault, clip_id);
  if (!content) return Outcome::Failure(std::move(content.error()));
  // The type is copied from the record, and a missing name is sent as null.
  return Outcome::Data(json::Object{{"bytes", Base64Encode(std::span<const uint8_t>(*content))},
                                    {"type", *type},
                                    {"name", MemberOrNull(*clip, "name")}});
}

}  // namespace

Outcome Export(Session& session, const Context& ctx, const Request& request) {
  const std::string& clip_id = request.Text("clipId");
  // The clip's assets are fetched first. ExportLocal below skips this step and exports only what
  // is already on this device.
  if (Status here = session.engine.DownloadAssets(ctx, clip_id); !here) return Outcome::From(here);
  return Outcome::From(core::Export(session.vault, ctx, clip_id, request.Text("path")));
}

Outcome ExportLocal(Session& session, const Context& ctx, const Request& request) {
  return Outcome::From(core::Export(session.vault, ctx, request.Text("clipId"), request.Text("path")));
}

Outcome ClearUnused(Session& session, const Context&, const Request&) {
  auto removed = core::ClearUnused(session.vault);
  // A failure is passed on as the outcome's error; on success, the value ClearUnused returns is
  // answered under "removed".
  if (!removed) return Outcome::From(removed);
  return Outcome::Data(json::Object{{"removed", *removed}});
}

Outcome PreviewClip(Session& session, const Context& ctx, const Request& request) {
  return Preview(session, ctx, request, false);
}

Outcome DocumentPreview(Session& session, const Context& ctx, const Request& request) {
  return Preview(session, ctx, request, true);
}

Outcome LocalThumbnail(Session& session, const Context& ctx, const Request& request) {
  return Thumbnail(session, ctx, request, false);
}

Outcome ImageThumbnail(Session& session, const Context& ctx, const Request& request) {
  return Thumbnail(session, ctx, request, true);
}

}  // namespace qb::bridge::handlers
