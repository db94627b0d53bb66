// Definitions files of signature records (signature_record.h).
//
// A record, little-endian, no padding:
//   0 extension (5 UTF-16 units)   10 extension length    11 start (10)
//  21 end (10)   31 start length   32 end length          33 record number
//  34 size offset (i32)   38 size field bytes (i32)   42 header size (i32)
//  46 size includes header (u8)   47 zero (4)   51 approximate size (i64)
//  59 skip size (i64)   67 category (50 UTF-16 units)   167 zero (4)
#include "carve/signature_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text.h"

namespace vantor::carve {

namespace {

// The extension field holds 5 UTF-16 units (bytes 0 to 9), but only its first 4 characters are
// encoded into it; a character outside the Basic Multilingual Plane takes two units, so fewer may
// fit.
constexpr std::size_t kExtensionUnits = 5;
constexpr std::size_t kExtensionKept = 4;

// Writes the low sizeof(T) bytes of `value`, least significant first. A negative value
// sign-extends through the 64-bit cast, so put<std::int32_t>(out, 34, -1) writes FF FF FF FF.
template <class T>
void put(std::array<std::uint8_t, kRecordBytes>& out, std::size_t at, T value) {
    const auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// UTF-16 units of the first `most` characters of a UTF-8 text.
std::u16string utf16Prefix(std::string_view utf8, std::size_t most) {
    // Counts characters (code points), not units. For example, U+1F600 minus 0x10000 is 0xF600,
    // which splits into 0xD83D and 0xDE00.
    std::u16string units;
    std::size_t chars = 0;
    for (const char32_t cp : utf8ToUtf32(utf8)) {
        // Stops once `most` characters are taken; a `most` of 0 yields no units.
        if (chars++ == most) break;
        if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    return units;
}

void putUnits(std::array<std::uint8_t, kRecordBytes>& out, std::size_t at, const std::u16string& units,
              std::size_t room) {
    // Units past `room` are dropped. Slots left unwritten keep the zeros the record array starts
    // with.
    for (std::size_t i = 0; i < units.size() && i < room; ++i) put<std::uint16_t>(out, at + 2 * i, units[i]);
}

// Returns -1 for any non-hex character, which parseSignature uses to refuse a token.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Returns the first problem found as text for the user; nullopt means the record may be used. An
// empty end signature is allowed, a 1-byte one is not. A size offset of -1 means the record has no
// size field.
std::optional<std::string> recordProblem(const SignatureRecord& r) {
    if (r.extension.empty()) return "it has no extension";
    if (r.start.size() < 2 || r.start.size() > kMaxSignatureBytes) return "its start signature is not 2 to 10 bytes";
    if (r.end.size() == 1 || r.end.size() > kMaxSignatureBytes) return "its end signature is not 2 to 10 bytes";
    if (r.sizeBytes != 0 && r.sizeBytes != 1 && r.sizeBytes != 2 && r.sizeBytes != 4 && r.sizeBytes != 8)
        return "its size field is not 1, 2, 4 or 8 bytes";
    if (r.sizeOffset < -1) return "its size offset is negative";
    if (r.sizeBytes > 0 && r.sizeOffset < 0) return "its size field has no offset";
    // The field must end within the first kHeaderBytes. For example, offset 508 with 4 bytes
    // passes, and offset 510 with 4 bytes is refused.
    if (r.sizeOffset >= 0 && static_cast<std::size_t>(r.sizeOffset) + static_cast<std::size_t>(r.sizeBytes) > kHeaderBytes)
        return "its size field does not lie within the file's first 512 bytes";
    if (r.headerSize < 0 || r.approxSize < 0 || r.skipSize < 0) return "a size in it is negative";
    return std::nullopt;
}

// The array starts zeroed, so the two 4-byte zero gaps and any unused signature bytes stay zero.
std::array<std::uint8_t, kRecordBytes> encodeRecord(const SignatureRecord& r, std::uint8_t number) {
    std::array<std::uint8_t, kRecordBytes> out{};
    const std::u16string extension = utf16Prefix(r.extension, kExtensionKept);
    putUnits(out, 0, extension, kExtensionUnits);
    // Stores the full character count of the extension, capped at 255, not the 4 that were kept.
    out[10] = static_cast<std::uint8_t>(std::min<std::size_t>(utf8ToUtf32(r.extension).size(), 255));
    std::copy_n(r.start.begin(), std::min(r.start.size(), kMaxSignatureBytes), out.begin() + 11);
    std::copy_n(r.end.begin(), std::min(r.end.size(), kMaxSignatureBytes), out.begin() + 21);
    out[31] = static_cast<std::uint8_t>(std::min(r.start.size(), kMaxSignatureBytes));
    out[32] = static_cast<std::uint8_t>(std::min(r.end.size(), kMaxSignatureBytes));
    out[33] = number;
    put<std::int32_t>(out, 34, r.sizeOffset);
    put<std::int32_t>(out, 38, r.sizeBytes);
    put<std::int32_t>(out, 42, r.headerSize);
    out[46] = r.sizeIncludesHeader ? 1 : 0;
    put<std::int64_t>(out, 51, r.approxSize);
    put<std::int64_t>(out, 59, r.skipSize);
    putUnits(out, 67, utf16Prefix(r.category, kMaxCategoryChars), kMaxCategoryChars);
    return out;
}

// Reads the fields back from the offsets given at the top of the file. Only the first 4 units of
// the extension field are read.
SignatureRecord decodeRecord(Bytes b) {
    SignatureRecord r;
    r.extension = utf16leToUtf8(b.subspan(0, 2 * kExtensionKept), true);
    const std::size_t startLength = std::min<std::size_t>(u8(b, 31), kMaxSignatureBytes + 1);
    const std::size_t endLength = std::min<std::size_t>(u8(b, 32), kMaxSignatureBytes + 1);
    // A length past the field is kept as 11 so that the record is refused.
    for (std::size_t i = 0; i < startLength; ++i) r.start.push_back(u8(b, 11 + std::min(i, kMaxSignatureBytes - 1)));
    // Capping the index at 9 keeps reads inside the 10-byte field, so an 11th byte repeats the
    // field's last byte.
    for (std::size_t i = 0; i < endLength; ++i) r.end.push_back(u8(b, 21 + std::min(i, kMaxSignatureBytes - 1)));
    r.sizeOffset = static_cast<std::int32_t>(le32(b, 34));
    r.sizeBytes = static_cast<std::int32_t>(le32(b, 38));
    r.headerSize = static_cast<std::int32_t>(le32(b, 42));
    r.sizeIncludesHeader = u8(b, 46) != 0;
    r.approxSize = static_cast<std::int64_t>(le64(b, 51));
    r.skipSize = static_cast<std::int64_t>(le64(b, 59));
    r.category = utf16leToUtf8(b.subspan(67, 2 * kMaxCategoryChars), true);
    return r;
}

// Splits on commas; each token may carry a 0x prefix and must be 1 or 2 hex digits. For example,
// "0xFF, d8" gives {0xFF, 0xD8}. Blank text gives no bytes and no problem.
ParsedSignature parseSignature(std::string_view text) {
    ParsedSignature out;
    if (trimBlanks(text).empty()) return out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        std::string token = trimBlanks(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        // A bare "0x" is left as it is and then fails the digit test, because 'x' is not a hex
        // digit.
        if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.erase(0, 2);
        const bool isByte = (token.size() == 1 || token.size() == 2) &&
                            std::all_of(token.begin(), token.end(), [](char c) { return hexDigit(c) >= 0; });
        if (!isByte) {
            out.problem = "'" + trimBlanks(text.substr(from, comma - from)) + "' is not a hexadecimal byte";
            return out;
        }
        int value = 0;
        for (const char c : token) value = value * 16 + hexDigit(c);
        out.bytes.push_back(static_cast<std::uint8_t>(value));
        // Stops as soon as an 11th byte is read, without parsing the rest.
        if (out.bytes.size() > kMaxSignatureBytes) {
            out.problem = "a signature has at most 10 bytes";
            return out;
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    // A single byte is refused as well.
    if (out.bytes.size() < 2) out.problem = "a signature has at least 2 bytes";
    return out;
}

// The form parseSignature reads back, for example {0xFF, 0xD8} gives "0xFF,0xD8". Six characters
// plus the terminator fit in `hex`.
std::string signatureText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char hex[8];
    for (const std::uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%s0x%02X", text.empty() ? "" : ",", b);
        text += hex;
    }
    return text;
}

// One invalid record makes the whole file fail, and the records read before it are discarded.
// Exact duplicates are dropped and the first one is kept.
LoadedRecords loadSignatureFile(const std::string& path) {
    LoadedRecords loaded;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        loaded.problem = "cannot open " + path + ": " + std::strerror(errno);
        return loaded;
    }
    struct stat st {};
    std::vector<std::uint8_t> bytes;
    // Far more records than anyone writes by hand.
    constexpr off_t kMostBytes = 100'000 * static_cast<off_t>(kRecordBytes);
    // The limit is 100,000 records of kRecordBytes each. Anything other than a regular file is
    // refused before reading.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostBytes) {
        loaded.problem = path + " is not a definitions file (not a regular file of a sensible size)";
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        // The file is read with one pread, and anything short of the full size counts as a
        // failure.
        if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            loaded.problem = "cannot read " + path + ": " + std::strerror(errno);
    }
    ::close(fd);
    if (!loaded.problem.empty()) return loaded;
    // An empty file is refused as well, not loaded as zero records.
    if (bytes.empty() || bytes.size() % kRecordBytes != 0) {
        loaded.problem = path + " is not a definitions file: its length is not a whole number of 171-byte records";
        return loaded;
    }
    for (std::size_t i = 0; i < bytes.size() / kRecordBytes; ++i) {
        const SignatureRecord record = decodeRecord(Bytes(bytes).subspan(i * kRecordBytes, kRecordBytes));
        if (const auto problem = recordProblem(record)) {
            loaded.problem = path + ": record " + std::to_string(i + 1) + ": " + *problem;
            loaded.records.clear();
            return loaded;
        }
        if (std::find(loaded.records.begin(), loaded.records.end(), record) == loaded.records.end())
            loaded.records.push_back(record);
    }
    return loaded;
}

// Returns an empty string on success, or otherwise a message; the record is checked before the
// file is opened.
std::string appendSignatureRecord(const std::string& path, const SignatureRecord& record) {
    if (const auto problem = recordProblem(record)) return "the signature is not saved: " + *problem;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
    struct stat st {};
    std::string problem;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = path + " is not a regular file";
    } else if (st.st_size % static_cast<off_t>(kRecordBytes) != 0) {
        // Appending to something else would only damage it.
        problem = path + " is not a definitions file: its length is not a whole number of 171-byte records";
    } else {
        // The record number is the count of records already in the file, modulo 256. For example,
        // 300 existing records gives 44.
        const auto number = static_cast<std::uint8_t>((st.st_size / static_cast<off_t>(kRecordBytes)) & 0xFF);
        const auto bytes = encodeRecord(record, number);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            problem = "cannot write " + path + ": " + std::strerror(errno);
    }
    // A close error is reported only if nothing failed before, so the first problem is the one
    // returned.
    if (::close(fd) != 0 && problem.empty()) problem = "cannot write " + path + ": " + std::strerror(errno);
    return problem;
}

}  // namespace vantor::carve
