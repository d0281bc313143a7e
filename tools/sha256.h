// SHA-256 through the EVP interface, fed in chunks so that a file of any
// size passes through a fixed buffer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tvxtool {

std::string Sha256Hex(std::string_view bytes);

// Lowercase hex digest of a file's content; false with a reason when it
// cannot be read. progress gets the size of every chunk read.
bool Sha256File(const std::string& path, std::string* hex, std::string* error,
                const std::function<void(std::size_t)>& progress = {});

}  // namespace tvxtool
