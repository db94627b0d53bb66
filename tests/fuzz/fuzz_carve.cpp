// Arbitrary bytes as a raw volume for carving: every built-in format's walk
// and the user's signatures (an end, a size field, neither) at every sector
// start, the two-piece search for broken JPEGs, the tree, and the content of
// a few found files must neither crash nor loop nor read past the volume,
// whatever the headers claim.
#include <cstdint>
#include <vector>

#include "carve/myJpg.h"
#include "core/app_state.h"
#include "device/FileReadSeek.h"
#include "device/reader_context.h"
#include "fuzz_support.h"

namespace {

vantor::carve::SignatureRecord signature(std::vector<std::uint8_t> start, std::vector<std::uint8_t> end,
                                         std::int32_t sizeOffset, std::int32_t sizeBytes) {
    vantor::carve::SignatureRecord r;
    r.extension = "dat";
    r.start = std::move(start);
    r.end = std::move(end);
    r.sizeOffset = sizeOffset;
    r.sizeBytes = sizeBytes;
    r.approxSize = 20000;
    r.category = "Mine";
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::uint64_t length = bytes.size();
    MemoryReader source(bytes);
    AppState state;
    CarveSettings settings;
    settings.signatures = {signature({0xCA, 0xFE}, {0xBE, 0xEF}, -1, 0), signature({0x2A, 0xB0, 0x0B}, {}, 4, 4),
                           signature({0xDE, 0xAD}, {}, -1, 0)};
    myJpg engine(ReaderContext{source, VolumeRecord{"RAW", "", "0", "", 0, length}, state}, settings);
    engine.scan(ScanMode::standard);
    for (const auto& f : engine.foundFiles()) {
        if (f.size == 0 || f.position >= length || f.size > length - f.position + (f.inTwoPieces() ? length : 0))
            fuzz::broken("a found file lies outside the volume");
        if (f.inTwoPieces() && (f.secondAt >= length || f.firstLength >= f.size)) fuzz::broken("a second piece outside");
    }
    fuzz::walkDescribeAndSave(engine, fuzz::scratchFolder("fuzz_carve"), {.maxSaves = 4});
    return 0;
}
