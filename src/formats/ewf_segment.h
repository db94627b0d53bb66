#pragma once
// The frame of an EWF (E01) segment file: its 13-byte header and the chain of
// 76-byte section descriptors. libewf reads the image; these decoders only
// tell, when it says the set is incomplete, which segment file is missing or
// cut short.
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace vantor::ewf {

inline constexpr std::size_t kFileHeaderBytes = 13;
inline constexpr std::size_t kSectionBytes = 76;

struct FileHeader {
    // 0x00 "EVF\x09\x0d\x0a\xff\x00", 0x08 fields start (1)
    std::uint16_t segmentNumber = 0;  // 0x09, from 1
    // 0x0B fields end (0)
};
std::optional<FileHeader> decodeFileHeader(Bytes header);

struct Section {
    std::string type;             // 0x00, 16 bytes NUL-padded: "header", "volume", "sectors", "table", "next", "done", ...
    std::uint64_t nextOffset = 0; // 0x10, where the next section starts in this file
    std::uint64_t size = 0;       // 0x18, descriptor included
    // 0x20 40 bytes padding, 0x48 Adler-32 of the bytes before it
};
// nullopt when the descriptor's checksum does not hold.
std::optional<Section> decodeSection(Bytes descriptor);

}  // namespace vantor::ewf
