/*
 * Turns import requests into new clips by passing the request's fields, with the vault, to the
 * matching core import and wrapping what it returns. The file and folder imports read a "path";
 * the two byte imports first decode the "base64" field and answer with the decoding error before
 * the vault is touched. Three handlers answer through NewClip, while ImportShared answers through
 * Outcome::From.
 */
#include "bridge/handlers/clip_fields.h"
#include "bridge/handlers/handlers.h"
#include "core/attachments/attachments.h"
#include "core/tasks/tasks.h"

namespace qb::bridge::handlers {

Outcome ImportFile(Session& session, const Context& ctx, const Request& request) {
  return NewClip(core::ImportFile(session.vault, ctx, request.Text("path"), request.Capture()));
}

Outcome ImportFolder(Session& session, const Context& ctx, const Request& request) {
  return NewClip(core::ImportFolder(session.vault, ctx, request.Text("path"), request.Capture()));
}

Outcome ImportBytes(Session& session, const Context&, const Request& request) {
  auto content = DecodeContent(request.Text("base64"));
  // A bad base64 text ends the request here, so no clip is created.
  if (!content) return Outcome::Failure(std::move(content.error()));
  return NewClip(core::ImportBytes(session.vault, content->get(), request.Text("name"), request.Capture()));
}

// Content handed over by another application: text, or a named file whose
// bytes arrive as base64 (an empty text passes no bytes).
Outcome ImportShared(Session& session, const Context&, const Request& request) {
  auto content = DecodeContent(request.Text("base64"));
  if (!content) return Outcome::Failure(std::move(content.error()));
  // Outcome::From picks its Status or Result overload by what core::ImportShared returns, giving
  // either no data or the value as data.
  return Outcome::From(
      core::ImportShared(session.vault, request.Text("packetId"), request.Text("text"), content->get(),
                         request.Text("name")));
}

}  // namespace qb::bridge::handlers
