// SHA-256 of texts and files, fed in chunks so that a file of any size
// passes through a fixed buffer. The digest itself is the platform's:
// OpenSSL's EVP interface on POSIX systems (sha256_posix.cpp), Windows'
// CNG in bcrypt.dll (sha256_win32.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tvxtool {

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual bool Update(const void* data, std::size_t size) = 0;
  // Lowercase hex; the digest takes no more updates after it.
  virtual bool Finish(std::string* hex) = 0;
};

// nullptr when the platform's implementation cannot be set up.
std::unique_ptr<Sha256> NewSha256();

// Empty when the digest failed.
std::string Sha256Hex(std::string_view bytes);

// Fills buffer with up to size bytes and sets *count (0 at the end); false
// with a reason on a read error.
using ChunkReader = std::function<bool(unsigned char* buffer, std::size_t size, std::size_t* count,
                                       std::string* error)>;
using ChunkProgress = std::function<void(std::size_t)>;

// Hashes what read gives until its end. A read or digest error fails the
// whole: false with a reason and hex left empty, never a digest of part of
// the content. progress gets the size of every chunk hashed.
bool Sha256Chunks(Sha256* digest, const ChunkReader& read, std::string* hex, std::string* error,
                  const ChunkProgress& progress = {});

// Lowercase hex digest of a file's content, as Sha256Chunks.
bool Sha256File(const std::filesystem::path& path, std::string* hex, std::string* error,
                const ChunkProgress& progress = {});

}  // namespace tvxtool
