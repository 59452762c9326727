#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/error.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/attachments/asset_store.h"

namespace qb::core {

// Receives content in order; an error stops the writer.
using ByteSink = std::function<Status(std::span<const uint8_t>)>;

// Writes a clip's content to the sink: the "text" of a text-like clip, or
// the chunks of its asset files in part order. Each asset file is checked
// against its part record (length and SHA-256) before it is decrypted under
// the clip's file key and the part's stored context, so a damaged, swapped
// or foreign file is never delivered; each plaintext chunk is wiped once
// the sink has it. At most one chunk is held at a time.
[[nodiscard]] Status writeClip(const AssetStore& store, const json::Value& clip, const ByteSink& sink);

// A sink that keeps one window [offset, offset + length) of the content
// written to it.
struct rangeWriter {
  int64_t offset = 0;
  int64_t length = 0;
  int64_t position = 0;  // content position of the next byte written
  SecretBytes data;

  // Always takes all the bytes.
  size_t Write(std::span<const uint8_t> p);
};

}  // namespace qb::core
