// Two-piece JPEGs: libjpeg-turbo tells a whole image from one whose data was
// cut or spliced, and the fixture's split photos are put back together.
#include <gtest/gtest.h>

#include "carve/jpeg_fragments.h"
#include "support/support.h"

namespace vantor {
namespace {

using namespace carve;

struct Image {
    std::vector<std::uint8_t> bytes = test::readFileBytes(test::fixtureImage("carve_mixed.img"));
    nlohmann::json manifest = test::readJsonFile(test::fixtureSource("carve_mixed.manifest.json"));
    const nlohmann::json& object(const std::string& name) const {
        for (const auto& o : manifest["objects"])
            if (o["name"] == name) return o;
        throw std::runtime_error("no " + name + " in the manifest");
    }
    std::vector<std::uint8_t> slice(std::uint64_t at, std::uint64_t n) const {
        return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
    }
};

const Image& image() {
    static const Image loaded;
    return loaded;
}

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
