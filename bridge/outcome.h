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
  // Success without data, or the error.
  static Outcome From(const Status& status) { return status ? None() : Failure(status.error()); }
  // The value as data, or the error.
  template <typename T>
  static Outcome From(Result<T> result) {
    if (!result) return Failure(std::move(result).error());
    return Data(json::Value(std::move(*result)));
  }
};

}  // namespace qb::bridge
