#pragma once
// A GNU ddrescue mapfile: which parts of an image ddrescue actually read.
// Only blocks it marked finished ('+') hold the disk's bytes; everything else
// ('?' not tried, '*' not trimmed, '/' not scraped, '-' bad) holds whatever
// the image file had there (zeros for a fresh one) and is read as unreadable,
// just as the failing disk would have answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vantor {

class RescueMap {
public:
    // Parses a mapfile's text; on failure `error` says which line and why.
    static std::optional<RescueMap> parse(std::string_view text, std::string& error);
    // Reads and parses the file at `path` (read-only).
    static std::optional<RescueMap> load(const std::string& path, std::string& error);

    // The first byte of [from, to) that ddrescue did not read, if any. Bytes
    // past the map's last block were never tried.
    std::optional<std::uint64_t> firstUnread(std::uint64_t from, std::uint64_t to) const;
    // The ranges not read, in order and joined where they touch.
    const std::vector<ByteRange>& unread() const { return gaps; }
    // Where the map's last block ends.
    std::uint64_t end() const { return mapEnd; }

private:
    std::vector<ByteRange> gaps;
    std::uint64_t mapEnd = 0;
};

}  // namespace vantor
