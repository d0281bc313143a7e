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

#include "platform.h"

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

// What Sha256File measured, and the digest of exactly that content.
struct FileDigest {
  std::string hex;  // empty unless hashed
  platform::FileState state;
};

enum class FileHash {
  kHashed,
  kNotRegular,  // no plain file (state.kind says what); nothing read
  kChanging,    // its size or time changed during every reading
  kFailed,      // it cannot be opened or read: error says why
};

struct FileHashHooks {
  ChunkProgress progress;  // each chunk hashed, of every reading
  // Each reading, numbered from 1, once the file is measured and before its
  // first byte is read.
  std::function<void(int reading)> measured;
};

// Hashes a file as it is at one moment: its type, size and time taken on the
// open handle, exactly that many bytes hashed, size and time taken again at
// the end. A file that changed meanwhile (or ended early) is read again, up
// to readings times in all.
FileHash Sha256File(const std::filesystem::path& path, FileDigest* digest, std::string* error,
                    const FileHashHooks& hooks = {}, int readings = 3);

}  // namespace tvxtool
