// Virtual machines' disks through their libraries (image_backends.h): VHD and
// VHDX by libvhdi, VMDK by libvmdk, qcow (1 to 3) by libqcow. Each is opened
// with its library's read-only flag. A disk that needs another file to be
// whole (a differencing VHD's parent, a qcow backing file, a VMDK's parent)
// is refused rather than read with its unchanged parts as zeros. A read the
// library fails delivers nothing, so the volume window tries it again sector
// by sector and reports what still fails as unreadable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libbfio.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "device/image_backends.h"

namespace vantor {

namespace {

std::string baseName(const std::string& p) { return p.substr(p.rfind('/') + 1); }
std::string folderOf(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash == 0 ? 1 : slash);
}

template <typename Error, typename Backtrace, typename Free>
std::string causeOf(Error*& error, Backtrace backtrace, Free release) {
    if (!error) return "the library gave no reason";
    std::array<char, 8192> text{};
    backtrace(error, text.data(), text.size());
    release(&error);
    return libraryCause(text.data());
}

// One library handle behind a lock (libyal handles are not for two threads
// at once) with the library's close and read.
template <typename Handle, auto Read, auto Close>
class LibraryImage final : public ImageBackend {
public:
    using Release = std::function<void(Handle*)>;
    LibraryImage(Handle* handle, std::uint64_t mediaSize, Release release)
        : handle(handle), media(mediaSize), release(std::move(release)) {}
    ~LibraryImage() override {
        Close(handle, nullptr);
        release(handle);
    }
    std::uint64_t size() const override { return media; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        std::lock_guard lock(guard);
        const ssize_t n = Read(handle, dest.data(), dest.size(), static_cast<off64_t>(offset), nullptr);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }

private:
    std::mutex guard;
    Handle* handle;
    std::uint64_t media;
    Release release;
};

}  // namespace

namespace {

// A dynamic VHD keeps its footer twice, at its start and at its end; the
// one at the end is what a truncated copy loses first.
bool vhdFooterLost(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    char head[8] = {}, tail[9] = {};
    bool lost = false;
    if (::fstat(fd, &st) == 0 && st.st_size >= 1024 && ::pread(fd, head, 8, 0) == 8 &&
        ::pread(fd, tail, 9, st.st_size - 512) == 9)
        lost = std::memcmp(head, "conectix", 8) == 0 && std::memcmp(tail, "conectix", 8) != 0 &&
               std::memcmp(tail + 1, "conectix", 8) != 0;
    ::close(fd);
    return lost;
}

}  // namespace

OpenedImage openVhdImage(const std::string& path, ImageFormat format) {
    if (format == ImageFormat::vhd && vhdFooterLost(path))
        return {nullptr, "the footer at its end is missing: the file is truncated"};
    // A dynamic VHD is read through its own block table; the rest by libvhdi.
    if (format == ImageFormat::vhd)
        if (auto own = openDynamicVhd(path)) return std::move(*own);
    auto cause = [](libvhdi_error_t*& e) { return causeOf(e, libvhdi_error_backtrace_sprint, libvhdi_error_free); };
    libvhdi_error_t* error = nullptr;
    libvhdi_file_t* file = nullptr;
    if (libvhdi_file_initialize(&file, &error) != 1) return {nullptr, cause(error)};
    auto give_up = [&](std::string why, bool opened) {
        if (opened) libvhdi_file_close(file, nullptr);
        libvhdi_file_free(&file, nullptr);
        return OpenedImage{nullptr, std::move(why)};
    };
    if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, &error) != 1) return give_up(cause(error), false);
    std::uint32_t diskType = 0;
    if (libvhdi_file_get_disk_type(file, &diskType, &error) != 1) return give_up(cause(error), true);
    if (diskType == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
        return give_up("a differencing disk: it holds only the changes to its parent disk, which is not supported", true);

    size64_t media = 0;
    if (libvhdi_file_get_media_size(file, &media, &error) != 1) return give_up(cause(error), true);
    using Image = LibraryImage<libvhdi_file_t, libvhdi_file_read_buffer_at_offset, libvhdi_file_close>;
    return {std::make_unique<Image>(file, media, [](libvhdi_file_t* f) { libvhdi_file_free(&f, nullptr); }), {}};
}

OpenedImage openQcowImage(const std::string& path) {
    auto cause = [](libqcow_error_t*& e) { return causeOf(e, libqcow_error_backtrace_sprint, libqcow_error_free); };
    libqcow_error_t* error = nullptr;
    libqcow_file_t* file = nullptr;
    if (libqcow_file_initialize(&file, &error) != 1) return {nullptr, cause(error)};
    auto give_up = [&](std::string why, bool opened) {
        if (opened) libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
        return OpenedImage{nullptr, std::move(why)};
    };
    if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &error) != 1) return give_up(cause(error), false);
    std::uint32_t encryption = 0;
    if (libqcow_file_get_encryption_method(file, &encryption, &error) != 1) return give_up(cause(error), true);
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) return give_up("the image is encrypted, which is not supported", true);
    std::size_t backingSize = 0;
    if (libqcow_file_get_utf8_backing_filename_size(file, &backingSize, &error) == 1 && backingSize > 1) {
        std::vector<std::uint8_t> name(backingSize);
        libqcow_file_get_utf8_backing_filename(file, name.data(), name.size(), nullptr);
        return give_up("it holds only the changes to its backing file " +
                           std::string(reinterpret_cast<const char*>(name.data())) + ", which is not supported",
                       true);
    }
    if (error) libqcow_error_free(&error);
    size64_t media = 0;
    if (libqcow_file_get_media_size(file, &media, &error) != 1) return give_up(cause(error), true);
    using Image = LibraryImage<libqcow_file_t, libqcow_file_read_buffer_at_offset, libqcow_file_close>;
    return {std::make_unique<Image>(file, media, [](libqcow_file_t* f) { libqcow_file_free(&f, nullptr); }), {}};
}

