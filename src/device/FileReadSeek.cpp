/*
 * Reads the bytes of a disk, partition or image file, opened read-only. open() classifies the
 * source with fstat: a block device takes its size and logical sector from ioctl, while a regular
 * file is tested for a container format or split raw pieces and, when one matches, is read through
 * an image backend whose size replaces the file's. readAt serves bytes through that backend or
 * with pread. Both readAt and readSector cut the result at the first byte that a ddrescue map set
 * by useMap leaves unread. For a plain file or device, readSector retries through a second
 * descriptor opened O_DIRECT on first use.
 */
#include "device/FileReadSeek.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device/image_backends.h"

namespace vantor {

bool readWriteInterface::seek(std::uint64_t offset) {
    position = offset;
    return true;
}

// The position moves by what arrived, even on a short read. For example, with position 1000 and
// 512 bytes requested, if 200 arrive the position becomes 1200 and read returns false.
bool readWriteInterface::read(std::span<std::uint8_t> dest) {
    if (dest.empty()) return true;
    const std::size_t got = readAt(position, dest);
    position += got;
    return got == dest.size();
}

FileReadSeek::FileReadSeek(Messages& messages) : messages(messages) {}

FileReadSeek::~FileReadSeek() { closeAll(); }

// Returns the reader to its state before any open; totalBytes, failure and device are left for the
// callers to reset.
void FileReadSeek::closeAll() {
    if (fd >= 0) ::close(fd);
    if (directFd >= 0) ::close(directFd);
    fd = directFd = -1;
    image.reset();
    map.reset();
    kind = ImageFormat::raw;
    logicalSector = kSectorSize;
}

// Backend and map failures end here: the reader is closed with a size of zero, and openError()
// keeps the reason.
bool FileReadSeek::fail(std::string why) {
    closeAll();
    totalBytes = 0;
    totalSectors = 0;
    failure = std::move(why);
    messages.inform(failure);
    return false;
}

namespace {

// The bytes an image file is recognised by: its first sector (and a little
// more) and its last 512 bytes.
ImageFormat identifyFile(int fd, std::uint64_t size) {
    // The tail is the last min(size, 512) bytes, so a file under 512 bytes is read whole from
    // offset 0; a failed pread passes an empty span.
    std::uint8_t head[4096] = {}, tail[512] = {};
    const ssize_t h = ::pread(fd, head, sizeof head, 0);
    const std::size_t tailBytes = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof tail));
    const ssize_t t = ::pread(fd, tail, tailBytes, static_cast<off_t>(size - tailBytes));
    return identifyImage(Bytes(head, h > 0 ? static_cast<std::size_t>(h) : 0),
                         Bytes(tail, t > 0 ? static_cast<std::size_t>(t) : 0));
}

}  // namespace

// The map is loaded last, so a map error also discards any image opened before it.
bool FileReadSeek::open(const std::string& path) {
    closeAll();
    failure.clear();
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    totalBytes = 0;
    totalSectors = 0;
    position = 0;
    device.reset();
    if (fd < 0) {
        // errno is restored after strerror and the message call, so the caller still sees the open
        // error.
        const int error = errno;
        failure = std::strerror(error);
        messages.inform("invalid handle ...");
        errno = error;
        return false;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            device = st.st_rdev;
            std::uint64_t bytes = 0;
            if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) totalBytes = bytes;
            int sectorBytes = 0;
            // Sizes outside 512..65536 keep the 512 default; this value becomes retryUnit() and
            // the O_DIRECT alignment unit.
            if (::ioctl(fd, BLKSSZGET, &sectorBytes) == 0 && sectorBytes >= 512 && sectorBytes <= 65536)
                logicalSector = static_cast<std::uint64_t>(sectorBytes);
        } else {
            totalBytes = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
            // Only image files are containers: a disk is read as it is, whatever
            // its first or last sector holds.
            if (S_ISREG(st.st_mode)) kind = identifyFile(fd, totalBytes);
        }
    }
    std::vector<std::string> pieces;
    if (kind == ImageFormat::raw && S_ISREG(st.st_mode)) {
        pieces = splitRawSegments(path);
        if (!pieces.empty()) kind = ImageFormat::splitRaw;
    }
    if (kind != ImageFormat::raw) {
        OpenedImage opened;
        switch (kind) {
            case ImageFormat::splitRaw: opened = openSplitRaw(pieces); break;
            case ImageFormat::e01:
            case ImageFormat::ex01: opened = openEwfImage(path, kind); break;
            case ImageFormat::vhd:
            case ImageFormat::vhdx: opened = openVhdImage(path, kind); break;
            case ImageFormat::vmdk: opened = openVmdkImage(path); break;
            case ImageFormat::qcow: opened = openQcowImage(path); break;
            case ImageFormat::raw: break;
        }
        if (!opened.backend) return fail(std::string(imageFormatName(kind)) + " image: " + opened.error);
        // Once the backend holds the image, the descriptor is closed, so isOpen() rests on image
        // alone and readSector takes the backend path.
        const ImageFormat found = kind;
        ::close(fd);
        fd = -1;
        image = std::move(opened.backend);
        kind = found;
        totalBytes = image->size();
    }
    // Rounded down: a 1000-byte source has 1 sector.
    totalSectors = static_cast<std::int64_t>(totalBytes / kSectorSize);
    if (!mapFile.empty()) {
        std::string why;
        auto loaded = RescueMap::load(mapFile, why);
        if (!loaded) return fail("map " + mapFile + ": " + why);
        map = std::move(loaded);
    }
    return true;
}

