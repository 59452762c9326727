#include "bridge/config.h"
#include "bridge/handlers/handlers.h"
#include "bridge/status.h"

namespace qb::bridge::handlers {

// Validation comes first and the merge is one transaction, so a refused
// change leaves the vault file as it was.
Outcome Configure(Session& session, const Context&, const Request& request) {
  if (Status valid = ValidateConfig(request.Object("values")); !valid) return Outcome::Failure(valid.error());
  if (Status updated = session.vault.UpdateConfig(request.Object("values").as_object()); !updated) {
    return Outcome::Failure(updated.error());
  }
  return Outcome::Data(StatusReport(session.vault, session.engine));
}

}  // namespace qb::bridge::handlers
