#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/capture/capture_rules.h"
#include "sync/device_info.h"

namespace qb::bridge {

// What a request member must hold when it is present and not null.
enum class MemberType {
  kAny,         // any JSON value ("id")
  kText,
  kBool,
  kTextList,    // a list of texts (null entries read as "")
  kObject,      // any object
  kCapture,     // the capture context of a new clip
  kDeviceInfo,  // the host's device descriptor
};

struct RequestMember {
  std::string_view name;
  MemberType type;
  bool secret = false;  // wiped when the request is dropped
};

// The members a request line may carry. Every other member is skipped by
// the reader without being built. A member of the wrong type on any line,
// whatever its action, makes the line undecodable.
inline constexpr RequestMember kRequestMembers[] = {
    {"action", MemberType::kText},
    {"id", MemberType::kAny},
    {"base64", MemberType::kText, true},
    {"capture", MemberType::kCapture},
    {"clipId", MemberType::kText},
    {"clipIds", MemberType::kTextList},
    {"code", MemberType::kText},
    {"confirm", MemberType::kBool},
    {"deviceId", MemberType::kText},
    {"deviceInfo", MemberType::kDeviceInfo},
    {"email", MemberType::kText},
    {"endpoint", MemberType::kText},
    {"favourites", MemberType::kBool},
    {"group", MemberType::kText},
    {"html", MemberType::kText},
    {"kind", MemberType::kText},
    {"name", MemberType::kText},
    {"packetId", MemberType::kText},
    {"passphrase", MemberType::kText, true},
    {"password", MemberType::kText, true},
    {"path", MemberType::kText},
    {"query", MemberType::kText},
    {"recovery", MemberType::kBool},
    {"taskState", MemberType::kText},
    {"text", MemberType::kText, true},
    {"values", MemberType::kObject},
};

constexpr bool IsRequestMember(std::string_view name, MemberType type) {
  for (const RequestMember& m : kRequestMembers) {
    if (m.name == name) return m.type == type;
  }
  return false;
}

// The name of a member of type T, checked when the program is compiled: a
// handler cannot ask for a member the decoder neither kept nor type-checked.
template <MemberType T>
struct MemberName {
  // NOLINTNEXTLINE(google-explicit-constructor): written as a plain literal at the call.
  consteval MemberName(const char* text) : name(text) {
    if (!IsRequestMember(name, T)) throw "not a request member of this type";
  }
  std::string_view name;
};

// One decoded request line: the known members as they were sent, their
// types checked. Each handler reads only the members it needs; an absent
// or null member reads as empty, false or none.
// Thread contract: immutable after decoding; safe to read from any thread.
class Request {
 public:
  // Decodes the first JSON value of a line; numbers keep their exact text.
  [[nodiscard]] static Result<Request> Decode(std::string_view line);

  Request(Request&&) = default;
  Request& operator=(Request&&) = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  // Passphrases, passwords, recovery texts and content are wiped.
  ~Request();

  const std::string& action() const { return Text("action"); }
  // Echoed in the response; null when absent.
  const json::Value& id() const;

  const std::string& Text(MemberName<MemberType::kText> member) const;
  bool Bool(MemberName<MemberType::kBool> member) const;
  std::vector<std::string> Strings(MemberName<MemberType::kTextList> member) const;
  // Null or an object.
  const json::Value& Object(MemberName<MemberType::kObject> member) const;
  // "capture": passed on as the new clip's context; none when absent.
  std::optional<core::CaptureContext> Capture() const;
  // "deviceInfo", as sent (the engine normalises it); none when absent.
  std::optional<sync::DeviceInfo> DeviceInfo() const;

 private:
  explicit Request(json::Object members) : members_(std::move(members)) {}
  // The member, or nullptr when it is absent or null.
  const json::Value* find(std::string_view name) const;

  json::Object members_;  // only members of kRequestMembers, types checked
};

}  // namespace qb::bridge
