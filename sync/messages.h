/*
 * Each text is an inline constexpr array, so it has one definition across every file that includes
 * it. Callers hand the texts to Fail or set them as status, and they reach the user unchanged. The
 * engine starts with kStatusWaiting, which the engine tests compare against.
 */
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
inline constexpr char kRequestTooLarge[] = "请求过大";
inline constexpr char kAnswerTooLarge[] = "服务器响应过大";
inline constexpr char kUnrecognisedAnswer[] = "同步服务返回了无法识别的数据";
inline constexpr char kDownloadTooLarge[] = "附件响应超过声明大小";
// Unlike its neighbours this text is in English; nothing in these files shows where it is compared
// or shown.
inline constexpr char kInvalidToken[] = "invalid session token";

// Error codes of the client's own.
inline constexpr char kCodeRequestFailed[] = "request_failed";
inline constexpr char kCodeUploadFailed[] = "asset_upload_failed";
inline constexpr char kCodeDownloadFailed[] = "asset_download_failed";

// Sign-in and vault connection.
inline constexpr char kPasswordSetupNeeded[] = "邮箱已验证，请使用密码设置流程完成首次登录";
inline constexpr char kIncompleteLogin[] = "服务器登录响应不完整";
inline constexpr char kOtherAccount[] = "当前资料库已连接其他账户，请保留并导出后再切换";
inline constexpr char kNewAccountNeedsPassphrase[] = "新账户尚无资料库，请设置新解密口令";
// Returned by DecodeCloudEnvelope both when the record's text does not parse and when the parsed
// value is not an envelope.
inline constexpr char kCloudEnvelopeDamaged[] = "云资料库密钥包损坏";
inline constexpr char kCloudIdentityMismatch[] = "云资料库身份不匹配";
inline constexpr char kCacheMismatch[] = "账户缓存与云端身份不匹配，原资料库已保留，请使用恢复文件连接云端";
inline constexpr char kSignInFirst[] = "请先登录账户";
inline constexpr char kAccountPasswordNeeded[] = "请输入账户密码以解密资料库";
inline constexpr char kWrongAccountPassword[] = "密码不正确，无法解密云端资料库";
inline constexpr char kEpochMismatch[] = "资料库密钥版本不匹配";
inline constexpr char kIdentityOrEpochMismatch[] = "资料库身份或密钥版本不匹配";
inline constexpr char kRecoveryOfOtherVault[] = "恢复文件不属于当前账户资料库";

// The sync cycle.
inline constexpr char kConnectFirst[] = "请先登录并连接云端";
inline constexpr char kSessionMismatch[] = "会话账户信息与本机不一致，请重新登录";
inline constexpr char kInvalidRefresh[] = "会话刷新响应无效";
inline constexpr char kCloudVaultChanged[] = "云端资料库身份发生变化，请重新登录并授权";
inline constexpr char kBadCertificate[] = "设备授权签名验证失败";
// CheckPage gives this one refusal for an unknown sender, a different key epoch and a failed
// signature alike.
inline constexpr char kBadPacket[] = "历史记录签名或密钥时期不正确";
// Given when a row's cursor is not strictly above the previous one, so an equal cursor is refused
// as well.
inline constexpr char kCursorStuck[] = "同步游标未前进";
// Given when the clip's part ids, in order, differ from the packet's asset ids.
inline constexpr char kAssetListMismatch[] = "附件清单与签名不一致";
inline constexpr char kTooManyPages[] = "历史分页超过限制，请重新同步";
inline constexpr char kInvalidAssetSize[] = "附件大小无效";
inline constexpr char kLocalAssetDamaged[] = "本地附件完整性验证失败";
// Filled with the number of failed packets and the first failure's text.
inline constexpr char kUploadsPending[] = "已拉取远端历史；%d 条上传待重试：%w";
inline constexpr char kAssetNotHere[] = "附件未在本机且尚未连接云端";
inline constexpr char kDownloadDamaged[] = "下载附件完整性验证失败";

// Devices and account management.
inline constexpr char kDeviceNameDamaged[] = "设备名称密文损坏";
inline constexpr char kRevokeSelf[] = "当前设备请使用退出云同步";
inline constexpr char kVaultIdentityChanged[] = "资料库身份变化";
inline constexpr char kConfirmDeletion[] = "请先确认账户删除及订阅说明";
inline constexpr char kConnectAccountFirst[] = "请先连接 Vantrel 账户";
inline constexpr char kInvalidDeletionReceipt[] = "服务器未返回有效的删除请求凭据";
inline constexpr char kDeletionNotStored[] = "删除请求已登记，但本机状态未保存；请断开同步连接";

// Status texts of the engine.
inline constexpr char kStatusWaiting[] = "等待云端同步";
inline constexpr char kStatusSyncing[] = "正在同步";
inline constexpr char kStatusVaultLocked[] = "资料库已锁定";
inline constexpr char kStatusSignInNeeded[] = "请登录并连接云端";
// Holds only "%d", so it can be filled with FillTemplate's default empty `wrapped`.
inline constexpr char kStatusPendingUploads[] = "%d 条待上传";
inline constexpr char kStatusSaved[] = "历史已保存到云端；附件按需缓存";
inline constexpr char kStatusRedownloaded[] = "本机同步位置超出云端记录，已从头重新下载历史";
inline constexpr char kStatusUnauthorized[] = "授权失效，请重新连接账户";
inline constexpr char kStatusFailed[] = "同步失败，待上传内容已暂存，将自动重试";
inline constexpr char kStatusSignedOut[] = "已退出云同步；本机历史保留";
inline constexpr char kStatusSignOutUnconfirmed[] = "已在本机断开；服务端会话未确认注销";
// Like the two texts before it, this reports a local disconnection as the result of an account
// operation.
inline constexpr char kStatusDeletionRequested[] = "删除请求已登记；本机已断开同步";

// The name of a device whose descriptor names nothing.
inline constexpr char kDefaultDeviceName[] = "Vantrel";

// Pairing.
inline constexpr char kInvalidPairingPublicKey[] = "配对公钥无效";
inline constexpr char kInvalidPairingPrivateKey[] = "配对密钥无效";
inline constexpr char kInvalidPairBox[] = "配对响应无效";
inline constexpr char kInvalidPairNonce[] = "配对随机数无效";
inline constexpr char kIncompletePairingCode[] = "请输入完整的 12 位授权码";
inline constexpr char kInvalidPairingQR[] = "无效的设备授权二维码";
inline constexpr char kAccountNotConnected[] = "请先连接账户";
inline constexpr char kFingerprintNotConfirmed[] = "请先查看并核对新设备校验码";
inline constexpr char kPairingRequestInvalid[] = "授权请求已失效";
inline constexpr char kPairingRequestElsewhere[] = "授权请求不属于当前资料库";
inline constexpr char kUnsupportedDeviceKind[] = "不支持的设备类型";
inline constexpr char kInvalidPendingSession[] = "登录会话无效";
inline constexpr char kSignInBeforePairing[] = "请先登录";
inline constexpr char kLoginExpired[] = "账号会话已过期，请重新登录";
inline constexpr char kPairingCodeFirst[] = "请先登录并生成授权码";
inline constexpr char kPairingCodeExpired[] = "授权码已过期，请重新登录生成";
inline constexpr char kPairingMaterialMismatch[] = "授权材料与账户资料库不匹配";

}  // namespace qb::sync

