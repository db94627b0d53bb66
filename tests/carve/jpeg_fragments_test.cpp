// Two-piece JPEGs: libjpeg-turbo tells a whole image from one whose data was
// cut or spliced, and the fixture's split photos are put back together.
#include <gtest/gtest.h>

#include "carve/jpeg_fragments.h"
#include "carve_fixture.h"

namespace vantor {
namespace {

using namespace carve;

const test::CarveFixture& image() { return test::carveFixture(); }

TEST(JpegPieces, OnlyAWholeImageDecodesCleanly) {
    for (const auto& o : image().manifest["objects"]) {
        if (o["type"] != "jpg" || o["expect"] != "complete") continue;
        SCOPED_TRACE(o["name"].get<std::string>());
        const auto at = o["offset"].get<std::uint64_t>();
        const auto size = o["size"].get<std::uint64_t>();
        std::vector<std::uint8_t> whole = image().slice(at, size);
        EXPECT_TRUE(decodesCleanly(whole));
        // Cut short, or a cluster of it replaced by other bytes.
        EXPECT_FALSE(decodesCleanly(std::span(whole).first(size * 2 / 3)));
        std::vector<std::uint8_t> spliced = whole;
        const std::size_t from = static_cast<std::size_t>(size / 2 / 4096 * 4096);
        for (std::size_t i = from; i < from + 4096 && i + 2 < spliced.size(); ++i) spliced[i] = static_cast<std::uint8_t>(i * 131 + 7);
        EXPECT_FALSE(decodesCleanly(spliced));
    }
    EXPECT_FALSE(decodesCleanly({}));
}

}  // namespace
}  // namespace vantor
