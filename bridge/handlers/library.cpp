/*
 * Handles the vault's lock state and recovery key. Status, lock and unlock all answer with a
 * StatusReport built from the vault and engine after the change, so the host sees the new state. A
 * failed unlock answers with its error before any report is built. Creating a vault through a
 * request is always refused with a fixed text.
 */
#include "base/secret.h"
#include "bridge/handlers/handlers.h"
#include "bridge/messages.h"
#include "bridge/status.h"

namespace qb::bridge::handlers {

Outcome ReportStatus(Session& session, const Context&, const Request&) {
  return Outcome::Data(StatusReport(session.vault, session.engine));
}

Outcome LockVault(Session& session, const Context&, const Request&) {
  session.vault.Lock();
  return Outcome::Data(StatusReport(session.vault, session.engine));
}

Outcome UnlockVault(Session& session, const Context&, const Request& request) {
  // The "recovery" flag is passed with the text, so the same action accepts a passphrase or a
  // recovery key.
  if (Status unlocked = session.vault.Unlock(request.Text("passphrase"), request.Bool("recovery")); !unlocked) {
    return Outcome::Failure(unlocked.error());
  }
  // The report is taken before PrepareSearch runs, so the answer does not wait for the search
  // view.
  Outcome report = Outcome::Data(StatusReport(session.vault, session.engine));
  // The search view is made while the host reads the answer.
  session.vault.PrepareSearch();
  return report;
}

Outcome ExportRecovery(Session& session, const Context&, const Request& request) {
  auto recovery = session.vault.ExportRecovery(request.Text("passphrase"));
  if (!recovery) return Outcome::Failure(std::move(recovery.error()));
  json::Value data = json::Object{{"recovery", *recovery}};
  // Wipe runs only after the recovery text has been placed in the answer's data, so the answer
  // keeps it while the local result is cleared.
  Wipe(*recovery);
  return Outcome::Data(std::move(data));
}

Outcome CreateThroughAccount(Session&, const Context&, const Request&) {
  return Outcome::Failure(Error::Msg(message::kCreateThroughAccount));
}

}  // namespace qb::bridge::handlers
