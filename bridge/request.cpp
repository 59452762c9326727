#include "bridge/request.h"

#include <array>
#include <iterator>
#include <stdexcept>

#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/secret.h"

namespace qb::bridge {
namespace {

// The names the reader keeps; it skips every other member unread.
constexpr auto kMemberNames = [] {
  std::array<std::string_view, std::size(kRequestMembers)> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kRequestMembers[i].name;
  return names;
}();

// The most JSON values one request line may build: far beyond any list of
// clip ids or settings a host sends, and a few megabytes at most.
constexpr size_t kMaxRequestValues = 65536;

const json::Value kNull;
const std::string kEmptyText;

const RequestMember& MemberNamed(std::string_view name) {
  for (const RequestMember& m : kRequestMembers) {
    if (m.name == name) return m;
  }
  // The reader keeps nothing else.
  throw std::logic_error("request member outside the table");
}

template <typename T>
Status Decodes(const Result<T>& decoded) {
  if (!decoded) return Fail(decoded.error());
  return {};
}

// Checks one present, non-null member against its type.
Status CheckType(const RequestMember& member, const json::Value& v) {
  switch (member.type) {
    case MemberType::kAny:
      return {};
    case MemberType::kText:
      if (!v.is_string()) return Fail(json::WrongType(v, member.name, "string"));
      return {};
    case MemberType::kBool:
      if (!v.is_bool()) return Fail(json::WrongType(v, member.name, "bool"));
      return {};
    case MemberType::kTextList:
      if (!v.is_array()) return Fail(json::WrongType(v, member.name, "[]string"));
      for (const json::Value& e : v.as_array()) {
        if (!e.is_null() && !e.is_string()) return Fail(json::WrongType(e, member.name, "string"));
      }
      return {};
    case MemberType::kObject:
      if (!v.is_object()) return Fail(json::WrongType(v, member.name, "object"));
      return {};
    case MemberType::kCapture:
      return Decodes(core::CaptureContext::FromJson(v));
    case MemberType::kDeviceInfo:
      return Decodes(sync::DeviceInfo::FromJson(v));
  }
  return {};
}

}  // namespace

Result<Request> Request::Decode(std::string_view line) {
  ASSIGN_OR_RETURN(json::Value v, json::ParseMembers(line, json::ReadMode::kFirstValue,
                                                     json::ReadLimits{kMemberNames, kMaxRequestValues}));
  if (v.is_null()) return Request(json::Object());
  if (!v.is_object()) return Fail("json: cannot unmarshal " + std::string(json::TypeName(v)) + " into an object");
  // From here on the members are owned by the request, so secret texts are
  // wiped on every path, a refused line's included.
  Request request(std::move(v.as_object()));
  for (const auto& [name, member] : request.members_) {
    if (!member.is_null()) RETURN_IF_ERROR(CheckType(MemberNamed(name), member));
  }
  return request;
}

Request::~Request() {
  for (const RequestMember& m : kRequestMembers) {
    if (!m.secret) continue;
    if (auto it = members_.find(m.name); it != members_.end() && it->second.is_string()) Wipe(it->second.as_string());
  }
}

const json::Value* Request::find(std::string_view name) const {
  auto it = members_.find(name);
  return it == members_.end() || it->second.is_null() ? nullptr : &it->second;
}

const json::Value& Request::id() const {
  auto it = members_.find("id");
  return it == members_.end() ? kNull : it->second;
}

const std::string& Request::Text(MemberName<MemberType::kText> member) const {
  const json::Value* v = find(member.name);
  return v == nullptr ? kEmptyText : v->as_string();
}

bool Request::Bool(MemberName<MemberType::kBool> member) const {
  const json::Value* v = find(member.name);
  return v != nullptr && v->as_bool();
}

std::vector<std::string> Request::Strings(MemberName<MemberType::kTextList> member) const {
  std::vector<std::string> texts;
  const json::Value* v = find(member.name);
  if (v == nullptr) return texts;
  texts.reserve(v->as_array().size());
  for (const json::Value& e : v->as_array()) texts.push_back(e.is_null() ? std::string() : e.as_string());
  return texts;
}

const json::Value& Request::Object(MemberName<MemberType::kObject> member) const {
  const json::Value* v = find(member.name);
  return v == nullptr ? kNull : *v;
}

// The two records below were decoded once already when the line was checked,
// so reading them again cannot fail.
std::optional<core::CaptureContext> Request::Capture() const {
  const json::Value* v = find("capture");
  if (v == nullptr) return std::nullopt;
  return core::CaptureContext::FromJson(*v).value();
}

std::optional<sync::DeviceInfo> Request::DeviceInfo() const {
  const json::Value* v = find("deviceInfo");
  if (v == nullptr) return std::nullopt;
  return sync::DeviceInfo::FromJson(*v).value();
}

}  // namespace qb::bridge
