#pragma once

#include <optional>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::bridge {

// What one action produced: data (also next to an error) and an error.
struct Outcome {
  std::optional<json::Value> data;
  std::optional<Error> error;

  static Outcome Data(json::Value v) { return Outcome{std::move(v), std::nullopt}; }
  static Outcome Failure(Error e) { return Outcome{std::nullopt, std::move(e)}; }
  // Success without data: the response carries no "data" member.
  static Outcome None() { return Outcome{}; }
  // Success without data, or the error alone.
  static Outcome Of(const Status& s) { return s ? None() : Failure(s.error()); }
  // The value as data, or the error alone.
  template <typename T>
  static Outcome Of(Result<T> r) {
    return r ? Data(json::Value(std::move(*r))) : Failure(std::move(r).error());
  }
};

}  // namespace qb::bridge
