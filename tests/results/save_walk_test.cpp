/*
 * Drives saveFolder and saveSingleFile over fake readers, mostly the StandardVolume tree, and
 * checks what lands in a scratch folder. It checks the recreated tree with unsafe names rewritten
 * and clashes numbered, file content and modification times, and the report's counts and lists. It
 * also checks the messages and progress the save sends through its seams. SaveRun wires recording
 * messages and progress into a WorkSeams, and its answer to the opening question decides whether
 * anything is written. Further cases cover declining, a stop requested beforehand, a loop in the
 * entry links, one file saved beside an existing one, and two saves run at once into one folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "results/save_walk.h"
#include "support/fake_reader.h"
#include "support/support.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;
using test::StandardVolume;

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The seams hold pointers to this run's own members, so a SaveRun must stay where it was built
// while a save uses it; the answer given is what every question of the save returns.
struct SaveRun {
    test::RecordingMessages messages;
    test::RecordingProgress progress;
    WorkSeams seams;
    explicit SaveRun(bool answer = true) : messages(answer) {
        seams.messages = &messages;
        seams.progress = &progress;
    }
};

TEST(SaveWalk, RecreatesFoldersWithContentAndTimes) {
    StandardVolume v;
    test::ScratchDir scratch;
    const fs::path out = scratch.path() / "out";
    fs::create_directory(out);
    SaveRun run;
    const SaveReport report = saveFolder(v.reader, 0, "ROOT", out, run.seams);

    // Nineteen files below the root: four in docs and its sub folder, one in the unnamed folder,
    // seven in hostile, one in ../up, top.txt, four in $RECYCLE.BIN and the orphan.
    EXPECT_EQ(report.found, 19);
    EXPECT_EQ(report.written, 19);
    EXPECT_TRUE(report.complete());
    EXPECT_EQ(run.messages.all().front(),
              "number of files found inside this folder = 19 .do u want to continue dumping these files..?");
    EXPECT_EQ(run.messages.all().back(), "work done");
    // In bytes: the sizes of the files, counted before, reached at the end,
    // never backwards on the way.
    EXPECT_TRUE(run.progress.lastRangeInBytes());
    // The sum of the saved file sizes, which the progress maximum and the final position must both
    // equal.
    std::int64_t bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
    EXPECT_EQ(run.progress.lastMaximum(), bytes);
    EXPECT_EQ(run.progress.lastPosition(), bytes);
    EXPECT_FALSE(run.progress.wentAstray());

    // Unsafe names come out rewritten: "../x" as ".._x", "a/b" as "a_b", ".." as "__", "." as "_",
    // NUL and control bytes as "_", and the empty name clashes with "_" and becomes "_ (2)"; the
    // second a.txt in docs becomes "a (2).txt".
    const std::set<std::string> expected = {
        "docs/", "docs/a.txt", "docs/b.jpg", "docs/sub/", "docs/sub/c.PNG", "docs/a (2).txt",
        "empty/", "inner.txt",  // the empty-named folder adds no level
        "hostile/", "hostile/.._x", "hostile/a_b", "hostile/__", "hostile/_", "hostile/nul_name",
        "hostile/ctl__", "hostile/_ (2)",
        ".._up/", ".._up/f.txt", "top.txt",
        "$RECYCLE.BIN/", "$RECYCLE.BIN/$IAB12.txt", "$RECYCLE.BIN/$RAB12.txt", "$RECYCLE.BIN/$IXY9",
        "$RECYCLE.BIN/$RXY9", "ORPHAN ENTRY/", "ORPHAN ENTRY/lost.bin"};
    EXPECT_EQ(test::pathsBelow(out), expected);
    // Nothing was written beside the output folder.
    EXPECT_EQ(test::pathsBelow(scratch.path()).count("x"), 0u);
    for (const auto& e : fs::directory_iterator(scratch.path())) EXPECT_EQ(e.path().filename(), "out");

    EXPECT_EQ(readText(out / "docs/a.txt"), "alpha");
    EXPECT_EQ(readText(out / "docs/a (2).txt"), "second alpha");
    EXPECT_EQ(readText(out / "docs/b.jpg"), "bravo");
    EXPECT_EQ(readText(out / "docs/sub/c.PNG"), "charlie");
    EXPECT_EQ(readText(out / "hostile/.._x"), "h1");

    // FakeReader stamps each entry's modification time from its index, so entries differ; the
    // saved file and both folders must carry the times describe reports.
    struct stat st {};
    ASSERT_EQ(::stat((out / "docs/sub/c.PNG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, v.reader.describe(v.c).modification->seconds);
    ASSERT_EQ(::stat((out / "docs/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, v.reader.describe(v.sub).modification->seconds);
    ASSERT_EQ(::stat((out / "docs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, v.reader.describe(v.docs).modification->seconds);
}

TEST(SaveWalk, ZeroFilesAskWithZeroAndWriteNothing) {
    StandardVolume v;
    test::ScratchDir out;
    SaveRun run;
    // Saving an empty folder still asks, with the count 0, then ends with work done and creates
    // nothing.
    const SaveReport report = saveFolder(v.reader, v.empty, "ROOT/empty", out.path(), run.seams);
    EXPECT_EQ(report.found, 0);
    EXPECT_EQ(run.messages.all(),
              (std::vector<std::string>{
                  "number of files found inside this folder = 0 .do u want to continue dumping these files..?",
                  "work done"}));
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(SaveWalk, DecliningWritesNothing) {
    StandardVolume v;
    test::ScratchDir out;
    SaveRun run(false);
    const SaveReport report = saveFolder(v.reader, v.docs, "ROOT/docs", out.path(), run.seams);
    EXPECT_TRUE(report.declined);
    // saves counts writeContent calls, so zero means no content was read after the refusal.
    EXPECT_EQ(v.reader.saves.load(), 0);
    EXPECT_TRUE(fs::is_empty(out.path()));
    EXPECT_FALSE(run.messages.said("work done"));
}

TEST(SaveWalk, ReportsFilesNotWrittenDamagedOrWithheld) {
    StandardVolume v;
    // In docs, a.txt fails, b.jpg is written but marked damaged, sub/c.PNG is withheld, and the
    // second a.txt grows to 3000 bytes to give a nonzero size label.
    v.reader.entry(v.a).failSave = true;
    v.reader.entry(v.b).damagedSave = true;
    v.reader.entry(v.c).withheldSave = true;
    v.reader.entry(v.a2).content.assign(3000, 'z');
    v.reader.entry(v.a2).item.size = 3000;
    test::ScratchDir out;
    SaveRun run;
    std::vector<std::string> labels;
    run.seams.fileLabel = [&](std::string_view text) { labels.emplace_back(text); };
    const SaveReport report = saveFolder(v.reader, v.docs, "ROOT/docs", out.path(), run.seams);
    // The damaged b.jpg still counts as written along with the grown a.txt, so written is 2 of the
    // 4 handled; the withheld file is neither written nor failed.
    EXPECT_EQ(report.found, 4);
    EXPECT_EQ(report.handled, 4);
    EXPECT_EQ(report.written, 2);
    EXPECT_EQ(report.withheld, 1);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].entryPath, "ROOT/docs/a.txt");
    EXPECT_EQ(report.failed[0].problem, "unreadable");
    ASSERT_EQ(report.damaged.size(), 1u);
    EXPECT_EQ(report.damaged[0].entryPath, "ROOT/docs/b.jpg");
    EXPECT_FALSE(report.complete());
    // Saving ROOT/docs puts its children straight into out, so sub/c.PNG would be here had it not
    // been withheld.
    EXPECT_FALSE(fs::exists(out.path() / "sub/c.PNG"));
    // Each file sets a size label and then clears it; 3000 bytes show as 2 kb, so the size is
    // divided by 1024 and rounded down, and the five- and seven-byte files show 0 kb.
    EXPECT_EQ(labels, (std::vector<std::string>{"File size: 0 kb", "", "File size: 0 kb", "", "File size: 0 kb", "",
                                                "File size: 2 kb", ""}));
    // The status line named each file as it was saved.
    const auto statuses = run.progress.statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "saving File  " + (out.path() / "b.jpg").string()),
              statuses.end());
}

TEST(SaveWalk, StopEndsTheWalkAtTheNextChild) {
    StandardVolume v;
    test::ScratchDir out;
    SaveRun run;
    StopFlag stop;
    // The stop is requested before the walk begins, so no child is handled, yet the closing work
    // done message is still sent.
    stop.request();
    run.seams.pageStop = &stop;
    const SaveReport report = saveFolder(v.reader, 0, "ROOT", out.path(), run.seams);
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.handled, 0);
    EXPECT_TRUE(run.messages.said("work done"));
}

TEST(SaveWalk, LoopsInTheEntryLinksEndTheWalk) {
    test::FakeReader reader;
    const EntryRef a = reader.addFolder(0, "a");
    const EntryRef b = reader.addFolder(a, "b");
    reader.addFile(b, "f.txt", "f");
    reader.link(b, a);  // b holds its own parent
    test::ScratchDir out;
    SaveRun run;
    const SaveReport report = saveFolder(reader, 0, "ROOT", out.path(), run.seams);
    // The walk cuts the loop: the one file below is found and written once, under a/b.
    EXPECT_EQ(report.found, 1);
    EXPECT_EQ(report.written, 1);
    EXPECT_EQ(readText(out.path() / "a/b/f.txt"), "f");
}

TEST(SaveWalk, SingleFileIsWrittenAndAnnounced) {
    StandardVolume v;
    test::ScratchDir out;
    // An existing a.txt in the target forces the saved copy to the next free numbered name.
    std::ofstream(out.path() / "a.txt") << "before";
    SaveRun run;
    const SaveReport first = saveSingleFile(v.reader, v.a, "ROOT/docs/a.txt", out.path(), run.seams);
    EXPECT_EQ(first.written, 1);
    // The user's own a.txt is never written over.
    EXPECT_EQ(readText(out.path() / "a.txt"), "before");
    EXPECT_EQ(readText(out.path() / "a (2).txt"), "alpha");
    EXPECT_TRUE(run.messages.said("file is dumped in path  :  " + (out.path() / "a (2).txt").string() + "   "));
    // The first child of hostile is "../x"; saved alone it still lands inside out, as ".._x".
    const SaveReport hostile =
        saveSingleFile(v.reader, v.reader.entry(v.hostile).children[0], "ROOT/hostile/../x", out.path(), run.seams);
    EXPECT_EQ(hostile.written, 1);
    EXPECT_EQ(readText(out.path() / ".._x"), "h1");
}

// Two saves into one folder at once (two images, or one twice): each file of
// each is whole, under its own name, and the folders are shared, not twinned.
TEST(SaveWalk, TwoSavesIntoOneFolderAtOnceKeepEveryFileWhole) {
    StandardVolume first, second;
    // The second volume's three checked files get a prefix so all six contents differ, with
    // item.size kept equal to the new length.
    for (const EntryRef f : {second.a, second.b, second.c}) {
        auto& e = second.reader.entry(f);
        e.content = "from the second image: " + e.content;
        e.item.size = e.content.size();
    }
    test::ScratchDir out;
    SaveReport reports[2];
    {
        // The runs are scoped so both threads are joined before the recorders they point at go
        // away.
        SaveRun runs[2];
        std::thread one([&] { reports[0] = saveFolder(first.reader, 0, "ROOT", out.path(), runs[0].seams); });
        std::thread two([&] { reports[1] = saveFolder(second.reader, 0, "ROOT", out.path(), runs[1].seams); });
        one.join();
        two.join();
    }
    EXPECT_EQ(reports[0].written, reports[0].found);
    EXPECT_EQ(reports[1].written, reports[1].found);
    // Every file written is one of the two contents whole; each appears once.
    std::multiset<std::string> expected, got;
    for (StandardVolume* v : {&first, &second})
        for (const EntryRef f : {v->a, v->b, v->c}) expected.insert(v->reader.entry(f).content);
    for (const auto& e : std::filesystem::recursive_directory_iterator(out.path())) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        // Files whose text is not one of the six checked contents are ignored, since the rest of
        // the tree is the same in both volumes.
        if (expected.count(text.str())) got.insert(text.str());
    }
    EXPECT_EQ(got, expected);
    // Both saves creating docs at once must share the one folder rather than number a second.
    EXPECT_FALSE(std::filesystem::exists(out.path() / "docs (2)"));
}

}  // namespace
}  // namespace vantor
