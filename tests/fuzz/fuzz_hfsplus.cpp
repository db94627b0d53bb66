// Arbitrary bytes as an HFS+ volume: the volume header (or the alternate
// one), the extents-overflow, catalog and attributes trees through their
// forks, every catalog node with what deleted records left in free space,
// the tree with its stand-ins and orphans, hard links, the content of every
// file (forks as runs, decmpfs blocks) and a few saves must neither crash
// nor loop, whatever the header and the nodes claim. Then the same bytes
// through the deep mode's sweep for leaf nodes.
#include <cstdint>
#include <vector>

#include "core/app_state.h"
#include "device/FileReadSeek.h"
#include "device/reader_context.h"
#include "fs/hfsplus/HFSP.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    MemoryReader source(fuzz::paddedVolume(data, size));
    AppState state;
    const VolumeRecord volume{"HFS+", "", "0", "0", 0};
    for (const ScanMode mode : {ScanMode::standard, ScanMode::deep}) {
        HFSP reader(ReaderContext{source, volume, state});
        reader.scan(mode);
        fuzz::walkDescribeAndSave(reader, fuzz::scratchFolder("fuzz_hfsplus"), {.maxSaves = 4});
    }
    return 0;
}
