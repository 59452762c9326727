#pragma once

#include "base/error.h"
#include "base/json/value.h"

namespace qb::sync::testing {

// Answers of this side's code that the web client's tests check theirs
// against: canonical JSON texts, boxes, signed statements, a chunk, a pair
// box, a page of the operation log with the refusal each row earns, and a
// run of remote operations with the library and errors the merge leaves.
[[nodiscard]] Result<json::Value> MakeWebKnownAnswers();

// Checks a set of known answers with this side's code, so that the
// committed set and the native code cannot drift apart unnoticed; the
// first disagreement as the error.
[[nodiscard]] Status CheckWebKnownAnswers(const json::Value& answers);

}  // namespace qb::sync::testing
