// Arbitrary text as a ddrescue mapfile. Beyond not crashing, what parses must
// keep its word: the unread ranges are in order, apart and inside the map,
// and firstUnread agrees with them at every boundary.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/ddrescue_map.h"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto map = vantor::RescueMap::parse(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (!map) {
        if (error.empty()) broken("refused without a reason");
        return 0;
    }
    std::uint64_t previousEnd = 0;
    bool first = true;
    for (const auto& r : map->unread()) {
        if (r.length == 0) broken("empty range");
        if (!first && r.first <= previousEnd) broken("ranges out of order or touching");
        if (r.end() > map->end()) broken("range past the map");
        if (map->firstUnread(r.first, r.end()) != r.first) broken("firstUnread misses a range's start");
        if (r.first > 0 && map->firstUnread(previousEnd, r.first).has_value())
            broken("firstUnread finds something between ranges");
        previousEnd = r.end();
        first = false;
    }
    if (map->firstUnread(map->end(), map->end() + 1) != map->end()) broken("past the map is not unread");
    return 0;
}
