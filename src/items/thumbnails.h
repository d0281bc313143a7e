// Base64 text of an item's preview image.
#pragma once

#include <cstddef>
#include <string>

namespace tvx::items {

// Standard alphabet, groups completed with "=", no line breaks: 4 * ceil(n/3)
// characters for n bytes.
std::string Base64Encode(const unsigned char* bytes, std::size_t count);

}  // namespace tvx::items
