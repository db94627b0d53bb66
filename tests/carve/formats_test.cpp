// The format walks against real files made by their own tools (the
// carve_mixed fixture): every complete file measures to its exact size, a
// file whose tail was overwritten is told apart as truncated, and a header
// followed by noise is no file at all.
#include <gtest/gtest.h>

#include <string>

#include "carve/structure.h"
#include "carve_fixture.h"

namespace vantor {
namespace {

using namespace carve;

const test::CarveFixture& image() { return test::carveFixture(); }

bool magicAt(const std::vector<std::uint8_t>& bytes, std::uint64_t at, const Magic& m) {
    if (at + m.offset + m.bytes.size() > bytes.size()) return false;
    for (std::size_t i = 0; i < m.bytes.size(); ++i)
        if (bytes[at + m.offset + i] != static_cast<std::uint8_t>(m.bytes[i])) return false;
    return true;
}

// What the first format whose start matches makes of the bytes at `at`, as
// the engine asks them: the first one that does not refuse wins.
struct Measured {
    const BuiltinFormat* format = nullptr;
    Extent extent;
};
Measured measureAt(std::uint64_t at) {
    SpanSource source(image().bytes);
    for (const BuiltinFormat& f : builtinFormats()) {
        bool starts = false;
        for (const Magic& m : f.starts) starts = starts || magicAt(image().bytes, at, m);
        if (!starts || !f.measure) continue;
        const Extent e = f.measure(source, at, f.maxSize);
        if (e.verdict != Verdict::notAFile) return {&f, e};
    }
    return {};
}

std::string kindOf(const Measured& m) {
    if (!m.format) return "nothing";
    return std::string(m.extent.extension.empty() ? m.format->extension : m.extent.extension);
}

TEST(CarveFormats, CompleteFilesMeasureToTheirExactSize) {
    for (const auto& o : image().manifest["objects"]) {
        if (o["expect"] != "complete") continue;
        const std::string name = o["name"].get<std::string>();
        SCOPED_TRACE(name);
        const Measured m = measureAt(o["offset"].get<std::uint64_t>());
        ASSERT_TRUE(m.format) << "no format recognised " << name;
        EXPECT_EQ(m.extent.verdict, Verdict::complete);
        EXPECT_EQ(m.extent.length, o["size"].get<std::uint64_t>());
        EXPECT_EQ(kindOf(m), o["type"].get<std::string>());
    }
}

TEST(CarveFormats, OverwrittenTailsAreTruncatedAndDecoysAreNoFiles) {
    for (const auto& o : image().manifest["objects"]) {
        const std::string name = o["name"].get<std::string>();
        SCOPED_TRACE(name);
        const Measured m = measureAt(o["offset"].get<std::uint64_t>());
        if (o["expect"] == "decoy") {
            EXPECT_FALSE(m.format) << kindOf(m) << " of " << m.extent.length << " bytes";
        } else if (o["expect"] == "truncated") {
            ASSERT_TRUE(m.format);
            EXPECT_EQ(m.extent.verdict, Verdict::truncated);
            EXPECT_LT(m.extent.length, o["size"].get<std::uint64_t>());
        }
    }
}

}  // namespace
}  // namespace vantor
