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
};

}  // namespace qb::bridge
