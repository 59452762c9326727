#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace qb {

// What a caller may need to recognise about a failure beyond its text.
enum class ErrorKind {
  kPlain,    // a message and nothing more
  kFile,     // a file-system failure; path() names the entry
  kCloud,    // an answer of the cloud service; status() and code() are set
  kShared,   // one of the shared refusal values, recognised by identity
};

// An expected failure: a fixed text shown as it is, a kind, and an optional
// wrapped cause. Copies share the cause chain; errors are immutable values.
// Thread contract: immutable, safe to share between threads.
class [[nodiscard]] Error {
 public:
  static Error Msg(std::string text);
  static Error File(std::string text, std::string path, int system_errno = 0);
  static Error Cloud(int status, std::string code, std::string text);
  // A shared refusal value: every copy of the returned error is recognised
  // by Is(); another error with the same text is not.
  static Error Shared(std::string text);

  // A new error with its own text whose cause is this error.
  Error Wrap(std::string text) const;

  const std::string& text() const { return text_; }
  ErrorKind kind() const { return kind_; }
  const std::string& path() const { return detail_; }
  const std::string& code() const { return detail_; }
  int status() const { return status_; }
  // The errno of a failed system call (file errors), else 0.
  int system_errno() const { return errno_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or one of its causes is the shared value `target`.
  bool Is(const Error& target) const;
  // The first cloud error in the chain, or nullptr.
  const Error* FindCloud() const;

 private:
  Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  ErrorKind kind_;
  std::string text_;
  std::string detail_;  // path of a file error, code of a cloud error
  int status_ = 0;
  int errno_ = 0;
  std::shared_ptr<const void> identity_;  // set for shared values only
  std::shared_ptr<const Error> cause_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error::Msg(std::move(text)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// The error of a system call: the text of errno, with the path attached.
Error SystemError(int errnum, std::string path = {});

}  // namespace qb

#define QB_CONCAT_INNER(a, b) a##b
#define QB_CONCAT(a, b) QB_CONCAT_INNER(a, b)

// Returns the error of a Status/Result expression from the enclosing function.
#define RETURN_IF_ERROR(expr)                                   \
  do {                                                          \
    auto qb_status_ = (expr);                                   \
    if (!qb_status_) return ::std::unexpected(qb_status_.error()); \
  } while (false)

// Declares `lhs` from a Result expression, or returns its error.
#define ASSIGN_OR_RETURN(lhs, expr) \
  ASSIGN_OR_RETURN_IMPL(QB_CONCAT(qb_result_, __LINE__), lhs, expr)
#define ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)          \
  auto tmp = (expr);                                   \
  if (!tmp) return ::std::unexpected(tmp.error());     \
  lhs = std::move(*tmp)
