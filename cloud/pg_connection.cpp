/*
 * Wraps libpq so that each PgConnection runs SQL on one server connection. Connect opens it and
 * silences notices, Exec sends text without parameters, and Run prepares each distinct SQL pointer
 * once under a generated name and then executes it with bound parameters. Every failed result
 * passes through Failure, which frees it and maps its SQLSTATE onto the shared
 * SerializationFailure or StoreUnavailable errors, or else onto a plain message. PgResult owns a
 * successful result and reads its cells as text or as decimal integers.
 */
#include "cloud/pg_connection.h"

#include <charconv>
#include <string>
#include <vector>

namespace qb::cloud {

// Built once on first call and returned by reference, so any wrapped error can be matched against
// this one object with Is.
const Error& SerializationFailure() {
  static const Error kError = Error::Shared("transaction conflicts with a concurrent one");
  return kError;
}

const Error& StoreUnavailable() {
  static const Error kError = Error::Shared("database unavailable");
  return kError;
}

// Copies exactly PQgetlength bytes, so a binary-format cell with embedded NUL bytes comes back
// whole.
std::string PgResult::Text(int row, int column) const {
  const char* value = PQgetvalue(result_.get(), row, column);
  return std::string(value, static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

// Parses the cell's text as a decimal number, so the text 42 gives 42; text that does not parse,
// including the empty text of a NULL cell, leaves 0.
int64_t PgResult::Integer(int row, int column) const {
  const char* value = PQgetvalue(result_.get(), row, column);
  int64_t out = 0;
  std::from_chars(value, value + PQgetlength(result_.get(), row, column), out);
  return out;
}

// PQcmdTuples gives the count as text, which is empty for commands that report none and so parses
// to 0 here.
int64_t PgResult::Affected() const {
  const char* text = PQcmdTuples(result_.get());
  int64_t out = 0;
  std::from_chars(text, text + std::char_traits<char>::length(text), out);
  return out;
}

// The PgConnection is built before the status check, so its destructor calls PQfinish on a
// connection that failed to open when the error is returned.
Result<std::unique_ptr<PgConnection>> PgConnection::Connect(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  std::unique_ptr<PgConnection> out(new PgConnection(conn));
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
    // PQconnectdb returns null only when it cannot allocate, hence the fixed text.
    const std::string why = conn ? PQerrorMessage(conn) : "out of memory";
    return std::unexpected(StoreUnavailable().Wrap("cannot connect to the database: " + why));
  }
  // Notices (an existing table on CREATE IF NOT EXISTS) are no one's concern.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return out;
}

PgConnection::~PgConnection() { PQfinish(conn_); }

// Reads the SQLSTATE before PQclear frees the result; the message text comes from the connection,
// with trailing newlines stripped. For example 40P01 gives SerializationFailure, 08006 gives
// StoreUnavailable, and 23505 gives a plain message.
Error PgConnection::Failure(PGresult* result, std::string_view what) const {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string code = state ? state : "";
  std::string text = std::string(what) + ": " + PQerrorMessage(conn_);
  PQclear(result);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // 40001 serialization failure, 40P01 deadlock: the transaction may simply
  // run again. Class 08 and the shutdown codes: the server went away.
  if (code == "40001" || code == "40P01") return SerializationFailure().Wrap(text);
  // Broken is checked as well because a lost connection may yield no result and therefore no
  // SQLSTATE.
  if (Broken() || code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03") {
    return StoreUnavailable().Wrap(text);
  }
  return Error::Msg(text);
}

Status PgConnection::Exec(std::string_view sql) {
  // PQexec accepts several statements separated by semicolons, which the migrations and RunOnce's
  // begin string rely on.
  PGresult* result = PQexec(conn_, std::string(sql).c_str());
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(Failure(result, "database statement failed"));
  }
  PQclear(result);
  return {};
}

// The cache is keyed by the pointer, not the text, so the caller must pass SQL whose address stays
// fixed for the connection's life, such as a literal.
Result<PgResult> PgConnection::Run(const char* sql, std::initializer_list<PgParam> params, bool binary_result) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // Names follow the cache size, so the first statement is q0 and the next is q1; prepared_ only
    // grows, so a name never repeats on one connection.
    const std::string name = "q" + std::to_string(prepared_.size());
    PGresult* made = PQprepare(conn_, name.c_str(), sql, 0, nullptr);
    if (PQresultStatus(made) != PGRES_COMMAND_OK) return std::unexpected(Failure(made, "cannot prepare statement"));
    PQclear(made);
    it = prepared_.emplace(sql, name).first;
  }
  // Text values go as NUL-terminated copies (libpq reads text parameters
  // to the NUL); the reserve keeps their addresses fixed.
  std::vector<std::string> owned;
  owned.reserve(params.size());
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const PgParam& p : params) {
    if (const auto* bytes = std::get_if<PgBytes>(&p)) {
      // An empty view may have a null data pointer, which libpq would send as SQL NULL, so an
      // empty literal stands in instead.
      values.push_back(bytes->bytes.empty() ? "" : bytes->bytes.data());
      lengths.push_back(static_cast<int>(bytes->bytes.size()));
      // Format 1 sends the bytes raw with their length, so they need no NUL terminator.
      formats.push_back(1);
      continue;
    }
    // Numbers are written in decimal and sent as text; the server converts them to the parameter's
    // type.
    const std::string& text = std::holds_alternative<int64_t>(p)
                                  ? owned.emplace_back(std::to_string(std::get<int64_t>(p)))
                                  : owned.emplace_back(std::get<std::string_view>(p));
    values.push_back(text.c_str());
    lengths.push_back(static_cast<int>(text.size()));
    formats.push_back(0);
  }
  // The last argument sets the result format for every column, not only bytea columns.
  PGresult* result = PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                    lengths.data(), formats.data(), binary_result ? 1 : 0);
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(Failure(result, "database statement failed"));
  }
  // On success the PgResult takes ownership and later frees the result with PQclear.
  return PgResult(result);
}

}  // namespace qb::cloud
