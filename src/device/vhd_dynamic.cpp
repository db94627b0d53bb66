// A dynamic VHD read through its block allocation table (image_backends.h).
// libvhdi reads these too, but looks up every sector through lists that grow
// with the disk; a table in memory and one read per block piece keep a
// dynamic disk as fast as a raw one. A block the table does not hold reads
// as zeros, as the disk never written there; the sector bitmap before each
// block's data only matters to differencing disks, which are refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/image_backends.h"
#include "formats/vhd_header.h"

namespace vantor {

namespace {

class DynamicVhd final : public ImageBackend {
public:
    DynamicVhd(int fd, std::uint64_t media, vhd::DynamicHeader header, std::vector<std::uint32_t> table)
        : fd(fd), media(media), header(header), table(std::move(table)) {}
    ~DynamicVhd() override { ::close(fd); }
    std::uint64_t size() const override { return media; }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> dest) override {
        std::size_t got = 0;
        while (got < dest.size() && offset + got < media) {
            const std::uint64_t at = offset + got;
            const std::uint64_t block = at / header.blockSize;
            const std::uint64_t within = at % header.blockSize;
            const auto piece = static_cast<std::size_t>(
                std::min<std::uint64_t>({dest.size() - got, header.blockSize - within, media - at}));
            const std::span<std::uint8_t> part = dest.subspan(got, piece);
            const std::uint32_t sector = block < table.size() ? table[block] : vhd::kUnusedBlock;
            if (sector == vhd::kUnusedBlock) {
                std::fill(part.begin(), part.end(), 0);
            } else {
                const std::uint64_t data = std::uint64_t{sector} * 512 + header.bitmapBytes() + within;
                std::size_t read = 0;
                while (read < piece) {
                    const ssize_t n = ::pread(fd, part.data() + read, piece - read, static_cast<off_t>(data + read));
                    if (n <= 0) break;
                    read += static_cast<std::size_t>(n);
                }
                // A block cut short by a truncated file: what is missing is unreadable.
                if (read < piece) return got + read;
            }
            got += piece;
        }
        return got;
    }

private:
    int fd;
    std::uint64_t media;
    vhd::DynamicHeader header;
    std::vector<std::uint32_t> table;
};

bool readExactly(int fd, std::uint64_t offset, std::span<std::uint8_t> dest) {
    std::size_t done = 0;
    while (done < dest.size()) {
        const ssize_t n = ::pread(fd, dest.data() + done, dest.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<OpenedImage> openDynamicVhd(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto leave = [fd](std::optional<OpenedImage> result) {
        ::close(fd);
        return result;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(vhd::kFooterBytes)) return leave(std::nullopt);
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
    // The footer at the end; a dynamic disk keeps a copy of it at the start.
    std::vector<std::uint8_t> footerBytes(vhd::kFooterBytes);
    if (!readExactly(fd, fileBytes - vhd::kFooterBytes, footerBytes)) return leave(std::nullopt);
    const auto footer = vhd::decodeFooter(footerBytes);
    if (!footer || footer->diskType != static_cast<std::uint32_t>(vhd::DiskType::dynamic)) return leave(std::nullopt);

    std::vector<std::uint8_t> headerBytes(vhd::kDynamicHeaderBytes);
    if (footer->dataOffset > fileBytes || !readExactly(fd, footer->dataOffset, headerBytes))
        return leave(OpenedImage{nullptr, "its dynamic disk header lies past the end of the file"});
    const auto header = vhd::decodeDynamicHeader(headerBytes);
    if (!header) return leave(OpenedImage{nullptr, "its dynamic disk header is damaged"});
    // The table covers the disk; only the entries the disk's size needs are read.
    const std::uint64_t blocks = (footer->currentSize + header->blockSize - 1) / header->blockSize;
    if (blocks > header->maxTableEntries)
        return leave(OpenedImage{nullptr, "its block table is smaller than the disk it describes"});
    if (header->tableOffset > fileBytes || blocks * 4 > fileBytes - header->tableOffset)
        return leave(OpenedImage{nullptr, "its block table lies past the end of the file: the file is truncated"});
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(blocks) * 4);
    if (!readExactly(fd, header->tableOffset, raw)) return leave(OpenedImage{nullptr, "its block table cannot be read"});
    std::vector<std::uint32_t> table(static_cast<std::size_t>(blocks));
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = be32(raw, i * 4);
    return OpenedImage{std::make_unique<DynamicVhd>(fd, footer->currentSize, *header, std::move(table)), {}};
}

}  // namespace vantor
