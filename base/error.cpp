/*
 * Builds Error values of each kind and walks their cause chains. Wrap stores a copy of the current
 * error as a shared immutable cause, so Is and FindCloud can follow cause() from the outermost
 * error down to the innermost one.
 */
#include "base/error.h"

#include <cstring>

namespace qb {

Error Error::Msg(std::string text) { return Error(ErrorKind::kPlain, std::move(text)); }

Error Error::File(std::string text, std::string path, int system_errno) {
  Error e(ErrorKind::kFile, std::move(text));
  e.detail_ = std::move(path);
  e.errno_ = system_errno;
  return e;
}

Error Error::Cloud(int status, std::string code, std::string text) {
  Error e(ErrorKind::kCloud, std::move(text));
  e.status_ = status;
  e.detail_ = std::move(code);
  return e;
}

Error Error::Shared(std::string text) {
  Error e(ErrorKind::kShared, std::move(text));
  // A fresh one-byte allocation serves only as an identity: copies share the pointer, while a
  // second Shared call with the same text gets another.
  e.identity_ = std::make_shared<char>(0);
  return e;
}

Error Error::Wrap(std::string text) const {
  Error e(ErrorKind::kPlain, std::move(text));
  e.cause_ = std::make_shared<const Error>(*this);
  return e;
}

bool Error::Is(const Error& target) const {
  // An error that is not a shared value has no identity, so nothing matches it, not even itself.
  if (!target.identity_) return false;
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->identity_ == target.identity_) return true;
  }
  return false;
}

const Error* Error::FindCloud() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->kind_ == ErrorKind::kCloud) return e;
  }
  return nullptr;
}

Error SystemError(int errnum, std::string path) {
  std::string text = std::strerror(errnum);
  if (path.empty()) return Error::Msg(std::move(text));
  // The path leads the text: path "/tmp/x" gives "/tmp/x: " followed by the errno text, and the
  // errno is kept.
  return Error::File(path + ": " + text, std::move(path), errnum);
}

}  // namespace qb
