#include "bridge/request.h"

#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/secret.h"

namespace qb::bridge {
namespace {

// The members a request line may carry; others are skipped unread.
constexpr std::string_view kMembers[] = {
    "clipIds", "taskState", "capture", "deviceInfo", "id",    "action", "passphrase", "recovery",
    "confirm", "query",     "kind",    "group",      "favourites", "text", "html",    "path",
    "name",    "base64",    "clipId",  "packetId",   "deviceId", "endpoint", "email", "code",
    "password", "values"};

// The most JSON values one request line may build: far beyond any list of
// clip ids or settings a host sends, and a few megabytes at most.
constexpr size_t kMaxRequestValues = 65536;

// Checks the device descriptor: null or an object whose text members are
// texts. It is kept as sent; the engine normalises it.
Status CheckDeviceInfo(const json::Fields& f, json::Value& out) {
  const json::Value* v = f.Raw("deviceInfo");
  if (v == nullptr || v->is_null()) return {};
  ASSIGN_OR_RETURN(json::Fields nested, json::Fields::Of(*v));
  std::string text;
  for (std::string_view member : {"name", "model", "platform", "osVersion"}) RETURN_IF_ERROR(nested.Get(member, text));
  out = *v;
  return {};
}

}  // namespace

Request::~Request() {
  Wipe(passphrase);
  Wipe(password);
  Wipe(text);
  Wipe(base64);
}

Result<Request> DecodeRequest(std::string_view line) {
  ASSIGN_OR_RETURN(json::Value v, json::ParseMembers(line, json::ReadMode::kFirstValue,
                                                     json::ReadLimits{kMembers, kMaxRequestValues}));
  ASSIGN_OR_RETURN(json::Fields f, json::Fields::Of(v));
  Request r;
  RETURN_IF_ERROR(f.Get("clipIds", r.clip_ids));
  RETURN_IF_ERROR(f.Get("taskState", r.task_state));
  if (const json::Value* capture = f.Raw("capture"); capture != nullptr && !capture->is_null()) {
    ASSIGN_OR_RETURN(r.capture, core::CaptureContext::FromJson(*capture));
  }
  RETURN_IF_ERROR(CheckDeviceInfo(f, r.device_info));
  RETURN_IF_ERROR(f.Get("id", r.id));
  RETURN_IF_ERROR(f.Get("action", r.action));
  RETURN_IF_ERROR(f.Get("passphrase", r.passphrase));
  RETURN_IF_ERROR(f.Get("recovery", r.recovery));
  RETURN_IF_ERROR(f.Get("confirm", r.confirm));
  RETURN_IF_ERROR(f.Get("query", r.query));
  RETURN_IF_ERROR(f.Get("kind", r.kind));
  RETURN_IF_ERROR(f.Get("group", r.group));
  RETURN_IF_ERROR(f.Get("favourites", r.favourites));
  RETURN_IF_ERROR(f.Get("text", r.text));
  RETURN_IF_ERROR(f.Get("html", r.html));
  RETURN_IF_ERROR(f.Get("path", r.path));
  RETURN_IF_ERROR(f.Get("name", r.name));
  RETURN_IF_ERROR(f.Get("base64", r.base64));
  RETURN_IF_ERROR(f.Get("clipId", r.clip_id));
  RETURN_IF_ERROR(f.Get("packetId", r.packet_id));
  RETURN_IF_ERROR(f.Get("deviceId", r.device_id));
  RETURN_IF_ERROR(f.Get("endpoint", r.endpoint));
  RETURN_IF_ERROR(f.Get("email", r.email));
  RETURN_IF_ERROR(f.Get("code", r.code));
  RETURN_IF_ERROR(f.Get("password", r.password));
  if (const json::Value* values = f.Raw("values"); values != nullptr && !values->is_null()) {
    if (!values->is_object()) return Fail(json::WrongType(*values, "values", "object"));
    r.values = *values;
  }
  return r;
}

}  // namespace qb::bridge
