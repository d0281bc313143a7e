// Preview images of items, kept as base64 text that callers decode.
#include "items/thumbnails.h"

#include "core/frame.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx::items {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64Encode(const unsigned char* bytes, std::size_t count) {
  std::string text;
  // Exact final length, so the appends below never outgrow it: 4 bytes give (4 + 2) / 3 * 4 = 8
  // characters, and 0 bytes give 0.
  text.reserve((count + 2) / 3 * 4);
  std::size_t k = 0;
  // Takes whole groups of three only, so 0, 1 or 2 bytes are left for the tail below.
  for (; k + 3 <= count; k += 3) {
    const unsigned group = (bytes[k] << 16) | (bytes[k + 1] << 8) | bytes[k + 2];
    // Needs no mask: unsigned bytes keep the group within 24 bits, so the top six are at most 63.
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
    text.push_back(kAlphabet[group & 63]);
  }
  if (count - k == 1) {
    // The two spare bits move to the top of a six-bit value: the single byte 77 gives 19 and 16,
    // hence "TQ==".
    text.push_back(kAlphabet[bytes[k] >> 2]);
    text.push_back(kAlphabet[(bytes[k] & 3) << 4]);
    text.append("==");
  } else if (count - k == 2) {
    // Sixteen bits split 6 + 6 + 4, the last four padded with two zero bits: 77, 97 gives 19, 22
    // and 4, hence "TWE=".
    const unsigned group = (bytes[k] << 8) | bytes[k + 1];
    text.push_back(kAlphabet[group >> 10]);
    text.push_back(kAlphabet[(group >> 4) & 63]);
    text.push_back(kAlphabet[(group & 15) << 2]);
    text.push_back('=');
  }
  return text;
}

}  // namespace tvx::items

namespace {
constexpr const char kUpdateThumbNail[] =
    "UPDATE Items SET ThumbNail = ?1, ThumbNailSize = ?2 WHERE ID = ?3";
// Selects by hash alone, whoever owns the item, whereas the update above goes by record id.
constexpr const char kSelectThumbNail[] = "SELECT ThumbNail FROM Items WHERE FileHash = ?1";
}  // namespace

TOLVEXSTORE_EXPORT(void)
SetThumbNail(const char* dbPath, int recordId, const char* image, int imageSize) {
  tvx::Guarded([&] {
    // No bytes to read from: store nothing rather than an image made up.
    if (image == nullptr && imageSize > 0) {
      // Traced here because the write that otherwise carries this text is skipped.
      tvx::platform::Trace("SetThumbNail\n");
      return;
    }
    // A size of zero or less clears the stored image, and a null image is accepted then.
    const std::string text =
        imageSize > 0 ? tvx::items::Base64Encode(reinterpret_cast<const unsigned char*>(image),
                                                 static_cast<std::size_t>(imageSize))
                      : std::string();
    // The size column takes the caller's byte count, not the length of the base64 text: a 4-byte
    // image stores 4 beside 8 characters.
    tvx::UnreportedWriteExport("SetThumbNail\n", dbPath, kUpdateThumbNail,
                               {tvx::Param::Text(text.c_str()), tvx::Param::IdText(imageSize),
                                tvx::Param::IdText(recordId)});
  });
}

TOLVEXSTORE_EXPORT(int)
GetThumbNail(char* output, const char* fileHash, const char* dbPath, int sizeQuery) {
  constexpr tvx::Reading reading = tvx::Reading::Of("GetThumbNail\n", tvx::Encoding::kFirstValue)
                                       .NoWait()
                                       .Unprepared(TVX_NO_VALUE, TVX_FAILED);
  const tvx::Output out =
      tvx::LeftAsIs(tvx::CallOf(tvx::SizeQueried::kGetThumbNail, fileHash, dbPath), output,
                    sizeQuery, tvx::kOutputLimit);
  return tvx::ReadingExport(reading, out, dbPath, kSelectThumbNail, {tvx::Param::Text(fileHash)});
}
