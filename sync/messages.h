#pragma once

// The sync subsystem's own texts, shown to the user as they are.
namespace qb::sync {

// Endpoint and request building.
inline constexpr char kInvalidEndpoint[] = "同步地址无效，不能包含凭据、查询参数或片段";
inline constexpr char kHttpsRequired[] = "同步服务必须使用 HTTPS；HTTP 仅允许本机开发服务";
inline constexpr char kInvalidPath[] = "非法 API 路径";

// Exchanges.
inline constexpr char kConnectFailed[] = "无法连接同步服务，请检查网络后重试";
inline constexpr char kUploadConnectFailed[] = "附件上传连接失败";
inline constexpr char kInvalidSigningKey[] = "设备签名密钥无效";
inline constexpr char kRequestTooLarge[] = "请求过大";
inline constexpr char kAnswerTooLarge[] = "服务器响应过大";
inline constexpr char kUnrecognisedAnswer[] = "同步服务返回了无法识别的数据";
inline constexpr char kDownloadTooLarge[] = "附件响应超过声明大小";
inline constexpr char kInvalidToken[] = "invalid session token";

// Error codes of the client's own.
inline constexpr char kCodeRequestFailed[] = "request_failed";
inline constexpr char kCodeUploadFailed[] = "asset_upload_failed";
inline constexpr char kCodeDownloadFailed[] = "asset_download_failed";

// Status texts of the engine.
inline constexpr char kStatusWaiting[] = "等待云端同步";
inline constexpr char kStatusSyncing[] = "正在同步";
inline constexpr char kStatusVaultLocked[] = "资料库已锁定";
inline constexpr char kStatusSignInNeeded[] = "请登录并连接云端";
inline constexpr char kStatusPendingUploads[] = "%d 条待上传";
inline constexpr char kStatusSaved[] = "历史已保存到云端；附件按需缓存";
inline constexpr char kStatusUnauthorized[] = "授权失效，请重新连接账户";
inline constexpr char kStatusFailed[] = "同步失败，待上传内容已暂存，将自动重试";
inline constexpr char kStatusSignedOut[] = "已退出云同步；本机历史保留";
inline constexpr char kStatusSignOutUnconfirmed[] = "已在本机断开；服务端会话未确认注销";
inline constexpr char kStatusDeletionRequested[] = "删除请求已登记；本机已断开同步";

// The name of a device whose descriptor names nothing.
inline constexpr char kDefaultDeviceName[] = "Vantrel";

}  // namespace qb::sync
