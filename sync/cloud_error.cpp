/*
 * Maps a cloud code to user-facing text through a fixed table, falling back to a generic prefix
 * with the code and status. CloudError wraps that text into a cloud-kind error, and IsCloudError
 * matches the first cloud error in an error's chain by status and code.
 */
#include "sync/cloud_error.h"


namespace qb::sync {
namespace {

struct CodeText {
  std::string_view code;
  std::string_view text;
};

constexpr CodeText kCodeTexts[] = {
    {"try_later", "尝试过于频繁，请稍后重试"},
    {"invalid_code", "验证码不正确或已过期，请重新获取"},
    {"invalid_password", "请设置 12–128 个字符的账户密码"},
    {"invalid_credentials", "邮箱或密码不正确；未设置密码时可使用验证码登录"},
};

}  // namespace

std::string CloudErrorText(int status, std::string_view code) {
  for (const CodeText& entry : kCodeTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  // Table entries ignore the status. An unlisted code, such as status 500 with code "boom",
  // becomes the prefix followed by "boom (500)".
  return "云同步：" + std::string(code) + " (" + std::to_string(status) + ")";
}

Error CloudError(int status, std::string code) {
  std::string text = CloudErrorText(status, code);
  return Error::Cloud(status, std::move(code), std::move(text));
}

bool IsCloudError(const Error& error, int status, std::string_view code) {
  const Error* cloud = error.FindCloud();
  return cloud != nullptr && cloud->status() == status && cloud->code() == code;
}

}  // namespace qb::sync
