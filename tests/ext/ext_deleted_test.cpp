// Deleted files on ext volumes made by mke2fs, the kernel and debugfs:
// listed at the paths they had and saved byte-exact at least where The
// Sleuth Kit saves them; on ext3 and ext4, where the kernel's delete wipes
// the inode, back from the journal's older copies with their names; the
// live tree unchanged; a volume not unmounted cleanly read as a mount would
// after its replay. Directory slack from hand-built blocks.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/ext/directory.h"
#include "support/bytes_builder.h"
#include "support/support.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

nlohmann::json manifest(const std::string& name) { return test::readJsonFile(test::fixtureSource(name + ".manifest.json")); }
fs::path image(const std::string& name) { return test::fixtureImage(name + ".img"); }

std::map<std::string, nlohmann::json> listing(const std::string& name) {
    const test::CommandResult r = test::runVantor({"ls", image(name).string(), "-r", "--json", "--quiet"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, nlohmann::json> byPath;
    if (r.exitStatus != 0) return byPath;
    const nlohmann::json parsed = nlohmann::json::parse(r.out);
    for (const auto& e : parsed["entries"]) byPath[e["path"]] = e;
    return byPath;
}

struct Counts {
    std::size_t named = 0, exact = 0;
};

// Lists and saves one fixture, checks every deleted file it names, and
// returns how many came back named and how many byte-exact.
Counts checkFixture(const std::string& name) {
    SCOPED_TRACE(name);
    const test::SourceGuard guard(image(name));
    const nlohmann::json m = manifest(name);
    const auto listed = listing(name);
    test::ScratchDir out;
    const test::CommandResult saved = test::runVantor({"save", image(name).string(), "--out", out.path().string(), "--quiet"});
    EXPECT_LE(saved.exitStatus, 1) << saved.err;
    Counts c;
    for (const auto& e : m["entries"]) {
        const std::string path = e["path"];
        auto it = listed.find(path);
        if (!e.value("deleted", false)) {
            // The live tree is what it was.
            EXPECT_NE(it, listed.end()) << path;
            if (it != listed.end()) {
                EXPECT_FALSE(it->second["deleted"].get<bool>()) << path;
            }
            continue;
        }
        // Without a name, a deleted file is listed by its inode.
        const std::string unnamed = "ROOT/ORPHAN_ENTRY/INODE_" + std::to_string(e["inode"].get<std::uint32_t>());
        const bool named = it != listed.end();
        if (!named) it = listed.find(unnamed);
        if (it == listed.end()) continue;
        EXPECT_TRUE(it->second["deleted"].get<bool>()) << path;
        EXPECT_TRUE(it->second.contains("deletedFrom")) << path;
        if (named) ++c.named;
        if (e["type"] != "file") continue;
        const fs::path file = out.path() / (named ? path : unnamed).substr(5);
        if (fs::is_regular_file(file) && test::sha256File(file) == e["sha256"].get<std::string>()) ++c.exact;
        else EXPECT_TRUE(e.value("blocksReused", false)) << path << " is not its deleted content";
    }
    EXPECT_TRUE(guard.unchanged());
    return c;
}

TEST(ExtDeleted, EveryFixtureGivesBackAtLeastWhatTheSleuthKitDoes) {
    struct Case {
        const char* name;
        std::size_t named, exact;  // at least: counted on these fixtures
    };
    const Case cases[] = {
        // ext2: the kernel's delete leaves nothing; debugfs's leaves name and map.
        {"extdel_ext2", 4, 4},
        // inline data survives a delete in the inode itself.
        {"extdel_inline", 11, 10},
        // ext3 and ext4: the journal's older inode and folder blocks.
        {"extdel_ext3", 10, 8},
        // One of them in an inode a later file took: its older copy has
        // another generation.
        {"extdel_ext4", 10, 8},
        {"extdel_recovery", 6, 4},
    };
    for (const Case& k : cases) {
        const Counts c = checkFixture(k.name);
        const nlohmann::json tsk = manifest(k.name)["counts"]["tsk"];
        EXPECT_GE(c.named, tsk["named"].get<std::size_t>()) << k.name;
        EXPECT_GE(c.exact, tsk["contentExact"].get<std::size_t>()) << k.name;
        EXPECT_GE(c.named, k.named) << k.name;
        EXPECT_GE(c.exact, k.exact) << k.name;
        std::printf("%s: %zu deleted entries named, %zu files byte-exact (The Sleuth Kit: %zu named, %zu exact)\n", k.name,
                    c.named, c.exact, tsk["named"].get<std::size_t>(), tsk["contentExact"].get<std::size_t>());
    }
}

TEST(ExtTimes, CreationIsTheInodesOwnCreationTimeOrNone) {
    // ext4's 256-byte inodes keep when a file was made; ext2's 128-byte ones
    // do not, and the inode change time is no stand-in for it.
    for (const char* name : {"extdel_ext4", "extdel_ext2"}) {
        SCOPED_TRACE(name);
        const auto listed = listing(name);
        const nlohmann::json m = manifest(name);
        std::size_t checked = 0;
        for (const auto& e : m["entries"]) {
            if (e.value("deleted", false) || e["type"] != "file") continue;
            const auto it = listed.find(e["path"]);
            ASSERT_NE(it, listed.end()) << e["path"];
            const nlohmann::json& creation = it->second["creation"];
            if (e.contains("crtime")) {
                char iso[32];
                const std::time_t t = e["crtime"].get<std::int64_t>();
                std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
                EXPECT_EQ(creation, iso) << e["path"];
            } else {
                EXPECT_TRUE(creation.is_null()) << e["path"];
            }
            ++checked;
        }
        EXPECT_GT(checked, 3u);
    }
}

TEST(ExtDeleted, AVolumeNotUnmountedCleanlyIsReadAsAfterItsReplay) {
    const test::CommandResult r = test::runVantor({"ls", image("extdel_recovery").string(), "-r", "--json"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.err.find("not unmounted cleanly"), std::string::npos) << r.err;
    std::set<std::string> live;
    const nlohmann::json parsed = nlohmann::json::parse(r.out);
    for (const auto& e : parsed["entries"])
        if (!e["deleted"].get<bool>() && e["path"] != "ROOT/ORPHAN_ENTRY") live.insert(e["path"]);
    std::set<std::string> expected;
    const nlohmann::json m = manifest("extdel_recovery");
    for (const auto& e : m["entries"])
        if (!e.value("deleted", false)) expected.insert(e["path"]);
    EXPECT_EQ(live, expected);
}

TEST(ExtDeleted, AnEntryClearedWholeDoesNotEndItsFolder) {
    // The kernel removes the first entry of an inline folder by clearing its
    // inode and name length, keeping its record length: the entries after it
    // are still the folder's.
    std::vector<std::uint8_t> block(56, 0);
    test::putLe(block, 0, 0, 4);
    test::putLe(block, 4, 16, 2);  // inode 0, name length 0: a cleared entry
    test::putLe(block, 16, 14, 4);
    test::putLe(block, 20, 40, 2);
    block[22] = 6;
    block[23] = 1;
    test::putText(block, 24, "b.conf");
    std::vector<std::string> live;
    ext::parseDirectoryBlock(block, true, 1000, [&](const ext::DirEntry& e) { live.emplace_back(e.name); });
    EXPECT_EQ(live, std::vector<std::string>{"b.conf"});
}

TEST(ExtDeleted, SlackHoldsTheEntriesARemovalLeft) {
    // A 1 KiB block: "a" (inode 12), "gone" (13) removed into a's record,
    // "b" (14) to the block's end; then junk that does not hold together.
    std::vector<std::uint8_t> block(1024, 0);
    const auto entry = [&](std::size_t at, std::uint32_t ino, std::uint16_t recLen, const std::string& name, std::uint8_t type) {
        test::putLe(block, at, ino, 4);
        test::putLe(block, at + 4, recLen, 2);
        block[at + 6] = static_cast<std::uint8_t>(name.size());
        block[at + 7] = type;
        test::putText(block, at + 8, name);
    };
    entry(0, 12, 12 + 16 + 100, "a", 1);   // its record took "gone"'s and a gap
    entry(12, 13, 16, "gone", 1);          // removed: still whole in a's record
    entry(12 + 16 + 40, 99999, 20, "bad", 1);  // an inode past the volume's count
    entry(128, 14, 1024 - 128, "b", 2);
    entry(600, 15, 12, "x/y", 1);          // a name no entry may have
    std::vector<std::string> found;
    ext::parseDirectorySlack(block, true, 1000, [&](const ext::DirEntry& e) { found.emplace_back(e.name); });
    EXPECT_EQ(found, std::vector<std::string>{"gone"});
    std::vector<std::string> live;
    ext::parseDirectoryBlock(block, true, 1000, [&](const ext::DirEntry& e) { live.emplace_back(e.name); });
    EXPECT_EQ(live, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace vantor
