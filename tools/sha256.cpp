/*
 * Hashes a text in one call, and streams and files in 64 KiB chunks. Sha256File wraps an open file
 * in a ChunkReader, runs Sha256Chunks over it and keeps the hex only if the file's state is the
 * same before and after; otherwise it starts over with a new handle and digest.
 */
#include "sha256.h"

#include <vector>

namespace tvxtool {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  const std::unique_ptr<Sha256> digest = NewSha256();
  std::string hex;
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
    // A count of zero is the only end of input, so a reader must not give it while more is to
    // come.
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

FileHash Sha256File(const std::filesystem::path& path, FileDigest* digest, std::string* error,
                    const FileHashHooks& hooks, int readings) {
  digest->hex.clear();
  for (int reading = 1; reading <= readings; ++reading) {
    platform::InputFile file;
    platform::FileState before;
    if (!file.Open(path, error) || !file.State(&before, error)) return FileHash::kFailed;
    // Set before the checks below, so that the caller can name the kind of a file that is not
    // regular.
    digest->state = before;
    if (!before.regular) return FileHash::kNotRegular;
    if (hooks.measured) hooks.measured(reading);
    // Exactly the bytes measured: what a writer appends meanwhile is not
    // read, and shows in the size taken after.
    std::uintmax_t left = before.size;
    bool endedEarly = false;
    const ChunkReader read = [&](unsigned char* buffer, std::size_t size, std::size_t* count,
                                 std::string* why) {
      *count = 0;
      // For 100000 bytes the reads want 65536, then 34464, then 0, which ends the loop.
      const std::size_t want = left < size ? static_cast<std::size_t>(left) : size;
      if (want == 0) return true;
      if (!file.Read(buffer, want, count, why)) return false;
      // Sha256Chunks takes this for a normal end, so the flag carries the shortfall out to the
      // check after it.
      endedEarly = *count == 0;
      left -= *count;
      return true;
    };
    const std::unique_ptr<Sha256> sha = NewSha256();
    std::string hex;
    if (!Sha256Chunks(sha.get(), read, &hex, error, hooks.progress)) return FileHash::kFailed;
    platform::FileState after;
    if (!file.State(&after, error)) return FileHash::kFailed;
    if (!endedEarly && after.size == before.size && after.stamp == before.stamp) {
      digest->hex = hex;
      return FileHash::kHashed;
    }
  }
  // Also the answer when readings is below 1, with the file never opened.
  return FileHash::kChanging;
}

}  // namespace tvxtool
