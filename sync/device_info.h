#pragma once

#include <string>
#include <string_view>

#include "protocol/records.h"

namespace qb::sync {

using protocol::DeviceInfo;

// Drops Latin-1 control characters (U+0000-U+001F, U+007F-U+009F), trims
// Unicode white space and keeps at most the first 80 code points.
std::string cleanDeviceText(std::string_view s);

// Cleans the texts, keeps only a known platform (exact match, else
// "unknown") and names the device after its model, or "Vantrel", when the
// name is empty.
DeviceInfo normalizeDeviceInfo(const DeviceInfo& d);

// This machine: its host name, platform "mac", OS version "darwin".
DeviceInfo defaultDeviceInfo();

// A published descriptor; bytes that are not a descriptor with a name are
// taken as a bare name, as older devices published it.
DeviceInfo decodeDeviceInfo(std::string_view raw);

// The descriptor's JSON text: the plaintext of every published name cipher.
std::string deviceNameBytes(const DeviceInfo& d);

}  // namespace qb::sync
