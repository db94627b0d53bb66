#pragma once
// The carving fixture as the carving tests read it: the raw image's bytes,
// loaded once, and its manifest of placed objects.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/support.h"

namespace vantor::test {

struct CarveFixture {
    std::vector<std::uint8_t> bytes = readFileBytes(fixtureImage("carve_mixed.img"));
    nlohmann::json manifest = readJsonFile(fixtureSource("carve_mixed.manifest.json"));

    const nlohmann::json& object(const std::string& name) const {
        for (const auto& o : manifest["objects"])
            if (o["name"] == name) return o;
        throw std::runtime_error("no " + name + " in the carving manifest");
    }
    std::vector<std::uint8_t> slice(std::uint64_t at, std::uint64_t n) const {
        return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + n)};
    }
};

inline const CarveFixture& carveFixture() {
    static const CarveFixture loaded;
    return loaded;
}

}  // namespace vantor::test
