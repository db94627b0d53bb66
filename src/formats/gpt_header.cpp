// The GPT header (gpt_header.h).
#include "formats/gpt_header.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace vantor::gpt {

namespace {

constexpr std::size_t kSectorBytes = 512;
constexpr std::size_t kCrcField = 0x10;

}  // namespace

std::uint32_t crc32Of(Bytes bytes, std::uint32_t crc) {
    // zlib takes at most 4 GiB per call; the pieces here are far smaller.
    return static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::optional<Header> decodeHeader(Bytes sector) {
    if (sector.size() < kSectorBytes || !hasText(sector, 0, "EFI PART")) return std::nullopt;
    Header h;
    h.headerSize = le32(sector, 0x0C);
    h.headerCrc = le32(sector, kCrcField);
    h.myLba = le64(sector, 0x18);
    h.alternateLba = le64(sector, 0x20);
    h.entriesLba = le64(sector, 0x48);
    h.entryCount = le32(sector, 0x50);
    h.entrySize = le32(sector, 0x54);
    h.entriesCrc = le32(sector, 0x58);
    // The checksum covers headerSize bytes: at least the 92 of the fields
    // above, at most the sector.
    if (h.headerSize >= 92 && h.headerSize <= kSectorBytes) {
        std::array<std::uint8_t, kSectorBytes> copy{};
        std::copy_n(sector.begin(), h.headerSize, copy.begin());
        std::fill_n(copy.begin() + kCrcField, 4, std::uint8_t{0});
        h.headerIntact = crc32Of(Bytes(copy).first(h.headerSize)) == h.headerCrc;
    }
    return h;
}

}  // namespace vantor::gpt
