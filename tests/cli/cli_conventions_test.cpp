// The command line's conventions: --version, a mistyped command named, one
// file to standard output, the body file timeline tools read, the save's
// filters, and the advanced mode's picks checked before a scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

using namespace vantor::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Splits text at newlines; a final newline adds no empty line, so the count equals the number of
// body file records.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits a body file line at each '|'.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '|')) fields.push_back(field);
    // getline drops an empty last field, so it is added back: "0|a|" gives "0", "a" and "", which
    // keeps a record with an empty last time at 11 fields.
    if (!line.empty() && line.back() == '|') fields.emplace_back();
    return fields;
}

// Hashes the command's standard output as bytes, to compare with the manifest's sha256 text.
std::string sha256Text(const std::string& text) { return sha256Bytes(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Every file below `dir` relative to it, and whether any folder is empty.
std::set<std::string> filesBelow(const fs::path& dir, bool& emptyFolder) {
    std::set<std::string> files;
    // Reset on each call, so whatever the caller set beforehand has no effect. Paths are relative
    // to `dir`, in the same form as listing paths past "ROOT/".
    emptyFolder = false;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
        if (e.is_directory() && fs::is_empty(e.path())) emptyFolder = true;
    }
    return files;
}

}  // namespace

TEST(CliConventions, VersionAndUnknownCommands) {
    const CommandResult version = runVantor({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The whole output must be "vantor", a two- or three-part number and one newline, with nothing
    // else.
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vantor [0-9]+\\.[0-9]+(\\.[0-9]+)?\n"))) << version.out;

    const CommandResult typo = runVantor({"lss", "disk.img"});
    // Exit status 2 marks a usage error. The message must name the mistyped word and mention "ls".
    EXPECT_EQ(typo.exitStatus, 2);
    EXPECT_NE(typo.err.find("unknown command 'lss'"), std::string::npos) << typo.err;
    EXPECT_NE(typo.err.find("ls"), std::string::npos) << typo.err;
}

// cat writes exactly the file's bytes, by path or by the file system's own
// number, as icat does; what cannot be written says why.
TEST(CliConventions, CatWritesOneFileToStandardOutput) {
    const fs::path image = fixtureImage("ext2_1k.img");
    const SourceGuard guard(image);
    const json manifest = readJsonFile(fixtureSource("ext2_1k.manifest.json"));
    int checked = 0;
    for (const json& e : manifest["entries"]) {
        // Only live entries with a recorded hash are read by path; deleted ones are left out.
        if (!e.contains("sha256") || e.value("deleted", false)) continue;
        const std::string path = e["path"].get<std::string>();
        SCOPED_TRACE(path);
        const CommandResult r = runVantor({"cat", image.string(), path});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out.size(), e["size"].get<std::size_t>());
        EXPECT_EQ(sha256Text(r.out), e["sha256"].get<std::string>());
        ++checked;
    }
    // Requires at least five files, so an empty or mismatched manifest cannot pass without
    // checking anything.
    EXPECT_GE(checked, 5);

    // By number: the inode ls --json gives, the same bytes as icat's.
    const CommandResult listing = runVantor({"ls", "-r", "--json", image.string()});
    // The number passed to --id is the "id" that ls --json reports for double.bin. The same bytes
    // must come out by number and by path.
    const json entries = json::parse(listing.out)["entries"];
    for (const json& e : entries) {
        if (e["path"] != "ROOT/docs/double.bin") continue;
        const std::string id = std::to_string(e["id"].get<std::uint64_t>());
        const CommandResult byId = runVantor({"cat", image.string(), "--id", id});
        ASSERT_EQ(byId.exitStatus, 0) << byId.err;
        const CommandResult byPath = runVantor({"cat", image.string(), "ROOT/docs/double.bin"});
        EXPECT_EQ(byId.out, byPath.out);
        // The comparison with The Sleuth Kit's icat is made only where icat is installed.
        if (onPath("icat")) {
            EXPECT_EQ(byId.out, commandOutput("icat '" + image.string() + "' " + id));
        }
    }

    // `said` is a text the error output must contain. An empty one, as in the "both" case, matches
    // any message, so that case checks only the status and the silent standard output.
    struct Case { const char* what; std::vector<std::string> args; int status; const char* said; };
    const Case cases[] = {
        {"no such path", {"cat", image.string(), "ROOT/none.txt"}, 2, "no entry ROOT/none.txt"},
        {"a folder", {"cat", image.string(), "ROOT/docs"}, 2, "is not a file"},
        {"no such number", {"cat", image.string(), "--id", "999999"}, 2, "no file with id 999999"},
        {"neither a path nor a number", {"cat", image.string()}, 2, "PATH or --id"},
        {"both", {"cat", image.string(), "ROOT/small.txt", "--id", "12"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = runVantor(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        // A refused cat writes nothing to standard output, so a pipe never gets partial data.
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Checked after every command above has run against the image.
    EXPECT_TRUE(guard.unchanged());
}

// The body file agrees with The Sleuth Kit's (fls -m) on every live file it
// lists: name, inode, mode, size and the access, modification and creation
// times; deleted entries carry " (deleted)"; and mactime reads it.
TEST(CliConventions, BodyfileMatchesTheSleuthKitsAndMactimeReadsIt) {
    const fs::path image = fixtureImage("extdel_ext4.img");
    const SourceGuard guard(image);
    const CommandResult r = runVantor({"ls", "-r", "--bodyfile", image.string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const CommandResult listing = runVantor({"ls", "-r", "--json", image.string()});
    const json entries = json::parse(listing.out)["entries"];
    const auto lines = linesOf(r.out);
    // One body line is expected for each entry the recursive JSON listing gives, deleted ones
    // included.
    ASSERT_EQ(lines.size(), entries.size());
    std::map<std::string, std::vector<std::string>> ours;
    bool deletedMarked = false;
    for (const std::string& line : lines) {
        const auto f = fieldsOf(line);
        // The body format has 11 fields; the first (the MD5) is always written as "0".
        ASSERT_EQ(f.size(), 11u) << line;
        EXPECT_EQ(f[0], "0");
        deletedMarked = deletedMarked || f[1].ends_with(" (deleted)");
        // Keyed by the name field, so each fls line can be looked up by its name.
        ours[f[1]] = f;
    }
    EXPECT_TRUE(deletedMarked);
    EXPECT_TRUE(ours.count("/notes/2024/feb.txt"));

    // Everything after this, the mactime step included, is skipped when fls is missing.
    if (!onPath("fls")) GTEST_SKIP() << "fls (The Sleuth Kit) is not installed";
    int compared = 0;
    for (const std::string& line : linesOf(commandOutput("fls -r -m / '" + image.string() + "' 2>/dev/null"))) {
        const auto theirs = fieldsOf(line);
        // Only live regular files are compared: mode field beginning "r/r", and a name not ending
        // "(deleted)".
        if (theirs.size() != 11 || theirs[3].rfind("r/r", 0) != 0 || theirs[1].ends_with("(deleted)")) continue;
        SCOPED_TRACE(line);
        const auto mine = ours.find(theirs[1]);
        ASSERT_NE(mine, ours.end());
        // Fields 2, 3, 6, 7, 8 and 10 are compared: inode, mode, size, and access, modification
        // and creation times. Owner ids (4, 5) and the change time (9) are not.
        for (const int field : {2, 3, 6, 7, 8, 10}) EXPECT_EQ(mine->second[field], theirs[field]) << "field " << field;
        ++compared;
    }
    EXPECT_GE(compared, 3);

    if (!onPath("mactime")) return;
    ScratchDir dir;
    const fs::path body = dir.path() / "body.txt";
    std::FILE* f = std::fopen(body.c_str(), "w");
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
    // The UTC zone fixes the timeline's times, and 2>&1 puts any mactime error into the failure
    // message.
    const std::string timeline = commandOutput("mactime -b '" + body.string() + "' -z UTC 2>&1");
    EXPECT_NE(timeline.find("/notes/2024/feb.txt"), std::string::npos) << timeline;
    EXPECT_TRUE(guard.unchanged());
}

// --deleted-only saves the deleted files and the files of deleted folders,
// --match the files whose names match; both make only the folders that lead
// to a saved file.
TEST(CliConventions, SaveFiltersChooseFilesAndMakeOnlyTheFoldersNeeded) {
    const fs::path image = fixtureImage("extdel_ext4.img");
    const SourceGuard guard(image);
    const CommandResult listing = runVantor({"ls", "-r", "--json", image.string()});
    const json entries = json::parse(listing.out)["entries"];
    std::set<std::string> deletedFiles, liveFiles, mdFiles;
    std::set<std::string> deletedFolders;
    for (const json& e : entries)
        if (e["folder"] && e["deleted"]) deletedFolders.insert(e["path"].get<std::string>() + "/");
    for (const json& e : entries) {
        if (e["folder"]) continue;
        // Dropping the five characters of "ROOT/" gives the same relative form that filesBelow
        // returns.
        const std::string path = e["path"].get<std::string>().substr(5);  // past "ROOT/"
        bool inDeleted = false;
        for (const std::string& f : deletedFolders) inDeleted = inDeleted || e["path"].get<std::string>().rfind(f, 0) == 0;
        (e["deleted"] || inDeleted ? deletedFiles : liveFiles).insert(path);
        // The expected set is matched case-insensitively, so the --match pattern at 481 must also
        // pick up names such as ".TXT" or ".MD".
        if (std::regex_search(e["name"].get<std::string>(), std::regex("\\.(md|TXT)$", std::regex::icase)))
            mdFiles.insert(path);
    }
    ASSERT_FALSE(deletedFiles.empty());
    ASSERT_FALSE(mdFiles.empty());

    ScratchDir deletedOut;
    const CommandResult del = runVantor({"save", image.string(), "--out", deletedOut.path().string(), "--deleted-only"});
    EXPECT_EQ(del.exitStatus, 0) << del.err;
    // Set to true only as a start value; filesBelow overwrites it.
    bool emptyFolder = true;
    const auto saved = filesBelow(deletedOut.path(), emptyFolder);
    EXPECT_FALSE(emptyFolder);
    for (const std::string& p : saved) EXPECT_TRUE(deletedFiles.count(p)) << p << " is not a deleted file";
    // With the check above, an equal count means exactly the deleted files were saved, none
    // missing.
    EXPECT_EQ(saved.size(), deletedFiles.size());

    ScratchDir matchOut;
    const CommandResult match = runVantor({"save", image.string(), "--out", matchOut.path().string(), "--match", "\\.(md|txt)$"});
    EXPECT_EQ(match.exitStatus, 0) << match.err;
    const auto matched = filesBelow(matchOut.path(), emptyFolder);
    EXPECT_FALSE(emptyFolder);
    EXPECT_EQ(matched, mdFiles);

    // Both at once: deleted text files only.
    ScratchDir bothOut;
    // Each file saved with both filters must pass both. How many are saved is not checked.
    const CommandResult both = runVantor({"save", image.string(), "--out", bothOut.path().string(), "--deleted-only",
                                          "--match", "\\.txt$"});
    EXPECT_EQ(both.exitStatus, 0) << both.err;
    for (const std::string& p : filesBelow(bothOut.path(), emptyFolder)) {
        EXPECT_TRUE(deletedFiles.count(p)) << p;
        EXPECT_TRUE(p.ends_with(".txt")) << p;
    }

    // "([" does not compile as a regular expression, so the command must stop with usage status 2.
    const CommandResult bad = runVantor({"save", image.string(), "--out", bothOut.path().string(), "--match", "(["});
    EXPECT_EQ(bad.exitStatus, 2);
    EXPECT_NE(bad.err.find("not a valid regular expression"), std::string::npos) << bad.err;
    EXPECT_TRUE(guard.unchanged());
}

// Picks the advanced mode cannot use are refused before the scan, with what
// would do instead; the candidates command's own picks are taken.
TEST(CliConventions, AdvancedPicksAreCheckedBeforeTheScan) {
    const fs::path image = fixtureImage("fat16_basic.img");
    const SourceGuard guard(image);
    const std::string source = image.string();
    struct Case { const char* what; std::vector<std::string> args; int status; const char* said; };
    // The --spc value must be a power of two from 1 to 128, so 3 and 256 are both refused. --heap
    // belongs to exFAT alone.
    const Case cases[] = {
        {"a cluster size no FAT has", {"ls", source, "--mode", "advanced", "--candidate", "1", "--spc", "3"}, 2,
         "a power of two from 1 to 128"},
        {"too large a cluster size", {"ls", source, "--mode", "advanced", "--candidate", "1", "--spc", "256"}, 2,
         "a power of two from 1 to 128"},
        {"a candidate past the volume", {"ls", source, "--mode", "advanced", "--candidate", "99999999", "--spc", "4"}, 2,
         "lies outside the volume"},
        {"no cluster size", {"ls", source, "--mode", "advanced", "--candidate", "1"}, 2, "needs --spc N"},
        {"picks without the advanced mode", {"ls", source, "--spc", "4"}, 2, "choices of --mode advanced"},
        {"a heap on FAT", {"ls", source, "--mode", "advanced", "--candidate", "1", "--spc", "4", "--heap", "8"}, 2,
         "exFAT volumes only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CommandResult r = runVantor(c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Empty output shows the refusal came before any listing was written.
        EXPECT_EQ(r.out, "");
    }

    // What candidates offers is taken.
    const CommandResult offered = runVantor({"candidates", source, "--json"});
    ASSERT_EQ(offered.exitStatus, 0) << offered.err;
    const json list = json::parse(offered.out);
    ASSERT_FALSE(list["candidates"].empty());
    // The first offered candidate's sector and the first offered cluster size are passed back
    // unchanged; ls must accept them and exit with 0.
    const std::string sector = std::to_string(list["candidates"][0]["sector"].get<std::int64_t>());
    const std::string spc = std::to_string(list["sectorsPerCluster"][0].get<std::uint32_t>());
    const CommandResult taken = runVantor({"ls", source, "--mode", "advanced", "--candidate", sector, "--spc", spc});
    EXPECT_EQ(taken.exitStatus, 0) << taken.err;
    EXPECT_TRUE(guard.unchanged());
}
