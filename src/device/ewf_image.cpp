// E01 and Ex01 images through libewf (image_backends.h).
//
// libewf opens a set with segment files missing or cut short and reads the
// absent chunks as checksum errors; such a set is refused here instead, with
// the segment named, since most of the disk would come back as zeros. A chunk
// whose checksum does not hold reads as zeros (libewf's zero-on-error) and is
// reported as unreadable, like a bad sector of the disk it was taken from:
// libewf keeps the checksum errors it met as sector ranges, and a read stops
// at the first byte of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libewf.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/adler32.h"
#include "core/bytes.h"
#include "device/image_backends.h"
#include "formats/ewf_segment.h"

namespace vantor {

namespace {

std::string baseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }

std::string causeOf(libewf_error_t*& error) {
    if (!error) return "libewf gave no reason";
    std::array<char, 8192> text{};
    libewf_error_backtrace_sprint(error, text.data(), text.size());
    libewf_error_free(&error);
    return libraryCause(text.data());
}

// Segment N's name after segment `name` (E01 → E02, ... E99 → EAA), when the
// name follows the scheme.
std::optional<std::string> nextSegmentName(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (ext.size() != 3 || ext[1] < '0' || ext[1] > '9' || ext[2] < '0' || ext[2] > '9') return std::nullopt;
    const int n = (ext[1] - '0') * 10 + (ext[2] - '0');
    if (n >= 99) return std::nullopt;
    ext[1] = static_cast<char>('0' + (n + 1) / 10);
    ext[2] = static_cast<char>('0' + (n + 1) % 10);
    return name.substr(0, dot + 1) + ext;
}

enum class SegmentEnd { done, continues, truncated, unreadable };

// Follows one segment file's section chain (EWF version 1) to its end.
SegmentEnd followSections(const std::string& path, std::uint64_t& cutAt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SegmentEnd::unreadable;
    struct stat st{};
    ::fstat(fd, &st);
    const auto fileSize = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    std::array<std::uint8_t, ewf::kSectionBytes> d{};
    SegmentEnd end = SegmentEnd::unreadable;
    std::uint64_t at = ewf::kFileHeaderBytes;
    // A segment holds a few sections per table; 100000 is far past any.
    for (int step = 0; step < 100000; ++step) {
        cutAt = at;
        if (at + d.size() > fileSize) {
            end = SegmentEnd::truncated;
            break;
        }
        if (::pread(fd, d.data(), d.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(d.size())) break;
        const auto section = ewf::decodeSection(d);
        if (!section) break;
        if (section->type == "done") { end = SegmentEnd::done; break; }
        if (section->type == "next") { end = SegmentEnd::continues; break; }
        if (section->nextOffset <= at) break;
        if (section->nextOffset > fileSize) {
            cutAt = section->nextOffset;
            end = SegmentEnd::truncated;
            break;
        }
        at = section->nextOffset;
    }
    ::close(fd);
    return end;
}

// libewf said the set is incomplete: which segment, in the user's words.
std::string whyIncomplete(const std::vector<std::string>& names, ImageFormat format) {
    if (format == ImageFormat::e01) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::uint64_t cutAt = 0;
            const SegmentEnd end = followSections(names[i], cutAt);
            if (end == SegmentEnd::truncated)
                return "segment file " + baseName(names[i]) + " is truncated (its sections go on past byte " +
                       std::to_string(cutAt) + ", the file ends before)";
            if (end == SegmentEnd::continues && i + 1 == names.size()) {
                const auto next = nextSegmentName(names[i]);
                return next ? "segment file " + baseName(*next) + " is missing"
                            : "the segment file after " + baseName(names[i]) + " is missing";
            }
            if (end == SegmentEnd::unreadable) return "segment file " + baseName(names[i]) + " is damaged";
        }
    }
    return "a segment file is missing or truncated";
}

