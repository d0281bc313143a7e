// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <memory>

#include "sha256.h"

namespace tvxtool {
namespace {

constexpr DWORD kDigestSize = 32;

struct CloseAlgorithm {
  void operator()(void* h) const { ::BCryptCloseAlgorithmProvider(h, 0); }
};
struct DestroyHash {
  void operator()(void* h) const { ::BCryptDestroyHash(h); }
};

class CngSha256 final : public Sha256 {
 public:
  bool Start() {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return false;
    }
    // Owned before the hash is created, so a failure below still closes the provider.
    algorithm_.reset(algorithm);
    BCRYPT_HASH_HANDLE hash = nullptr;
    // CNG allocates the hash object itself when given no buffer for it.
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
      return false;
    }
    hash_.reset(hash);
    return true;
  }

  bool Update(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // BCryptHashData takes a ULONG count.
    while (size > 0) {
      // At most 1 GiB a call: 2.5 GiB goes in as 1, 1 and 0.5 GiB. The cast is reached only by
      // sizes that fit a ULONG.
      const ULONG n = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      // The const_cast serves the signature alone; BCryptHashData does not modify its input.
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes), n, 0))) {
        return false;
      }
      bytes += n;
      size -= n;
    }
    return true;
  }

  bool Finish(std::string* hex) override {
    unsigned char md[kDigestSize];
    // CNG wants the buffer's size to match the hash length, so kDigestSize must be exact.
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_.get(), md, kDigestSize, 0))) return false;
    static constexpr char kDigits[] = "0123456789abcdef";
    hex->clear();
    for (unsigned char b : md) {
      hex->push_back(kDigits[b >> 4]);
      hex->push_back(kDigits[b & 15]);
    }
    return true;
  }

 private:
  // Members are destroyed in reverse order: the hash goes first, then the provider it came from.
  // Swapping the two declarations would turn that round.
  std::unique_ptr<void, CloseAlgorithm> algorithm_;
  std::unique_ptr<void, DestroyHash> hash_;
};

}  // namespace

std::unique_ptr<Sha256> NewSha256() {
  auto digest = std::make_unique<CngSha256>();
  if (!digest->Start()) return nullptr;
  return digest;
}

}  // namespace tvxtool
