#include "sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace tvxtool {
namespace {

constexpr std::size_t kChunk = std::size_t{64} * 1024;

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
  }
  bool ok() const { return ctx_ != nullptr; }
  bool Update(const void* data, std::size_t size) {
    return ok() && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }
  bool Hex(std::string* hex) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok() || EVP_DigestFinal_ex(ctx_.get(), md, &length) != 1) return false;
    static constexpr char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned int k = 0; k < length; ++k) {
      hex->push_back(kDigits[md[k] >> 4]);
      hex->push_back(kDigits[md[k] & 15]);
    }
    return true;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
  Digest digest;
  std::string hex;
  if (!digest.Update(bytes.data(), bytes.size()) || !digest.Hex(&hex)) return std::string();
  return hex;
}

bool Sha256File(const std::string& path, std::string* hex, std::string* error,
                const std::function<void(std::size_t)>& progress) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = std::generic_category().message(errno);
    return false;
  }
  Digest digest;
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), file.get());
    if (n > 0) {
      if (!digest.Update(chunk.data(), n)) break;
      if (progress) progress(n);
    }
    if (n < chunk.size()) break;
  }
  if (std::ferror(file.get())) {
    *error = std::generic_category().message(errno);
    return false;
  }
  if (!digest.Hex(hex)) {
    *error = "the digest failed";
    return false;
  }
  return true;
}

}  // namespace tvxtool
