/*
 * Holds the bridge's fixed answer texts, in Chinese, as inline constexpr char arrays. Most are
 * errors placed in an answer's "error" member; kUnencodable is itself a whole response.
 */
#pragma once

// The fixed texts the bridge answers with.
namespace qb::bridge::message {
inline constexpr char kEmptyDirectory[] = "资料库目录不能为空";
inline constexpr char kUnsafeLockPath[] = "资料库锁路径不安全";
inline constexpr char kLockHeld[] = "此资料库正在由另一个客户端使用，请先退出旧进程";
inline constexpr char kTooLarge[] = "请求过大";
inline constexpr char kMalformed[] = "请求格式不正确";
inline constexpr char kClosed[] = "客户端已关闭";
inline constexpr char kUnsupported[] = "不支持的客户端操作";
// Unlike the others this is a complete JSON response, ok false, with no id member.
inline constexpr char kUnencodable[] = R"({"ok":false,"error":"无法编码响应"})";
inline constexpr char kFault[] = "请求无法处理，资料库仍保留";
// The text the pairing tests expect when approving or listing grants before a ready account.
inline constexpr char kNotReady[] = "请先登录并完成云端同步";
inline constexpr char kCreateThroughAccount[] = "请登录账户，由云端创建资料库";
inline constexpr char kStatusLocked[] = "资料库已锁定";
// The thumbnail tests expect this text for a clip that is not an image.
inline constexpr char kNoThumbnail[] = "此内容没有本机图片缩略图";
// Refusals of "config".
inline constexpr char kMissingValues[] = "缺少设置值";
inline constexpr char kSwitchNotBool[] = "开关设置必须为布尔值";
// The text lists the only accepted day counts for retention.
inline constexpr char kBadRetention[] = "保留期限只能是 0、7、30 或 90 天";
inline constexpr char kBadExcludedApps[] = "来源排除设置无效";
inline constexpr char kBadEmail[] = "邮箱设置无效";
inline constexpr char kNotChangeable[] = "不允许修改此设置：";  // followed by the key as sent
inline constexpr char kNotInteger[] = "必须是整数";
}  // namespace qb::bridge::message
