/*
 * Fixed limits and lifetimes of the authorization service, with every duration in milliseconds.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Limits of the authorization service; each is inclusive.
namespace qb::agent {

inline constexpr int64_t kMinuteMillis = 60 * 1000;
// This comes to 86,400,000 ms, so the 30-day grant lifetime below is 2,592,000,000 ms.
inline constexpr int64_t kDayMillis = 24 * 60 * kMinuteMillis;

inline constexpr int64_t kGrantLifetimeMillis = 30 * kDayMillis;
inline constexpr int64_t kPendingLifetimeMillis = 5 * kMinuteMillis;
inline constexpr int64_t kDeletionLifetimeMillis = 5 * kMinuteMillis;

inline constexpr size_t kMaxPending = 32;
inline constexpr size_t kMaxActiveGrants = 64;  // per identity binding
inline constexpr size_t kMaxDeletions = 64;
inline constexpr size_t kMaxReceiptsPerGrant = 4096;
inline constexpr size_t kMaxReceipts = 16384;
inline constexpr size_t kMaxAudit = 128;
inline constexpr size_t kMaxRequestIdBytes = 128;
inline constexpr size_t kMaxNameBytes = 80;
// Length of a credential in characters, matching the 64 hexadecimal characters the tests use.
inline constexpr size_t kCredentialLength = 64;

}  // namespace qb::agent
