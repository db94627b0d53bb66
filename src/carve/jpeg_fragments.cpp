// Two-piece JPEGs (jpeg_fragments.h).
#include "carve/jpeg_fragments.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace vantor::carve {

namespace {

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kMaxGap = std::uint64_t{8} << 20;
constexpr int kCutsTried = 2;
// A first piece is read whole into memory: no more than this.
constexpr std::uint64_t kMaxFirstPiece = std::uint64_t{32} << 20;

// The first piece from memory, then the source from `secondAt` on.
class TwoPieceSource final : public ByteSource {
public:
    TwoPieceSource(std::span<const std::uint8_t> first, ByteSource& rest, std::uint64_t secondAt)
        : first(first), rest(rest), secondAt(secondAt) {}
    std::size_t read(std::uint64_t at, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        if (at < first.size()) {
            done = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), first.size() - at));
            std::memcpy(out.data(), first.data() + at, done);
        }
        if (done == out.size()) return done;
        const std::uint64_t from = secondAt + (at + done - first.size());
        return done + rest.read(from, out.subspan(done));
    }
    std::uint64_t size() const override {
        return first.size() + (rest.size() > secondAt ? rest.size() - secondAt : 0);
    }

private:
    std::span<const std::uint8_t> first;
    ByteSource& rest;
    std::uint64_t secondAt;
};

struct ErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
};

void stopDecoding(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1); }

void countWarning(j_common_ptr info, int level) {
    // Level -1 is corrupt data: a wrong Huffman code, bytes before a marker,
    // a premature end. Higher levels are trace messages.
    if (level < 0) ++reinterpret_cast<ErrorTrap*>(info->err)->warnings;
}

void stayQuiet(j_common_ptr) {}

}  // namespace

bool decodesCleanly(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    jpeg_decompress_struct info;
    ErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = stopDecoding;
    trap.manager.emit_message = countWarning;
    trap.manager.output_message = stayQuiet;
    // Nothing with a destructor lives between here and a jump back.
    static thread_local std::vector<std::uint8_t> row;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Every coefficient is still decoded at an eighth of the size: the
    // entropy data is checked whole, at a fraction of the work.
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    jpeg_start_decompress(&info);
    row.resize(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
    JSAMPROW rows[1] = {row.data()};
    while (info.output_scanline < info.output_height && trap.warnings == 0) jpeg_read_scanlines(&info, rows, 1);
    const bool whole = trap.warnings == 0 && info.output_scanline == info.output_height;
    if (whole) jpeg_finish_decompress(&info);
    const bool clean = whole && trap.warnings == 0;
    jpeg_destroy_decompress(&info);
    return clean;
}

std::optional<TwoPieces> findSecondPiece(ByteSource& source, std::uint64_t start, std::uint64_t brokenAt,
                                         const BuiltinFormat& jpeg) {
    if (!jpeg.measure || brokenAt <= start || brokenAt - start > kMaxFirstPiece) return std::nullopt;
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> whole;
    const std::uint64_t lastCut = start + (brokenAt - start) / kCluster * kCluster;
    for (int k = 0; k < kCutsTried; ++k) {
        if (lastCut < start + static_cast<std::uint64_t>(k + 1) * kCluster) break;
        const std::uint64_t cut = lastCut - static_cast<std::uint64_t>(k) * kCluster;
        first.assign(static_cast<std::size_t>(cut - start), 0);
        source.read(start, first);
        for (std::uint64_t second = cut + kCluster; second < cut + kMaxGap && second < source.size(); second += kCluster) {
            TwoPieceSource joined(first, source, second);
            const Extent e = jpeg.measure(joined, 0, jpeg.maxSize);
            if (e.verdict != Verdict::complete || e.length <= first.size()) continue;
            // The structure holds to its end: the image must decode too.
            whole.assign(static_cast<std::size_t>(e.length), 0);
            joined.read(0, whole);
            if (!decodesCleanly(whole)) continue;
            return TwoPieces{first.size(), second, e.length - first.size()};
        }
    }
    return std::nullopt;
}

}  // namespace vantor::carve
