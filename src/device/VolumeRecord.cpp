/*
 * Maps file-system names to FsKind and back, with name lookups compared without regard to case,
 * and parses the number a text starts with, saturating instead of overflowing.
 */
#include "device/VolumeRecord.h"

#include <cctype>
#include <limits>

namespace vantor {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

FsKind fsKindFromName(std::string_view name) {
    struct Alias { std::string_view name; FsKind kind; };
    // Several names share a kind: "fat" means FAT16, "exfat" and "fat64" are the same kind, and
    // every ext spelling is extX. "unknown" matches no entry and falls through to the end.
    static constexpr Alias kAliases[] = {
        {"ntfs", FsKind::ntfs},   {"fat32", FsKind::fat32}, {"fat16", FsKind::fat16},
        {"fat", FsKind::fat16},   {"fat64", FsKind::fat64}, {"exfat", FsKind::fat64},
        {"extx", FsKind::extX},   {"ext2", FsKind::extX},   {"ext3", FsKind::extX},
        {"ext4", FsKind::extX},   {"ext", FsKind::extX},    {"hfs+", FsKind::hfsPlus},
        {"hfsplus", FsKind::hfsPlus}, {"raw", FsKind::raw},
    };
    for (const Alias& a : kAliases)
        if (equalsIgnoreCase(name, a.name)) return a.kind;
    return FsKind::unknown;
}

std::string shownName(const VolumeRecord& v) {
    if (!v.plainName.empty()) return v.plainName;
    // Only exFAT and ext volumes get a name different from the stored one; any other volume shows
    // fileSystem as written.
    switch (fsKindFromName(v.fileSystem)) {
        case FsKind::fat64: return "exFAT";
        case FsKind::extX: return "ext";
        default: return v.fileSystem;
    }
}

std::string_view fsKindName(FsKind kind) {
    switch (kind) {
        case FsKind::ntfs: return "NTFS";
        case FsKind::fat32: return "FAT32";
        case FsKind::fat16: return "FAT16";
        case FsKind::fat64: return "FAT64";
        case FsKind::extX: return "extX";
        case FsKind::hfsPlus: return "HFS+";
        case FsKind::raw: return "RAW";
        case FsKind::unknown: break;
    }
    return "Unknown";
}

std::int64_t leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // The check comes before the multiply, so value*10+digit never passes INT64_MAX; on
        // overflow the result is ±INT64_MAX. Leading spaces are skipped, so "  -12ab" gives -12.
        if (value > (kMax - digit) / 10) return negative ? -kMax : kMax;  // saturate, never wrap
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace vantor
