#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace qb::cloud {

// Failures a caller of the PostgreSQL store must tell apart from others:
// a transaction that lost a conflict with a concurrent one (run it again),
// and a server that cannot be reached (answer "try later").
const Error& SerializationFailure();
const Error& StoreUnavailable();

// One bound parameter: text, a number, or bytes sent in binary form.
struct PgBytes {
  std::string_view bytes;
};
using PgParam = std::variant<std::string_view, int64_t, PgBytes>;

// The rows of one statement.
// Thread contract: used by one thread.
class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, &PQclear) {}

  int Rows() const { return PQntuples(result_.get()); }
  std::string Text(int row, int column) const;
  int64_t Integer(int row, int column) const;
  // Rows changed by an INSERT, UPDATE or DELETE.
  int64_t Affected() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

// One connection to the server with its prepared statements. Statements
// are prepared once per connection, named after their SQL text (a literal,
// so its address is stable), and run with bound parameters only.
// Thread contract: one thread at a time (the pool hands it out).
class PgConnection {
 public:
  [[nodiscard]] static Result<std::unique_ptr<PgConnection>> Connect(const std::string& url);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs statements without parameters (transaction control, migrations).
  [[nodiscard]] Status Exec(std::string_view sql);
  // Runs a prepared statement; `binary_result` asks for the columns in
  // binary form (for bytea columns read as raw bytes).
  [[nodiscard]] Result<PgResult> Run(const char* sql, std::initializer_list<PgParam> params,
                                     bool binary_result = false);
  // True when the connection to the server is gone.
  bool Broken() const { return PQstatus(conn_) != CONNECTION_OK; }

 private:
  explicit PgConnection(PGconn* conn) : conn_(conn) {}
  // The error of a failed result (consumed), classified by its SQLSTATE.
  Error Failure(PGresult* result, std::string_view what) const;

  PGconn* conn_;
  std::map<const char*, std::string> prepared_;  // SQL text → statement name
};

}  // namespace qb::cloud
