#pragma once
// The user's own signatures: definitions files of 171-byte records, each
// saying which bytes start a file of a kind, which end it, where its size
// may be read, an approximate size and the category its files go under.
// The signature editor and `vantor signatures add` append records; carving
// loads them beside the formats it knows by itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vantor::carve {

inline constexpr std::size_t kRecordBytes = 171;
inline constexpr std::size_t kMaxSignatureBytes = 10;
inline constexpr std::size_t kMaxCategoryChars = 50;
// A size field is read from the first sector of the file.
inline constexpr std::size_t kHeaderBytes = 512;
// The byte that matches any byte in a signature.
inline constexpr std::uint8_t kWildcard = 0x2A;

struct SignatureRecord {
    std::string extension;          // without the dot; the first four characters are kept
    std::vector<std::uint8_t> start;  // 2 to 10 bytes
    std::vector<std::uint8_t> end;    // none, or 2 to 10 bytes
    std::int32_t sizeOffset = -1;   // of the size field in the file, -1 for none
    std::int32_t sizeBytes = 0;     // 1, 2, 4 or 8 (little-endian), 0 for none
    std::int32_t headerSize = 0;    // added to the field unless it includes it
    bool sizeIncludesHeader = false;
    std::int64_t approxSize = 0;    // bytes, 0 when not given
    std::int64_t skipSize = 0;      // bytes the editor offers to skip after a hit
    std::string category;           // UTF-8, at most 50 characters kept

    bool hasSizeField() const { return sizeOffset >= 0 && sizeBytes > 0; }
    bool operator==(const SignatureRecord&) const = default;
};

// What is wrong with a record, or nullopt when it is sound: an extension,
// a start of 2 to 10 bytes, an end of none or 2 to 10, a size field of 1, 2,
// 4 or 8 bytes lying within the file's first 512 bytes, sizes not negative.
std::optional<std::string> recordProblem(const SignatureRecord& record);

// The record's 171 bytes; `number` is its position in its file (one byte,
// kept for files written by older editors, and ignored on loading).
std::array<std::uint8_t, kRecordBytes> encodeRecord(const SignatureRecord& record, std::uint8_t number);
SignatureRecord decodeRecord(Bytes record);

// Comma-separated hexadecimal bytes ("0xFF,D8,0xff"): the bytes, or what is
// wrong with the text (a token that is not a byte, more than 10 of them,
// fewer than 2). An empty text is an empty signature.
struct ParsedSignature {
    std::vector<std::uint8_t> bytes;
    std::string problem;  // empty when the text was sound
};
ParsedSignature parseSignature(std::string_view text);
std::string signatureText(const std::vector<std::uint8_t>& bytes);  // "0xFF,0xD8"

struct LoadedRecords {
    std::vector<SignatureRecord> records;  // in file order, identical records once
    std::string problem;                   // empty when the whole file loaded
};
// Every record of a definitions file: its length must be a whole number of
// records, and every record sound; the message names the first bad one.
LoadedRecords loadSignatureFile(const std::string& path);

// Appends one record at the end of the file, creating it when missing and
// never truncating it. Returns what went wrong, or an empty text.
std::string appendSignatureRecord(const std::string& path, const SignatureRecord& record);

}  // namespace vantor::carve
