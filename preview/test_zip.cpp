/*
 * Builds ZIP archives in memory with libzip and reads the written bytes back into a string. It
 * rewrites the declared uncompressed size of a named entry by scanning for header signatures, and
 * loads fixture files from the source tree. Any failing step throws std::runtime_error through
 * Check, so a broken helper stops the test with a message.
 */
#include "preview/test_zip.h"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace qb::preview::testing {
namespace {

constexpr std::string_view kLocalHeader = "PK\x03\x04";
constexpr std::string_view kCentralHeader = "PK\x01\x02";
// Offsets within the local header and the central directory header.
constexpr std::size_t kLocalSize = 22, kLocalNameLength = 26, kLocalName = 30;
constexpr std::size_t kCentralSize = 24, kCentralNameLength = 28, kCentralName = 46;

// Throwing rather than returning keeps callers from going on with a null handle.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Little-endian: bytes 0x05 0x01 read as 0x0105, that is 261.
std::uint32_t ReadLe16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}

// Little-endian: 0x01020304 is written as 04 03 02 01.
void WriteLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Sets the size field of every header with `signature` that names `name`.
void PatchHeaders(std::string& zip, std::string_view signature, std::size_t size_at,
                  std::size_t name_length_at, std::size_t name_at, std::string_view name,
                  std::uint32_t size) {
  // Searching again from at + 1 visits every occurrence of the signature. Any occurrence whose
  // name field equals `name` is patched, and more than one header may match.
  for (std::size_t at = zip.find(signature); at != std::string::npos;
       at = zip.find(signature, at + 1)) {
    const std::size_t length = ReadLe16(zip, at + name_length_at);
    if (std::string_view(zip).substr(at + name_at, length) == name) {
      WriteLe32(zip, at + size_at, size);
    }
  }
}

}  // namespace

ZipMember File(std::string name, std::string content) {
  return ZipMember{.name = std::move(name), .content = std::move(content), .stored = false};
}

ZipMember Stored(std::string name, std::string content) {
  return ZipMember{.name = std::move(name), .content = std::move(content), .stored = true};
}

// The trailing '/' is what MakeZip takes as a folder.
ZipMember Folder(std::string name) { return ZipMember{.name = std::move(name) + "/", .content = {}, .stored = false}; }

std::string MakeZip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  Check(buffer != nullptr, "zip buffer");
  // zip_close would otherwise free the buffer source, and its bytes are read after closing.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  Check(archive != nullptr, "zip open");
  for (const ZipMember& member : members) {
    if (member.name.ends_with('/')) {
      Check(zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8) >= 0, "zip folder");
      continue;
    }
    // Passing 0 means libzip does not take the data, so member.content must outlive zip_close.
    // That holds because `members` is borrowed for the whole call.
    zip_source_t* source =
        zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
    Check(source != nullptr, "zip member source");
    const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    Check(index >= 0, "zip member");
    Check(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                   member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0,
          "zip compression");
  }
  // The archive is written into the buffer source only here.
  Check(zip_close(archive) == 0, "zip close");
  zip_error_fini(&error);

  // Reopening the kept source reads back the bytes zip_close wrote.
  Check(zip_source_open(buffer) == 0, "zip reopen");
  std::string bytes;
  char chunk[4096];
  zip_int64_t got;
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  return bytes;
}

// Both records are patched so a reader consulting either one sees the same size.
void SetDeclaredSize(std::string& zip, std::string_view name, std::uint32_t size) {
  PatchHeaders(zip, kLocalHeader, kLocalSize, kLocalNameLength, kLocalName, name, size);
  PatchHeaders(zip, kCentralHeader, kCentralSize, kCentralNameLength, kCentralName, name, size);
}

// QB_SOURCE_DIR must name the source root, or this throws.
std::string ReadTestdata(std::string_view name) {
  const char* root = std::getenv("QB_SOURCE_DIR");
  Check(root != nullptr, "QB_SOURCE_DIR is not set");
  const std::string path = std::string(root) + "/preview/testdata/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  Check(in.good(), "cannot open test data");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qb::preview::testing
