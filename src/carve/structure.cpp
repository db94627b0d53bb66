// Reading for the format walks (structure.h).
#include "carve/structure.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace vantor::carve {

namespace {
// Most walks of false starts end within a few hundred bytes: the window
// starts small and grows as a walk goes on.
constexpr std::size_t kFirstWindow = 16 * 1024;
// The window never grows past 256 KiB: doubling from the first 16 KiB reaches this cap on the
// fifth load (16, 32, 64, 128, 256 KiB) and stays there.
constexpr std::size_t kWindow = 256 * 1024;
// bytes() hands out at most this many bytes, so one scratch buffer of this size serves every field
// read and every CRC chunk.
constexpr std::size_t kMaxField = 4096;
}  // namespace

// The limit is start plus the smaller of the bytes left in the source and maxSize; a start at or
// past the source's end leaves end equal to start, so nothing holds. Example: source of 1000
// bytes, start 900, maxSize 500 gives end 1000.
SourceCursor::SourceCursor(ByteSource& source, std::uint64_t start, std::uint64_t maxSize)
    : src(source), first(start), scratch(kMaxField) {
    const std::uint64_t size = source.size();
    const std::uint64_t room = size > start ? size - start : 0;
    end = start + std::min(room, maxSize);
}

// Every load grows the window, wherever it is read from, and reads only up to the limit, so
// windowSize may be less than window.size(), or zero when `at` is at or past the end.
void SourceCursor::load(std::uint64_t at) {
    const std::size_t room = window.empty() ? kFirstWindow : std::min(window.size() * 2, kWindow);
    if (window.size() < room) window.resize(room);
    windowAt = at;
    const std::uint64_t wanted = end > at ? std::min<std::uint64_t>(window.size(), end - at) : 0;
    // Only the part about to be read is cleared, so a short read leaves zeros rather than the
    // previous window's bytes.
    std::fill(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(wanted), 0);
    // A short read leaves zeros behind the bytes that arrived.
    if (wanted) src.read(at, std::span<std::uint8_t>(window.data(), static_cast<std::size_t>(wanted)));
    windowSize = static_cast<std::size_t>(wanted);
}

// The span points into scratch, which the next call overwrites, so a caller copies what it needs
// first. Positions below the start or at the limit read as all zeros; a request crossing the limit
// gets its real bytes then zeros. Example: end 100, at 98, n 4 gives two real bytes and two zeros.
std::span<const std::uint8_t> SourceCursor::bytes(std::uint64_t at, std::size_t n) {
    n = std::min(n, kMaxField);
    std::fill(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n), 0);
    if (at >= end || at < first) return {scratch.data(), n};
    const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(n, end - at));
    // Reloading puts `at` at the window's start, and the smallest window (16 KiB) is larger than
    // any request (4096), so the copy below always fits.
    if (at < windowAt || at + present > windowAt + windowSize) load(at);
    std::memcpy(scratch.data(), window.data() + (at - windowAt), present);
    return {scratch.data(), n};
}

// Bytes are folded in most significant first: big-endian walks forward, little-endian from the
// last byte back. Example: bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
std::uint64_t SourceCursor::field(std::uint64_t at, int width, bool bigEndian) {
    const auto b = bytes(at, static_cast<std::size_t>(width));
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        const std::uint64_t byte = b[static_cast<std::size_t>(bigEndian ? i : width - 1 - i)];
        v = (v << 8) | byte;
    }
    return v;
}

std::optional<std::uint64_t> SourceCursor::find(std::uint64_t from, std::string_view needle) {
    if (needle.empty() || from < first) return std::nullopt;
    for (std::uint64_t at = from; at < end && needle.size() <= end - at;) {
        // `at` lies outside the current window, so the search starts by loading a window at `at`.
        if (at < windowAt || at >= windowAt + windowSize) load(at);
        const auto* begin = window.data() + (at - windowAt);
        const auto* stop = window.data() + windowSize;
        const auto* hit = std::search(begin, stop, needle.begin(), needle.end(),
                                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        if (hit != stop) {
            const std::uint64_t pos = windowAt + static_cast<std::uint64_t>(hit - window.data());
            if (needle.size() <= end - pos) return pos;
            return std::nullopt;
        }
        // A needle may straddle the window's end: look again from just before it.
        const std::uint64_t windowEnd = windowAt + windowSize;
        // The window already reaches the limit, so no later position can hold the needle.
        if (windowEnd >= end) return std::nullopt;
        // Step back needle.size() - 1 bytes from the window's end so a needle crossing it is
        // found. Example: window [0, 16384), a 4-byte needle, next is 16381. The step never goes
        // below `at`.
        const std::uint64_t next = windowEnd - std::min<std::uint64_t>(needle.size() - 1, windowEnd - at);
        // Jumping to the window's end guarantees progress when the bytes left from `at` are fewer
        // than the needle.
        if (next <= at) at = windowEnd;  // the window held less than a needle
        else at = next;
        load(at);
    }
    return std::nullopt;
}

// Each search starts one byte past the previous hit, so overlapping hits count: "aa" in "aaa" from
// 0 finds 0 then 1 and returns 1. Every hit costs a further find.
std::optional<std::uint64_t> SourceCursor::findLast(std::uint64_t from, std::string_view needle) {
    std::optional<std::uint64_t> last;
    for (std::uint64_t at = from;;) {
        const auto hit = find(at, needle);
        if (!hit) return last;
        last = hit;
        at = *hit + 1;
    }
}

// The bytes go through bytes() in chunks of 4096, so any part past the limit counts as zeros. When
// n is 0 the result is zlib's initial CRC.
std::uint32_t crc32Over(SourceCursor& cursor, std::uint64_t at, std::uint64_t n) {
    uLong crc = crc32(0, Z_NULL, 0);
    while (n > 0) {
        const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxField));
        crc = crc32(crc, cursor.bytes(at, k).data(), static_cast<uInt>(k));
        at += k;
        n -= k;
    }
    return static_cast<std::uint32_t>(crc);
}

// A read at or past the end returns 0 and leaves `out` untouched; otherwise it copies as many
// bytes as remain, up to out.size().
std::size_t SpanSource::read(std::uint64_t at, std::span<std::uint8_t> out) {
    if (at >= data.size()) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), data.size() - at));
    std::memcpy(out.data(), data.data() + at, n);
    return n;
}

// The list is built once, on the first call, in the order pictures, media, documents; a
// function-local static makes that first build thread-safe.
std::span<const BuiltinFormat> builtinFormats() {
    static const std::vector<BuiltinFormat> all = [] {
        std::vector<BuiltinFormat> formats;
        addPictureFormats(formats);
        addMediaFormats(formats);
        addDocumentFormats(formats);
        return formats;
    }();
    return all;
}

}  // namespace vantor::carve
