/*
 * Readers take a shared lock and writers an exclusive one on one mutex; SetSuccess changes text
 * and time under one lock, so no reader sees them apart.
 */
#include "sync/status_board.h"

namespace qb::sync {

std::string StatusBoard::Text() const {
  ReaderLock lock(mu_);
  return text_;
}

int64_t StatusBoard::LastSuccess() const {
  ReaderLock lock(mu_);
  return last_success_;
}

void StatusBoard::Set(std::string text) {
  WriterLock lock(mu_);
  text_ = std::move(text);
}

void StatusBoard::SetSuccess(std::string text, int64_t done) {
  WriterLock lock(mu_);
  text_ = std::move(text);
  last_success_ = done;
}

}  // namespace qb::sync
