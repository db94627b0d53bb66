// What the command says when a source or an output folder cannot be used:
// the reason, before any scan, and never a read that blocks for ever.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

using namespace vantor::test;
namespace fs = std::filesystem;

namespace {

void writeBytes(const fs::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first `count` bytes of a fixture image, as a cut copy of it.
fs::path cutCopy(const std::string& fixture, std::size_t count, const fs::path& into) {
    std::ifstream in(fixtureImage(fixture + ".img"), std::ios::binary);
    std::vector<char> bytes(count);
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    const fs::path cut = into / (fixture + "-cut.img");
    writeBytes(cut, bytes);
    return cut;
}

}  // namespace

TEST(SourceProblems, SaidBeforeAnyRead) {
    ScratchDir dir;
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path empty = dir.path() / "empty.img";
    writeBytes(empty, {});
    struct Case { const char* what; std::vector<std::string> args; const char* said; };
    const Case cases[] = {
        // A read of a pipe would wait for a writer that never comes.
        {"a pipe", {"ls", pipe.string()}, "neither a disk (a block device) nor an image file"},
        {"a pipe, partitions", {"partitions", pipe.string(), "--sweep"}, "neither a disk"},
        {"a folder", {"ls", dir.path().string()}, "is a folder"},
        {"a missing file", {"save", (dir.path() / "none.img").string(), "--out", (dir.path() / "o").string()},
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = runVantor(c.args);
        EXPECT_EQ(r.exitStatus, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "o")) << "no output folder for a source that cannot be read";
}

TEST(SourceProblems, NoTableSuggestsTheSweep) {
    ScratchDir dir;
    const fs::path zeros = dir.path() / "zeros.img";
    writeBytes(zeros, std::vector<char>(1 << 20, 0));
    for (const char* command : {"partitions", "ls"}) {
        SCOPED_TRACE(command);
        const CommandResult r = runVantor({command, zeros.string()});
        EXPECT_NE(r.err.find("try --sweep"), std::string::npos) << r.err;
    }
    // Once swept, there is nothing more to suggest.
    const CommandResult swept = runVantor({"ls", zeros.string(), "--sweep"});
    EXPECT_EQ(swept.exitStatus, 1);
    EXPECT_EQ(swept.err.find("try --sweep"), std::string::npos) << swept.err;
}

TEST(SourceProblems, AnOutputFolderThatCannotBeMadeStopsTheSaveFirst) {
    ScratchDir dir;
    const fs::path image = fixtureImage("ext2_1k.img");
    const SourceGuard guard(image);
    const fs::path file = dir.path() / "a-file";
    writeBytes(file, {'x'});
    const CommandResult r = runVantor({"save", image.string(), "--out", (file / "inside").string()});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("cannot make the output folder"), std::string::npos) << r.err;
    // Refused before the scan: nothing was scanned, so nothing was reported found.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(guard.unchanged());
}

// A cut image (a copy that stopped early) is read as far as it goes, and the
// listing says so; what lies in the part that is there is still listed.
TEST(SourceProblems, CutImageWarnsAndListsWhatIsThere) {
    ScratchDir dir;
    const fs::path cut = cutCopy("ext2_1k", 3u << 20, dir.path());
    const SourceGuard guard(cut);
    const CommandResult r = runVantor({"ls", "-r", cut.string()});
    EXPECT_NE(r.err.find("runs past the end of the source"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("ROOT/"), std::string::npos) << r.out;
    EXPECT_TRUE(guard.unchanged());

    // Cut before its inode tables, nothing is listed: an error, not an empty success.
    const fs::path stub = cutCopy("ext2_1k", 8u << 10, dir.path());
    const CommandResult empty = runVantor({"ls", "-r", stub.string()});
    EXPECT_NE(empty.err.find("runs past the end of the source"), std::string::npos) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.exitStatus, 1) << empty.err;
}
