/*
 * Computes SHA-256 as hex text for bytes in memory, for chunks from a reader and for files.
 * Sha256File wraps the open file in a reader and hands it to Sha256Chunks, which feeds the digest
 * until the reader delivers nothing.
 */
#include "sha256.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform.h"

namespace tvxtool {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  const std::unique_ptr<Sha256> digest = NewSha256();
  std::string hex;
  // With no error text to fill, an empty string is the sign of failure.
  if (!digest || !digest->Update(bytes.data(), bytes.size()) || !digest->Finish(&hex)) {
    return std::string();
  }
  return hex;
}

bool Sha256Chunks(Sha256* digest, const ChunkReader& read, std::string* hex, std::string* error,
                  const ChunkProgress& progress) {
  hex->clear();
  if (digest == nullptr) {
    *error = "SHA-256 is not available";
    return false;
  }
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    std::size_t n = 0;
    if (!read(chunk.data(), chunk.size(), &n, error)) return false;
    // Only an empty read ends the input, not a short one: 70000 bytes come from a file as 65536,
    // 4464 and 0.
    if (n == 0) break;
    if (!digest->Update(chunk.data(), n)) {
      *error = "the digest failed";
      return false;
    }
    if (progress) progress(n);
  }
  if (!digest->Finish(hex)) {
    hex->clear();
    *error = "the digest failed";
    return false;
  }
  return true;
}

bool Sha256File(const std::filesystem::path& path, std::string* hex, std::string* error,
                const ChunkProgress& progress) {
  hex->clear();
  std::unique_ptr<FILE, int (*)(FILE*)> file(platform::OpenForReading(path), std::fclose);
  if (!file) {
    *error = std::generic_category().message(errno);
    return false;
  }
  const ChunkReader read = [&file](unsigned char* buffer, std::size_t size, std::size_t* count,
                                   std::string* why) {
    // fread need not set errno, so an old value is cleared first and EIO serves where none was
    // set.
    errno = 0;
    *count = std::fread(buffer, 1, size, file.get());
    if (*count < size && std::ferror(file.get())) {
      *why = std::generic_category().message(errno != 0 ? errno : EIO);
      return false;
    }
    return true;
  };
  const std::unique_ptr<Sha256> digest = NewSha256();
  // If no digest could be made, the pointer is null and Sha256Chunks reports it.
  return Sha256Chunks(digest.get(), read, hex, error, progress);
}

}  // namespace tvxtool
