#pragma once
// What carving knows of each file format it recognises by itself: the bytes
// a file of the format starts with, the largest size it may have, and a walk
// of its structure that finds where the file really ends, or says that the
// bytes at a start are no such file (a decoy, or noise that happens to begin
// with the right bytes). One walk per format; the engine asks them, and the
// user's own signatures (signature_record.h) stand beside them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::carve {

// The bytes being carved, read at any position. Reads past the end of the
// carved range return fewer bytes (the count says how many); unreadable
// sectors read as zeros.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) = 0;
    virtual std::uint64_t size() const = 0;
};

// Bytes in memory as a source (tests, and pieces already read).
class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const std::uint8_t> bytes) : data(bytes) {}
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return data.size(); }

private:
    std::span<const std::uint8_t> data;
};

enum class Verdict {
    complete,   // the structure holds to its end: `length` is the file's exact size
    truncated,  // it starts right but breaks (or the range ends) after `length` good bytes
    notAFile    // the start's bytes are not followed by the structure they promise
};

struct Extent {
    Verdict verdict = Verdict::notAFile;
    std::uint64_t length = 0;
    // A more precise extension than the format's own, when the structure
    // tells (a zip that is a "docx", a RIFF that is an "avi"); empty otherwise.
    std::string_view extension;
};

inline Extent notAFile() { return {}; }
inline Extent complete(std::uint64_t length, std::string_view extension = {}) {
    return {Verdict::complete, length, extension};
}
inline Extent truncated(std::uint64_t length, std::string_view extension = {}) {
    return {Verdict::truncated, length, extension};
}

// Bytes a start must hold at `offset` from the file's first byte.
struct Magic {
    std::uint16_t offset = 0;
    std::string_view bytes;  // at least 2 bytes
};

struct BuiltinFormat {
    std::string_view extension;  // without the dot: "jpg"
    std::string_view category;   // the folder its files are saved in: "Pictures"
    std::vector<Magic> starts;   // any one of them marks a possible start
    std::uint64_t maxSize = 0;   // no file of the format is larger (a walk stops there)
    // Where the file that starts at `start` ends. It reads no further than
    // start + maxSize, nor past source.size().
    Extent (*measure)(ByteSource& source, std::uint64_t start, std::uint64_t maxSize) = nullptr;
};

// Every format carving recognises by itself, in the order they are tried
// at a start.
std::span<const BuiltinFormat> builtinFormats();

// The groups of formats, each in its own file (formats_*.cpp).
void addPictureFormats(std::vector<BuiltinFormat>& formats);
void addMediaFormats(std::vector<BuiltinFormat>& formats);
void addDocumentFormats(std::vector<BuiltinFormat>& formats);

// Reading for the walks: fields at absolute positions of the source, read
// through a window so that walking small structures costs few reads. Bytes
// beyond the limit (the file's largest size from its start, or the end of
// the source) read as zeros; a walk asks holds() before trusting them.
class SourceCursor {
public:
    SourceCursor(ByteSource& source, std::uint64_t start, std::uint64_t maxSize);
    // `n` (at most 4096) bytes at `at`, zero-filled where absent.
    std::span<const std::uint8_t> bytes(std::uint64_t at, std::size_t n);
    std::uint8_t u8(std::uint64_t at) { return bytes(at, 1)[0]; }
    std::uint16_t le16(std::uint64_t at) { return static_cast<std::uint16_t>(field(at, 2, false)); }
    std::uint32_t le32(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 4, false)); }
    std::uint64_t le64(std::uint64_t at) { return field(at, 8, false); }
    std::uint16_t be16(std::uint64_t at) { return static_cast<std::uint16_t>(field(at, 2, true)); }
    std::uint32_t be32(std::uint64_t at) { return static_cast<std::uint32_t>(field(at, 4, true)); }
    std::uint64_t be64(std::uint64_t at) { return field(at, 8, true); }
    // Whether `n` bytes at `at` lie within the limit.
    bool holds(std::uint64_t at, std::uint64_t n) const { return at >= first && at <= end && n <= end - at; }
    // The first position at or after `from` where `needle` starts and fits
    // below the limit, or nullopt.
    std::optional<std::uint64_t> find(std::uint64_t from, std::string_view needle);
    // The last such position at or after `from`, or nullopt.
    std::optional<std::uint64_t> findLast(std::uint64_t from, std::string_view needle);
    std::uint64_t start() const { return first; }
    std::uint64_t limit() const { return end; }
    ByteSource& source() { return src; }

private:
    std::uint64_t field(std::uint64_t at, int width, bool bigEndian);
    void load(std::uint64_t at);
    ByteSource& src;
    std::uint64_t first = 0, end = 0;
    std::vector<std::uint8_t> window;  // bytes [windowAt, windowAt + windowSize)
    std::uint64_t windowAt = 0;
    std::size_t windowSize = 0;
    std::vector<std::uint8_t> scratch;
};

// The CRC-32 (as zip, gzip and PNG use it) of `n` bytes at `at`.
std::uint32_t crc32Over(SourceCursor& cursor, std::uint64_t at, std::uint64_t n);

}  // namespace vantor::carve