// Reads the image chunk by chunk. For E01 the chunk comes raw from libewf
// and is checked here: an uncompressed chunk against the Adler-32 stored
// after it (libewf's own check is a plain byte loop, most of the time of
// reading an image), a compressed one by libewf's inflate. A chunk that fails
// reads as unreadable, and a read ends at its first byte. Ex01 and any set
// whose chunks cannot be had raw are read through libewf's own reads, with
// the checksum errors it keeps telling where a read ends.
class EwfImage final : public ImageBackend {
public:
    EwfImage(libewf_handle_t* handle, std::uint64_t mediaSize, std::uint64_t sectorBytes, std::uint32_t chunkBytes)
        : handle(handle), media(mediaSize), sectorBytes(sectorBytes), chunkBytes(chunkBytes) {
        if (chunkBytes) {
            // Room for a compressed chunk larger than its data, and the checksum.
            raw.resize(std::size_t{chunkBytes} * 2 + 64);
            unpacked.resize(chunkBytes);
        }
    }
    ~EwfImage() override {
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
    }
    std::uint64_t size() const override { return media; }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        std::lock_guard lock(guard);
        if (!chunkBytes) return readThroughLibrary(offset, dest);
        std::size_t done = 0;
        while (done < dest.size() && offset + done < media) {
            const std::uint64_t at = offset + done;
            const std::uint64_t index = at / chunkBytes;
            // A whole chunk the read covers goes straight into it.
            const std::size_t length = chunkLength(index);
            if (at % chunkBytes == 0 && dest.size() - done >= length && index != cachedIndex &&
                fetch(index, dest.subspan(done, length), length)) {
                done += length;
                continue;
            }
            const auto data = chunk(index);
            if (data.empty()) break;  // unreadable: the read ends at its first byte
            const std::uint64_t within = at - index * chunkBytes;
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size() - done, data.size() - within));
            std::memcpy(dest.data() + done, data.data() + within, n);
            done += n;
        }
        return done;
    }

private:
    // The bytes of chunk `index`, checked; empty when it cannot be read or
    // its check fails. The last one is kept: reads come in sectors.
    std::span<const std::uint8_t> chunk(std::uint64_t index) {
        if (index == cachedIndex) return cached;
        cachedIndex = index;
        const std::size_t length = chunkLength(index);
        cached = fetch(index, raw, length) ? std::span<const std::uint8_t>(raw).first(length) : std::span<const std::uint8_t>();
        return cached;
    }

    std::size_t chunkLength(std::uint64_t index) const {
        return static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, media - index * chunkBytes));
    }

    // Reads chunk `index` into the first `length` bytes of `buffer` and
    // checks it; false when it cannot be read (a compressed chunk may not
    // fit a buffer of only its length) or its check fails.
    bool fetch(std::uint64_t index, std::span<std::uint8_t> buffer, std::size_t length) {
        const std::uint64_t start = index * chunkBytes;
        libewf_error_t* error = nullptr;
        std::int8_t compressed = 0, checksumApart = 0;
        std::uint32_t stored = 0;
        std::array<std::uint8_t, 4> checksumBytes{};
        ssize_t n = -1;
        if (libewf_handle_seek_offset(handle, static_cast<off64_t>(start), SEEK_SET, &error) == static_cast<off64_t>(start))
            n = libewf_handle_read_chunk(handle, buffer.data(), buffer.size(), &compressed, checksumBytes.data(), &stored,
                                         &checksumApart, &error);
        if (error) libewf_error_free(&error);
        if (n <= 0) return false;
        const auto got = static_cast<std::size_t>(n);
        if (compressed) {
            std::size_t size = unpacked.size();
            const ssize_t m = libewf_handle_prepare_read_chunk(handle, buffer.data(), std::min(got, buffer.size()),
                                                               unpacked.data(), &size, compressed, stored, checksumApart, &error);
            if (error) libewf_error_free(&error);
            if (m < static_cast<ssize_t>(length)) return false;
            std::memcpy(buffer.data(), unpacked.data(), length);
            return true;
        }
        // Uncompressed: the data, then its checksum (handed apart, or in the buffer after it).
        if (got < length || (!checksumApart && (got < length + 4 || buffer.size() < length + 4))) return false;
        if (!checksumApart) stored = le32(Bytes(buffer), length);
        return adler32Of(buffer.first(length)) == stored;
    }

    std::size_t readThroughLibrary(std::uint64_t offset, std::span<std::uint8_t> dest) {
        libewf_error_t* error = nullptr;
        const ssize_t n = libewf_handle_read_random(handle, dest.data(), dest.size(), static_cast<off64_t>(offset), &error);
        if (error) libewf_error_free(&error);
        if (n <= 0) return 0;
        const auto got = static_cast<std::size_t>(n);
        // The chunks read just now whose checksum failed are in libewf's list
        // by now; the read ends at the first byte of any of them.
        std::uint32_t count = 0;
        if (libewf_handle_get_number_of_checksum_errors(handle, &count, nullptr) != 1 || count == 0) return got;
        std::uint64_t firstBad = offset + got;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t start = 0, sectors = 0;
            if (libewf_handle_get_checksum_error(handle, i, &start, &sectors, nullptr) != 1) continue;
            const std::uint64_t from = start * sectorBytes, to = (start + sectors) * sectorBytes;
            if (to > offset && from < firstBad) firstBad = std::max(from, offset);
        }
        return static_cast<std::size_t>(firstBad - offset);
    }

    std::mutex guard;  // a libewf handle is not to be read from two threads at once
    libewf_handle_t* handle;
    std::uint64_t media;
    std::uint64_t sectorBytes;
    std::uint32_t chunkBytes;  // 0: read through libewf's own reads
    std::vector<std::uint8_t> raw, unpacked;
    std::uint64_t cachedIndex = ~std::uint64_t{0};
    std::span<const std::uint8_t> cached;
};

}  // namespace

