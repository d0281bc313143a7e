// The base64 text thumbnails are stored as, written independently of the
// library's encoder so the tests can check it.
#pragma once

#include <string>

namespace tvx_test {

inline std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  auto at = [&bytes](std::size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u;
  };
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const unsigned group = (at(k) << 16) | (at(k + 1) << 8) | at(k + 2);
    const std::size_t left = bytes.size() - k;
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return text;
}

}  // namespace tvx_test
