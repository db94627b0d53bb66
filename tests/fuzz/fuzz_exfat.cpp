// Arbitrary bytes as an exFAT volume: the boot sector (or its backup), the
// FAT, the bitmap, every directory along its chain or run, the entry sets,
// the tree, the content of every file (chained, contiguous, deleted over
// free clusters) and a few saves must neither crash nor loop, whatever the
// boot region, the FAT and the entry sets claim. Then the same bytes as a
// volume whose boot region is lost: the candidate searches, and the sweep
// for entry sets with the first candidates they give (small ones if none).
#include <cstdint>
#include <vector>

#include "core/app_state.h"
#include "device/FileReadSeek.h"
#include "device/reader_context.h"
#include "fuzz_support.h"
#include "fs/exfat/Fat64Class.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantor;
    MemoryReader source(fuzz::paddedVolume(data, size));
    AppState state;
    Fat64Class reader(ReaderContext{source, VolumeRecord{"FAT64", "", "0", "0", 0}, state});
    reader.scan(ScanMode::standard);

    fuzz::walkDescribeAndSave(reader, fuzz::scratchFolder("fuzz_exfat"), {.maxSaves = 4});

    const VolumeRecord volume{"FAT64", "", "0", "0", 0};
    const Fat64Class::Candidates found = Fat64Class(ReaderContext{source, volume, state}).findCandidates(3);
    AdvancedPicks picks;
    picks.candidate = found.fats.empty() ? 8 : static_cast<std::int64_t>(found.fats[0] / 512);
    picks.heap = found.heaps.empty() ? 16 : static_cast<std::int64_t>(found.heaps[0].offset / 512);
    picks.sectorsPerCluster = found.heaps.empty() ? 1 : found.heaps[0].sectorsPerCluster;
    Fat64Class advanced(ReaderContext{source, volume, state, nullProgress(), silentMessages(), picks});
    advanced.scan(ScanMode::advanced);
    fuzz::walkDescribeAndSave(advanced, fuzz::scratchFolder("fuzz_exfat"), {.maxSaves = 4});
    return 0;
}
