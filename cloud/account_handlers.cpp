/*
 * Handles two authenticated account endpoints on Service, and both work inside the call's
 * transaction. EventList returns at most kMaxEvents events of the caller's account.
 * AccountDeletion requires an explicit confirm. It then records a deletion request, logs an event
 * and locks the account against posts, and only then deletes every session of the account.
 */
#include "cloud/credentials.h"
#include "cloud/messages.h"
#include "cloud/records.h"
#include "cloud/request_body.h"
#include "cloud/service.h"

namespace qb::cloud {
namespace {
// Upper bound passed to EventsOf for one response.
constexpr int64_t kMaxEvents = 200;
}  // namespace

Result<HttpResponse> Service::EventList(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(auto events, call.tx.EventsOf(call.session.account_id, kMaxEvents));
  json::Array list;
  for (const Event& e : events) list.push_back(EventJson(e));
  json::Object o;
  o.emplace("events", std::move(list));
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::AccountDeletion(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  bool confirm = false;
  RETURN_IF_ERROR(Member(fields, "confirm", confirm));
  // confirm starts false, so unless the body's confirm reads true, this answers 400 before
  // anything is written.
  if (!confirm) return Fail(Refuse(400, codes::kBadRequest));
  // The request id becomes "del_" followed by this random hex.
  ASSIGN_OR_RETURN(std::string id, RandomHex(16));
  const DeletionRequest request{"del_" + id, "requested", call.now};
  RETURN_IF_ERROR(call.tx.InsertDeletionRequest(call.session.account_id, request));
  RETURN_IF_ERROR(call.tx.AddEvent(call.session.account_id, "deletionRequested", call.session.device_id, call.now));
  RETURN_IF_ERROR(LockAgainstPosts(call));
  // This also removes the session this call authenticated with, so the caller must sign in again.
  RETURN_IF_ERROR(call.tx.DeleteSessionsOf(call.session.account_id));
  json::Object o;
  o.emplace("created", request.created);
  o.emplace("requestId", request.id);
  o.emplace("state", request.state);
  return JsonAnswer(json::Value(std::move(o)));
}

}  // namespace qb::cloud
