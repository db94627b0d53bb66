/*
 * Checks the frame of an EWF segment file: the file header must carry the fixed signature and a
 * segment number of at least 1, and a section descriptor must match its stored Adler-32 before its
 * type, next offset and size are read.
 */
#include "formats/ewf_segment.h"

#include <zlib.h>

namespace vantor::ewf {

std::optional<FileHeader> decodeFileHeader(Bytes header) {
    if (header.size() < kFileHeaderBytes) return std::nullopt;
    if (!hasText(header, 0, std::string_view("EVF\x09\x0d\x0a\xff\x00", 8))) return std::nullopt;
    FileHeader h;
    h.segmentNumber = le16(header, 0x09);
    if (h.segmentNumber == 0) return std::nullopt;
    return h;
}

std::optional<Section> decodeSection(Bytes d) {
    if (d.size() < kSectionBytes) return std::nullopt;
    // Adler-32 starts from 1 and covers the first 0x48 bytes, everything before the stored
    // checksum.
    const auto adler = static_cast<std::uint32_t>(::adler32(1, d.data(), 0x48));
    if (le32(d, 0x48) != adler) return std::nullopt;
    Section s;
    std::size_t len = 0;
    while (len < 16 && d[len] != 0) ++len;
    s.type.assign(reinterpret_cast<const char*>(d.data()), len);
    s.nextOffset = le64(d, 0x10);
    s.size = le64(d, 0x18);
    return s;
}

}  // namespace vantor::ewf
