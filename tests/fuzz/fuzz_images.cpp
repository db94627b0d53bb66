// Arbitrary bytes as a disk image file: whatever container its signature
// claims (E01, VHD fixed or dynamic, VHDX, VMDK, qcow) is opened the way a
// user's image is, through FileReadSeek, and read at its start, its end and
// spread positions. Beyond not crashing: a refused image says why, an opened
// one never reports more bytes than were asked, a read past the end delivers
// nothing, and the same read twice gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "device/FileReadSeek.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

const std::filesystem::path& imagePath() {
    static const std::filesystem::path path = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("fuzz_images." + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // The first segment's name an E01 set has, so libewf takes it; the
        // other readers go by the bytes alone.
        return dir / "disk.E01";
    }();
    return path;
}

void readAndCheck(vantor::FileReadSeek& source, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> first(length), second(length);
    const std::size_t got = source.readAt(offset, first);
    if (got > length) broken("read reported more bytes than asked");
    if (offset >= source.sizeBytes() && got != 0) broken("bytes delivered past the end of the disk");
    const std::size_t again = source.readAt(offset, second);
    if (again != got) broken("the same read delivered a different count");
    if (std::memcmp(first.data(), second.data(), got) != 0) broken("the same read delivered different bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(imagePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vantor::FileReadSeek source;
    if (!source.open(imagePath().string())) {
        if (source.openError().empty()) broken("refused without a reason");
        return 0;
    }
    const std::uint64_t end = source.sizeBytes();
    constexpr std::size_t kPiece = 64 * 1024;
    // The first MiB, where tables and boot sectors are.
    for (std::uint64_t at = 0; at < std::min<std::uint64_t>(end, 1 << 20); at += kPiece) readAndCheck(source, at, kPiece);
    // Spread positions (a claimed disk may be terabytes), the last bytes and past the end.
    for (std::uint64_t i = 1; i < 16; ++i) readAndCheck(source, end / 16 * i + 511 * i, 4096);
    if (end > 0) readAndCheck(source, end - std::min<std::uint64_t>(end, 1000), 1000);
    readAndCheck(source, end, 512);
    readAndCheck(source, end + (1ull << 40), 512);
    return 0;
}