OpenedImage openEwfImage(const std::string& path, ImageFormat format) {
    libewf_error_t* error = nullptr;
    // The set's other segments by the naming scheme (.E01, .E02, ... or
    // .Ex01, ...); a file named otherwise (an E01 copied to disk.img) is
    // opened alone, and libewf tells whether it is the whole set.
    std::vector<std::string> names;
    char** globbed = nullptr;
    int globCount = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &globCount, &error) == 1) {
        for (int i = 0; i < globCount; ++i) names.emplace_back(globbed[i]);
        libewf_glob_free(globbed, globCount, nullptr);
    } else {
        libewf_error_free(&error);
    }
    if (names.empty()) names.push_back(path);

    libewf_handle_t* handle = nullptr;
    if (libewf_handle_initialize(&handle, &error) != 1) return {nullptr, causeOf(error)};
    std::vector<char*> argv;
    for (std::string& n : names) argv.push_back(n.data());
    if (libewf_handle_open(handle, argv.data(), static_cast<int>(argv.size()), LIBEWF_OPEN_READ, &error) != 1) {
        std::string why = causeOf(error);
        libewf_handle_free(&handle, nullptr);
        return {nullptr, why};
    }
    auto give_up = [&](std::string why) {
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
        return OpenedImage{nullptr, std::move(why)};
    };
    if (libewf_handle_segment_files_corrupted(handle, &error) != 0) {
        if (error) libewf_error_free(&error);
        return give_up(whyIncomplete(names, format));
    }
    size64_t media = 0;
    std::uint32_t sectorBytes = 0;
    if (libewf_handle_get_media_size(handle, &media, &error) != 1) return give_up(causeOf(error));
    if (libewf_handle_get_bytes_per_sector(handle, &sectorBytes, &error) != 1 || sectorBytes == 0)
        return give_up(error ? causeOf(error) : "it gives no sector size");
    // E01 chunks are read raw and checked here; Ex01 through libewf's reads,
    // which give a chunk that fails its check as zeros.
    std::uint32_t chunkBytes = 0;
    if (format == ImageFormat::e01 && libewf_handle_get_chunk_size(handle, &chunkBytes, &error) != 1) {
        libewf_error_free(&error);
        chunkBytes = 0;
    }
    if (chunkBytes > (64u << 20)) chunkBytes = 0;  // no writer makes chunks this large
    if (libewf_handle_set_read_zero_chunk_on_error(handle, 1, &error) != 1) return give_up(causeOf(error));
    return {std::make_unique<EwfImage>(handle, media, sectorBytes, chunkBytes), {}};
}

std::string libraryCause(const std::string& backtrace) {
    std::string line = backtrace.substr(0, backtrace.find('\n'));
    // "libcfile_file_open_with_error_code: no such file: /x." → "no such file: /x"
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos && line.find(' ') > colon) line = line.substr(colon + 2);
    while (!line.empty() && (line.back() == '.' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line.empty() ? "the library gave no reason" : line;
}

}  // namespace vantor
