// Turns inputs of the result-text fuzzer into the texts they stand for and
// the reference reader's reading of each, one JSON object a line, so that
// the Python binding's decoder meets the same texts as the tool's.
// Arguments: files, or directories of them. Bytes go as hexadecimal.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "result_text_reference.h"

namespace {

using namespace tvx_fuzz::text;

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "\"";
}

template <typename T>
std::string Optional(const std::optional<T>& v) {
  if (!v) return "null";
  if constexpr (std::is_same_v<T, std::string>) {
    return Hex(*v);
  } else {
    return std::to_string(*v);
  }
}

std::string Json(const Case& k, const Reading& r) {
  std::string rows = "[";
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    rows += i > 0 ? ",[" : "[";
    for (std::size_t j = 0; j < r.rows[i].size(); ++j)
      rows += (j > 0 ? "," : "") + Hex(r.rows[i][j]);
    rows += "]";
  }
  rows += "]";
  return std::string("{\"form\":\"") + FormName(k.form) + "\",\"text\":" + Hex(k.text) +
         ",\"kind\":\"" + KindName(r.kind) + "\",\"columns\":" + Optional(r.columns) +
         ",\"count\":" + Optional(r.count) + ",\"total\":" + Optional(r.total) +
         ",\"rows\":" + rows + ",\"consistent\":" + (r.consistent ? "true" : "false") +
         ",\"message\":" + Hex(r.text) + "}";
}

void Emit(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Case k = MakeCase(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::cout << Json(k, Read(k.form, k.text)) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  for (int a = 1; a < argc; ++a) {
    const std::filesystem::path path(argv[a]);
    if (!std::filesystem::is_directory(path)) {
      Emit(path);
      continue;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) Emit(file);
  }
  return 0;
}
