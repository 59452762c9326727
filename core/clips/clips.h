#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/capture/capture_rules.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/vault/vault.h"

namespace qb::core {

// Text clips, listing, edits of one clip, groups and retention. Each change
// is one mutate; every failure leaves the vault as it was. Values handed out
// are deep copies.
// Thread contract: these functions take the vault's mutex only through its
// mutate, MutateAdding, Query and Search; they may be called from any thread.

// Adds a text or link clip through the capture gate; the new clip.
[[nodiscard]] Result<json::Value> AddText(Vault& vault, std::string_view text, std::string_view html,
                                          const std::optional<CaptureContext>& context);

// Live clips matching the filters, newest first (empty filters match all).
[[nodiscard]] Result<std::vector<json::Value>> List(const Vault& vault, std::string_view query, std::string_view kind,
                                                    std::string_view group, bool favourites);
// One window of what List gives: at most `limit` records from `offset`,
// and how many match in all; only the window's records are copied.
struct ListWindow {
  std::vector<json::Value> records;
  size_t total = 0;
};
[[nodiscard]] Result<ListWindow> ListRange(const Vault& vault, std::string_view query, std::string_view kind,
                                           std::string_view group, bool favourites, size_t offset, size_t limit);
// The same window as each record's stored canonical text (what the vault
// file holds for it), copied out without building the records. The texts
// are clip contents and are wiped when dropped.
struct TextWindow {
  SecretString texts;  // the records' texts one after another
  std::vector<std::pair<size_t, size_t>> spans;  // where each lies in `texts`
  size_t total = 0;

  size_t size() const { return spans.size(); }
  std::string_view record(size_t i) const { return std::string_view(texts).substr(spans[i].first, spans[i].second); }
};
[[nodiscard]] Result<TextWindow> ListTextRange(const Vault& vault, std::string_view query, std::string_view kind,
                                               std::string_view group, bool favourites, size_t offset, size_t limit);
// One live clip ("clip not found" for missing and deleted records).
[[nodiscard]] Result<json::Value> Find(const Vault& vault, std::string_view id);

[[nodiscard]] Status Favourite(Vault& vault, std::string_view id);  // toggles
[[nodiscard]] Status SetFavourite(Vault& vault, std::string_view id, bool value);
// Sets the clip's group; the empty name ungroups it.
[[nodiscard]] Status SetGroup(Vault& vault, std::string_view id, std::string_view name);
[[nodiscard]] Status AddGroup(Vault& vault, std::string_view name);
// Stores the text recognised in an image clip.
[[nodiscard]] Status SetOCR(Vault& vault, std::string_view id, std::string_view text);
// Makes the group records missing for names of the group list.
[[nodiscard]] Status EnsureGroupsSynced(Vault& vault);

// Replaces a record by a tombstone and drops its unsent packets.
[[nodiscard]] Status Delete(Vault& vault, std::string_view id);
// Deletes clips older than their retention period; how many.
[[nodiscard]] Result<int64_t> DeleteExpired(Vault& vault);

// The shared path of every change to one live clip, on the state mutate
// gave: `change` edits a copy, then the copy gets a fresh version and this
// device as author.
[[nodiscard]] Status edit(State& state, const PacketKeys& keys, std::string_view id,
                          const std::function<void(json::Value&)>& change);

}  // namespace qb::core