OpenedImage openVmdkImage(const std::string& path) {
    auto cause = [](libvmdk_error_t*& e) { return causeOf(e, libvmdk_error_backtrace_sprint, libvmdk_error_free); };
    libvmdk_error_t* error = nullptr;
    libvmdk_handle_t* handle = nullptr;
    libbfio_pool_t* pool = nullptr;
    if (libvmdk_handle_initialize(&handle, &error) != 1) return {nullptr, cause(error)};
    auto give_up = [&](std::string why, bool opened) {
        if (opened) libvmdk_handle_close(handle, nullptr);
        libvmdk_handle_free(&handle, nullptr);
        if (pool) libbfio_pool_free(&pool, nullptr);
        return OpenedImage{nullptr, std::move(why)};
    };
    // Reads the descriptor, embedded in a sparse file or a text file of its own.
    if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, &error) != 1) return give_up(cause(error), false);
    std::size_t parentSize = 0;
    if (libvmdk_handle_get_utf8_parent_filename_size(handle, &parentSize, &error) == 1 && parentSize > 1)
        return give_up("a snapshot: it holds only the changes to its parent disk, which is not supported", true);
    if (error) libvmdk_error_free(&error);

    // The extents, each by the name the descriptor gives, in the
    // descriptor's folder. A disk of one sparse extent is its own file: that
    // file is read whatever it is called now, since the descriptor inside it
    // still names the file it was made as.
    int extents = 0;
    if (libvmdk_handle_get_number_of_extents(handle, &extents, &error) != 1 || extents <= 0)
        return give_up(error ? cause(error) : "its descriptor lists no extents", true);
    std::vector<std::string> files;
    for (int i = 0; i < extents; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (libvmdk_handle_get_extent_descriptor(handle, i, &extent, &error) != 1) return give_up(cause(error), true);
        int type = 0;
        libvmdk_extent_descriptor_get_type(extent, &type, nullptr);
        std::size_t nameSize = 0;
        std::string name;
        if (libvmdk_extent_descriptor_get_utf8_filename_size(extent, &nameSize, nullptr) == 1 && nameSize > 1) {
            std::vector<std::uint8_t> bytes(nameSize);
            libvmdk_extent_descriptor_get_utf8_filename(extent, bytes.data(), bytes.size(), nullptr);
            name = reinterpret_cast<const char*>(bytes.data());
        }
        libvmdk_extent_descriptor_free(&extent, nullptr);
        if (type == LIBVMDK_EXTENT_TYPE_ZERO) continue;
        if (extents == 1 && type == LIBVMDK_EXTENT_TYPE_SPARSE && !name.empty() &&
            name.find('/') == std::string::npos) {
            files.push_back(path);
            continue;
        }
        if (name.empty()) return give_up("extent " + std::to_string(i + 1) + " has no file name", true);
        const std::string full = name[0] == '/' ? name : folderOf(path) + "/" + name;
        struct stat st{};
        if (::stat(full.c_str(), &st) != 0) return give_up("extent file " + baseName(full) + " is missing", true);
        files.push_back(full);
    }
    libbfio_error_t* bfioError = nullptr;
    if (libbfio_pool_initialize(&pool, 0, 64, &bfioError) != 1) {
        libbfio_error_free(&bfioError);
        return give_up("cannot prepare its extent files", true);
    }
    for (const std::string& f : files) {
        libbfio_handle_t* file = nullptr;
        int entry = 0;
        if (libbfio_file_initialize(&file, &bfioError) != 1 ||
            libbfio_file_set_name(file, f.c_str(), f.size(), &bfioError) != 1 ||
            libbfio_pool_append_handle(pool, &entry, file, LIBBFIO_OPEN_READ, &bfioError) != 1) {
            if (file) libbfio_handle_free(&file, nullptr);
            libbfio_error_free(&bfioError);
            return give_up("cannot open extent file " + baseName(f), true);
        }
    }
    if (libvmdk_handle_open_extent_data_files_file_io_pool(handle, pool, &error) != 1)
        return give_up(cause(error), true);
    size64_t media = 0;
    if (libvmdk_handle_get_media_size(handle, &media, &error) != 1) return give_up(cause(error), true);
    using Image = LibraryImage<libvmdk_handle_t, libvmdk_handle_read_buffer_at_offset, libvmdk_handle_close>;
    // The pool outlives the handle: libvmdk reads through it and leaves it to its owner.
    return {std::make_unique<Image>(handle, media,
                                    [pool](libvmdk_handle_t* h) mutable {
                                        libvmdk_handle_free(&h, nullptr);
                                        libbfio_pool_free(&pool, nullptr);
                                    }),
            {}};
}

}  // namespace vantor