// Example: with offset 4096, got 2048 and the first unread byte at 5120, kept is 1024 and dest is
// zeroed from byte 1024 to its end.
std::size_t FileReadSeek::clipToMap(std::uint64_t offset, std::span<std::uint8_t> dest, std::size_t got) const {
    if (!map || got == 0) return got;
    const auto unread = map->firstUnread(offset, offset + got);
    if (!unread) return got;
    const auto kept = static_cast<std::size_t>(*unread - offset);
    // What the image holds there is not the disk's: ddrescue never read it.
    std::memset(dest.data() + kept, 0, dest.size() - kept);
    return kept;
}

std::size_t FileReadSeek::readAt(std::uint64_t offset, std::span<std::uint8_t> dest) {
    if (!isOpen() || dest.empty()) return 0;
    const std::uint64_t at = offset;
    // Offsets past 2^63 return 0 rather than becoming a negative off_t.
    if (at > static_cast<std::uint64_t>(INT64_MAX)) return 0;  // no wrap past 2^63
    std::size_t got = 0;
    if (image) {
        if (at >= totalBytes) return 0;
        const auto inImage = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), totalBytes - at));
        got = std::min(image->readAt(at, dest.first(inImage)), inImage);
        // A backend read that returns nothing leaves zeros over the part of dest that lies inside
        // the image.
        if (got == 0) std::memset(dest.data(), 0, inImage);
    } else {
        // pread may return less than asked, so the loop retries on EINTR and stops at end of file
        // or at the first error, keeping what arrived.
        while (got < dest.size()) {
            const ssize_t n = ::pread(fd, dest.data() + got, dest.size() - got, static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    got = clipToMap(at, dest, got);
    if (got > 0 && got < dest.size()) std::memset(dest.data() + got, 0, dest.size() - got);
    return got;
}

std::size_t FileReadSeek::readSector(std::uint64_t offset, std::span<std::uint8_t> dest) {
    // The libraries read their container files through no cache of ours, and
    // a chunk that fails fails whole: a second read is the same read.
    if (image) return readAt(offset, dest);
    if (fd < 0 || dest.empty()) return 0;
    // -2 records a failed O_DIRECT open, so it is not tried again and every later call falls back
    // to readAt.
    if (directFd == -1) {
        // The same open file, not whatever the path names by now.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        directFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
        if (directFd < 0) directFd = -2;
    }
    const std::uint64_t unit = logicalSector;
    // With 4096-byte sectors, offset 5000 and 512 bytes give alignedStart 4096, alignedEnd 8192
    // and skip 904; spans over 1 MiB use readAt instead.
    const std::uint64_t alignedStart = offset / unit * unit;
    const std::uint64_t alignedEnd = (offset + dest.size() + unit - 1) / unit * unit;
    if (directFd < 0 || alignedEnd - alignedStart > (std::uint64_t{1} << 20)) return readAt(offset, dest);
    // O_DIRECT wants the buffer, the offset and the length aligned.
    const std::size_t length = static_cast<std::size_t>(alignedEnd - alignedStart);
    void* raw = nullptr;
    if (::posix_memalign(&raw, 4096, length) != 0) return readAt(offset, dest);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> bounce(static_cast<std::uint8_t*>(raw), &std::free);
    ssize_t n;
    do {
        n = ::pread(directFd, bounce.get(), length, static_cast<off_t>(alignedStart));
    } while (n < 0 && errno == EINTR);
    // A file system that refuses O_DIRECT answers EINVAL: read through the cache.
    if (n < 0 && errno == EINVAL) return readAt(offset, dest);
    const std::uint64_t skip = offset - alignedStart;
    // A failed or end-of-file direct read, or one that ends before offset, returns 0 with dest not
    // written.
    if (n <= 0 || static_cast<std::uint64_t>(n) <= skip) return 0;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), static_cast<std::uint64_t>(n) - skip));
    std::memcpy(dest.data(), bounce.get() + skip, got);
    const std::size_t kept = clipToMap(offset, dest, got);
    if (kept < dest.size()) std::memset(dest.data() + kept, 0, dest.size() - kept);
    return kept;
}

MemoryReader::MemoryReader(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    totalBytes = data.size();
    totalSectors = static_cast<std::int64_t>(totalBytes / kSectorSize);
}

// A read past the end returns 0 with dest untouched; a read that crosses the end zero-fills the
// part of dest beyond it.
std::size_t MemoryReader::readAt(std::uint64_t offset, std::span<std::uint8_t> dest) {
    const std::uint64_t at = offset;
    if (at >= data.size() || dest.empty()) return 0;
    const std::size_t got = std::min<std::uint64_t>(dest.size(), data.size() - at);
    std::memcpy(dest.data(), data.data() + at, got);
    if (got < dest.size()) std::memset(dest.data() + got, 0, dest.size() - got);
    return got;
}

}  // namespace vantor
