#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "core/capture/capture_rules.h"

namespace qb::bridge {

// One decoded request line. Members not listed are ignored; a member of the
// wrong type makes the whole line undecodable.
struct Request {
  std::vector<std::string> clip_ids;
  std::string task_state;
  std::optional<core::CaptureContext> capture;  // absent or null: none given
  json::Value device_info;  // null or an object of the device descriptor
  json::Value id;           // echoed in the response; null when absent
  std::string action;
  std::string passphrase;
  bool recovery = false;
  bool confirm = false;
  std::string query;
  std::string kind;
  std::string group;
  bool favourites = false;
  std::string text;
  std::string html;
  std::string path;
  std::string name;
  std::string base64;
  std::string clip_id;
  std::string packet_id;
  std::string device_id;
  std::string endpoint;
  std::string email;
  std::string code;
  std::string password;
  json::Value values;  // null or an object of settings

  Request() = default;
  Request(const Request&) = default;
  Request& operator=(const Request&) = default;
  Request(Request&&) = default;
  Request& operator=(Request&&) = default;
  // Passphrases, passwords and recovery texts are wiped when dropped.
  ~Request();
};

// Decodes the first JSON value of a line; numbers keep their exact text.
[[nodiscard]] Result<Request> DecodeRequest(std::string_view line);

}  // namespace qb::bridge
