/*
 * Wraps an OpenSSL EVP context. NewSha256 makes the context and starts it before handing the
 * object out, so Update and Finish can use ctx_ without testing it.
 */
#include <openssl/evp.h>

#include "sha256.h"

namespace tvxtool {
namespace {

class EvpSha256 final : public Sha256 {
 public:
  EvpSha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {}
  // EVP_MD_CTX_new gives null when it cannot allocate, hence the test before the context is used.
  bool Start() { return ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

  bool Update(const void* data, std::size_t size) override {
    return EVP_DigestUpdate(ctx_.get(), data, size) == 1;
  }

  bool Finish(std::string* hex) override {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &length) != 1) return false;
    static constexpr char kDigits[] = "0123456789abcdef";
    hex->clear();
    // The high half of a byte comes first: 0xba becomes 'b', then 'a'.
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

std::unique_ptr<Sha256> NewSha256() {
  auto digest = std::make_unique<EvpSha256>();
  if (!digest->Start()) return nullptr;
  return digest;
}

}  // namespace tvxtool
