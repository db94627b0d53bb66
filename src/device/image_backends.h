#pragma once
// What FileReadSeek reads a disk image through when the image is not one
// plain file of the disk's bytes: a split raw set, or a container read by its
// library (libewf, libvhdi, libvmdk, libqcow). Each opens its files
// read-only and writes nothing anywhere; each answers readAt with the image's
// logical bytes, stopping at the first byte it could not deliver.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "formats/image_signature.h"

namespace vantor {

class ImageBackend {
public:
    virtual ~ImageBackend() = default;
    // The disk's size, as the image describes it.
    virtual std::uint64_t size() const = 0;
    // Reads up to dest.size() bytes at `offset` (within size()). Returns how
    // many leading bytes are the disk's own; what follows them in dest is
    // unspecified. Called from one thread at a time.
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) = 0;
};

struct OpenedImage {
    std::unique_ptr<ImageBackend> backend;
    std::string error;  // why not, when there is no backend
};

// A raw image cut into NAME.001, NAME.002, ... or NAME.aa, NAME.ab, ...:
// the names of its segments in order when `path` names the first of at least
// two (or of a set whose second piece is missing), else none.
std::vector<std::string> splitRawSegments(const std::string& path);
OpenedImage openSplitRaw(const std::vector<std::string>& segments);

// The library-read containers (ewf_image.cpp, virtual_disks.cpp).
OpenedImage openEwfImage(const std::string& path, ImageFormat format);
OpenedImage openVhdImage(const std::string& path, ImageFormat format);
// A dynamic VHD read through its own block table (vhd_dynamic.cpp); nullopt
// when the file is no dynamic VHD, for libvhdi to take.
std::optional<OpenedImage> openDynamicVhd(const std::string& path);
OpenedImage openVmdkImage(const std::string& path);
OpenedImage openQcowImage(const std::string& path);

// The innermost cause in a libyal error backtrace ("function: text." lines,
// the first one the deepest), without its function name.
std::string libraryCause(const std::string& backtrace);

}  // namespace vantor
