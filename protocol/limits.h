#pragma once

#include <cstddef>
#include <cstdint>

namespace qb::protocol {

// Bounds of a sealed attachment chunk, in bytes.
inline constexpr int64_t kMinChunkSize = 40;
inline constexpr int64_t kMaxChunkSize = 5242880;  // 5 MiB

// The canonical text of one operation packet, at most.
inline constexpr size_t kMaxPacketText = 5 * 1024 * 1024;
// The JSON text of a vault's key envelope, at most.
inline constexpr size_t kMaxEnvelopeText = 1024 * 1024;
// A device's sealed descriptor ("nameCipher"), at most.
inline constexpr size_t kMaxNameCipher = 64 * 1024;

// Rows of the operation log per page; a page this full means more may follow.
inline constexpr int64_t kOperationPageSize = 100;

// Request body limits: each endpoint takes one of these.
inline constexpr size_t kMaxPacketBody = kMaxPacketText + 1024;  // an operation's packet
inline constexpr size_t kMaxChunkBody = kMaxChunkSize;
inline constexpr size_t kMaxRecordBody = 1024 * 1024;  // vault envelopes, device records, pairing payloads
inline constexpr size_t kMaxFormBody = 64 * 1024;      // sign-in forms, small commands, reads

}  // namespace qb::protocol
