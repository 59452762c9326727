/*
 * Rejects tool calls whose arguments break the tool's catalogue schema. Each supplied member must
 * name a declared property and match its type. Integers must be non-negative whole numbers no
 * larger than an optional maximum, and then every required name must be present. The first failure
 * found is returned.
 */
#include "agent/mcp/validate.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "agent/mcp/catalogue.h"
#include "agent/mcp/codes.h"

namespace qb::agent::mcp {
namespace {

// The number as a double, or NaN when its text is not a finite number.
double NumberValue(const json::Value& v) {
  const std::string& text = v.as_number().text;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // The whole number text must be consumed by strtod; otherwise, or when the value is infinite,
  // NaN is returned and fails every comparison.
  if (end != text.c_str() + text.size() || !std::isfinite(d)) return std::nan("");
  return d;
}

Status CheckValue(const json::Value& property, const json::Value& value) {
  const std::string& type = property.Find("type")->as_string();
  bool matches = false;
  if (type == "string") {
    matches = value.is_string();
  } else if (type == "boolean") {
    matches = value.is_bool();
  } else if (type == "array") {
    matches = value.is_array();
  } else if (type == "integer" && value.is_number()) {
    const double d = NumberValue(value);
    // Negative numbers fail here, so they report a type error rather than out of range; 1e3 passes
    // as 1000.
    matches = std::isfinite(d) && d >= 0 && std::floor(d) == d;
    const json::Value* maximum = property.Find("maximum");
    if (matches && maximum != nullptr && d > NumberValue(*maximum)) {
      return Fail(codes::kArgumentOutOfRange);
    }
  }
  if (!matches) return Fail(codes::kInvalidArgumentType);
  return {};
}

}  // namespace

Status validate(std::string_view tool, const json::Value& args) {
  const json::Value* entry = FindTool(tool);
  if (entry == nullptr) return Fail(codes::kUnknownTool);
  const json::Value& schema = *entry->Find("inputSchema");
  const json::Value& properties = *schema.Find("properties");
  if (args.is_object()) {
    for (const auto& [name, value] : args.as_object()) {
      const json::Value* property = properties.Find(name);
      if (property == nullptr) return Fail(codes::kUnknownArgument);
      RETURN_IF_ERROR(CheckValue(*property, value));
    }
  }
  for (const json::Value& name : schema.Find("required")->as_array()) {
    // Null arguments satisfy no required name, so get_clip with null arguments fails here.
    if (!args.is_object() || args.Find(name.as_string()) == nullptr) {
      return Fail(codes::kRequiredArgumentMissing);
    }
  }
  return {};
}

}  // namespace qb::agent::mcp
