#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json/value.h"

namespace qb::bridge {

// What one action produced: data (also next to an error) and an error.
// Large data may come already written as canonical JSON text.
struct Outcome {
  std::optional<json::Value> data;
  std::optional<Error> error;
  std::optional<std::string> data_text;

  static Outcome Data(json::Value v) { return Outcome{std::move(v), std::nullopt, std::nullopt}; }
  static Outcome DataText(std::string canonical) { return Outcome{std::nullopt, std::nullopt, std::move(canonical)}; }
  static Outcome Failure(Error e) { return Outcome{std::nullopt, std::move(e), std::nullopt}; }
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
