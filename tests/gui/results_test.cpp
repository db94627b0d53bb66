// The results page and its widgets: the check-box tree and the check-all
// list as views over their models, and a scan of fixture images through the
// pages: the tree, red deleted entries, checks, Save, Search.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <set>

#include "CCheckListCtrl.h"
#include "CXHtmlTree.h"
#include "RawRecoveryDialog.h"
#include "RawSettingDlg.h"
#include "gui_support.h"
#include "results/entry_walk.h"
#include "results/save_walk.h"
#include "support/support.h"

using namespace vantor;
using namespace vantor::gui;
using namespace vantor::gui::test;

namespace {

// Stands in for whichever page chose a volume.
class FixedPage final : public WizardPage {
public:
    explicit FixedPage(VolumeRecord r) : WizardPage(nullptr, kVolumeListPage, "test"), record(std::move(r)) {}
    std::optional<VolumeRecord> chosenVolume() const override { return record; }

private:
    VolumeRecord record;
};

// Walks only the direct children of parent, from firstChild along nextSibling, and returns the
// first whose text equals name exactly; grandchildren are never searched, and kNoItem comes back
// when nothing matches or parent has no children.
TreeItem childNamed(const CheckTree& tree, TreeItem parent, const std::string& name) {
    for (TreeItem c = tree.firstChild(parent); c != kNoItem; c = tree.nextSibling(c))
        if (tree.text(c) == name) return c;
    return kNoItem;
}

// Collects direct children's texts into a set, so order is ignored and repeated names collapse to
// one. The tests compare it with sets built from the manifest or written out by hand.
std::set<std::string> childNames(const CheckTree& tree, TreeItem parent) {
    std::set<std::string> names;
    for (TreeItem c = tree.firstChild(parent); c != kNoItem; c = tree.nextSibling(c)) names.insert(tree.text(c));
    return names;
}

// Left-clicks the centre of rect with no modifiers, taking the rect in the viewport's own
// coordinates; checkBoxRect, labelRect and rowCheckBoxRect results are passed straight in.
void clickAt(QWidget* viewport, const QRect& rect) {
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rect.center());
}

// The result of stat is ignored. If it fails, st stays zeroed by its {} initialiser and 0 is
// returned. Only whole seconds are compared against the manifest's mtime.
std::int64_t mtimeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtime;
}

// Holds a save's worker at its "number of files found ..." question until
// release(), so a test can probe the page while a worker runs. Releases on
// destruction whatever failed meanwhile, so the worker is never left waiting.
class SaveHeldAtQuestion {
public:
    // The hook runs on whichever thread shows the message. Texts that do not start with the
    // question's prefix pass at once; the matching one flags asked and then blocks on the shared
    // future until release() sets the promise.
    explicit SaveHeldAtQuestion(RecordedMessages& messages) : messages(messages), released(release_.get_future().share()) {
        messages.onText = [this](const std::string& text) {
            // rfind with position 0 only matches at the start, so this is a starts-with test.
            if (text.rfind("number of files found inside this folder = ", 0) != 0) return;
            // Set before blocking, so waitUntilAsked on the test thread can see the worker has
            // reached the question while it waits.
            asked = true;
            released.wait();
        };
    }
    // Releasing here also covers a QVERIFY that returns early, so the blocked worker thread is
    // woken even when the test fails.
    ~SaveHeldAtQuestion() { release(); }
    SaveHeldAtQuestion(const SaveHeldAtQuestion&) = delete;
    SaveHeldAtQuestion& operator=(const SaveHeldAtQuestion&) = delete;

    // qWaitFor processes events between polls, so the GUI keeps running while the worker climbs to
    // its question. It gives up after 30 seconds and returns false.
    bool waitUntilAsked() { return QTest::qWaitFor([this] { return asked.load(); }, 30000); }
    // The done flag makes a second call a no-op; a second set_value on the same promise would
    // throw std::future_error. The hook is cleared before the promise is set, so messages after
    // the release are recorded without being held.
    void release() {
        if (done) return;
        done = true;
        messages.onText = nullptr;
        release_.set_value();
    }

private:
    // A reference, so the RecordedMessages object must outlive this holder, whose destructor
    // writes to it.
    RecordedMessages& messages;
    std::promise<void> release_;
    // Taken from release_ once in the constructor; each later wait on it returns at once after
    // release().
    std::shared_future<void> released;
    // Atomic because the worker thread writes it and the test thread polls it.
    std::atomic<bool> asked{false};
    // Only touched on the test thread, by release() and the destructor.
    bool done = false;
};

}  // namespace

// Qt Test runs each private slot as a test case in declaration order, calling init() before each
// one.
class ResultsTest : public QObject {
    Q_OBJECT

private slots:
    // Recorded messages are shared by every test; clearing them keeps each test's text searches to
    // its own messages.
    void init() { testApp().messages.clear(); }

    // Builds the model through the view's own model and checks that the widget mirrors it: ROOT
    // holds docs (a.txt, b.jpg) and c.txt.
    void treeBoxesFollowTheirDescendants() {
        CXHtmlTree view;
        view.resize(400, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        CheckTree& tree = view.model();
        const TreeItem root = tree.insert(kNoItem, "ROOT", TreeIcon::folder, 1);
        const TreeItem folder = tree.insert(root, "docs", TreeIcon::folder, 2);
        const TreeItem a = tree.insert(folder, "a.txt", TreeIcon::file, 3);
        const TreeItem b = tree.insert(folder, "b.jpg", TreeIcon::file, 4);
        const TreeItem other = tree.insert(root, "c.txt", TreeIcon::file, 5);
        // The short wait lets the view handle the expansion before its items are counted.
        view.expandAll();
        QTest::qWait(10);
        QCOMPARE(view.viewItem(root)->childCount(), 2);

        // Counts labelClicked so box clicks can be shown not to report as label clicks.
        QSignalSpy labels(&view, &CXHtmlTree::labelClicked);
        // Checking docs checks both files below it; ROOT shows partly checked because c.txt is
        // still clear.
        clickAt(view.viewport(), view.checkBoxRect(folder));
        QVERIFY(tree.getCheck(folder));
        QVERIFY(tree.getCheck(a) && tree.getCheck(b));
        QCOMPARE(view.viewItem(folder)->checkState(0), Qt::Checked);
        QCOMPARE(view.viewItem(a)->checkState(0), Qt::Checked);
        QCOMPARE(view.viewItem(root)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(tree.selected(), folder);  // a box click also selects
        QCOMPARE(labels.count(), 0);

        // With c.txt checked too, every descendant of ROOT is checked, so ROOT shows fully
        // checked.
        clickAt(view.viewport(), view.checkBoxRect(other));
        QCOMPARE(view.viewItem(root)->checkState(0), Qt::Checked);
        // Clearing a.txt makes docs and ROOT show mixed. The model's own check on docs is cleared
        // as well, so only the view holds the partial state.
        clickAt(view.viewport(), view.checkBoxRect(a));
        QCOMPARE(view.viewItem(folder)->checkState(0), Qt::PartiallyChecked);
        QCOMPARE(view.viewItem(root)->checkState(0), Qt::PartiallyChecked);
        QVERIFY(!tree.getCheck(folder));

        // An unchecked child inserted under a fully checked folder: mixed.
        clickAt(view.viewport(), view.checkBoxRect(a));
        QCOMPARE(view.viewItem(folder)->checkState(0), Qt::Checked);
        tree.insert(folder, "late.txt", TreeIcon::file, 6);
        QCOMPARE(view.viewItem(folder)->checkState(0), Qt::PartiallyChecked);

        // A click on the label selects and reports; on the expand arrow, neither.
        clickAt(view.viewport(), view.labelRect(b));
        QCOMPARE(labels.count(), 1);
        QCOMPARE(labels.takeFirst().at(0).value<TreeItem>(), b);
        QCOMPARE(view.currentItem(), view.viewItem(b));

        // Red text for deleted entries.
        tree.setTextColour(b, kRed);
        QCOMPARE(view.viewItem(b)->foreground(0).color(), QColor(255, 0, 0));
        QCOMPARE(view.viewItem(a)->foreground(0).style(), Qt::NoBrush);

        // The keyboard moves the selection the model keeps.
        view.setFocus();
        view.setCurrentItem(view.viewItem(a));
        QTest::keyClick(view.viewport(), Qt::Key_Down);
        QCOMPARE(tree.selected(), b);

        // Removing items keeps the view in line.
        tree.remove(folder);
        QCOMPARE(view.viewItem(root)->childCount(), 1);
        QVERIFY(view.viewItem(a) == nullptr);
    }

    // Checks the header's check-all box against the three rows, and that onRowCheckClicked fires
    // only for clicks on a row's own box.
    void listHeaderBoxChecksAllRows() {
        CCheckListCtrl list;
        list.setColumnCount(2);
        list.setHeaderLabels({"File(s) List", "Size"});
        list.resize(400, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.setUpHeaderBox();
        std::vector<std::pair<std::size_t, bool>> clicks;
        // Records each row box click as the row index and its check before the click.
        list.model().onRowCheckClicked = [&](std::size_t row, bool was) { clicks.push_back({row, was}); };
        for (const char* name : {"a", "b", "c"}) list.model().addRow({{name, "1 Bytes"}, 0, false, false});
        // sync pushes the model's rows into the widget; before it the widget has no rows to count.
        list.sync();
        QCOMPARE(list.topLevelItemCount(), 3);
        QVERIFY(!list.head()->boxChecked());

        // Another column's header changes nothing.
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {},
                          QPoint(list.header()->sectionViewportPosition(1) + 5, list.header()->height() / 2));
        for (int i = 0; i < 3; ++i) QCOMPARE(list.topLevelItem(i)->checkState(0), Qt::Unchecked);

        // The header box checks all rows at once, and no row click is recorded for them.
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, list.head()->boxRect().center());
        QVERIFY(list.head()->boxChecked());
        for (int i = 0; i < 3; ++i) QCOMPARE(list.topLevelItem(i)->checkState(0), Qt::Checked);
        QVERIFY(clicks.empty());  // the header does not pass checks on

        // Clearing row 1 clears the header box; the one recorded click is (1, true), the row
        // having been checked before.
        clickAt(list.viewport(), list.rowCheckBoxRect(1));
        QCOMPARE(list.topLevelItem(1)->checkState(0), Qt::Unchecked);
        QVERIFY(!list.head()->boxChecked());
        QCOMPARE(clicks.size(), std::size_t{1});
        QCOMPARE(clicks[0].first, std::size_t{1});
        QVERIFY(clicks[0].second);
        // With all three rows checked again, the header box follows and shows checked.
        clickAt(list.viewport(), list.rowCheckBoxRect(1));
        QVERIFY(list.head()->boxChecked());

        // A click on a checked header box clears every row.
        QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {}, list.head()->boxRect().center());
        for (int i = 0; i < 3; ++i) QCOMPARE(list.topLevelItem(i)->checkState(0), Qt::Unchecked);
    }

    // Walks to the scan page for volume 0 of the sample image and tests the tree, list, checks,
    // Save and Search there. The guard confirms at the end that the image was left unchanged.
    void extScanThroughThePages() {
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        const vantor::test::SourceGuard guard(image);
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("sample-disk.manifest.json"));
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 0);
        QVERIFY(page);
        QVERIFY(page->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QVERIFY(waitForWorker(*page));
        const auto texts = testApp().messages.texts();
        QVERIFY(std::find(texts.begin(), texts.end(),
                          "Scanning processing done.Select save button to save the data.") != texts.end());
        // Once the scan is done, progress and Stop are hidden and Back is enabled again.
        QVERIFY(page->progress->isHidden());
        QVERIFY(page->stopButton->isHidden());
        QVERIFY(page->backButton()->isEnabled());

        CheckTree& tree = page->tree->model();
        const TreeItem root = tree.firstChild(kNoItem);
        QCOMPARE(tree.text(root), std::string("ROOT"));
        std::set<std::string> topLevel;
        for (const auto& f : manifest["files"]) {
            const std::string path = f["path"];
            if (f["volume"] == 0 && !f["deleted"].get<bool>() && path.find('/', 5) == std::string::npos)
                topLevel.insert(path.substr(5));
        }
        const auto shown = childNames(tree, root);
        for (const auto& name : topLevel) QVERIFY2(shown.count(name), name.c_str());

        // A label click on a folder lists its files (folders never are rows).
        const TreeItem docs = childNamed(tree, root, "docs");
        QVERIFY(docs != kNoItem);
        page->tree->scrollToItem(page->tree->viewItem(docs));
        clickAt(page->tree->viewport(), page->tree->labelRect(docs));
        page->list->sync();
        QCOMPARE(page->list->topLevelItemCount(), 1);
        QCOMPARE(page->list->topLevelItem(0)->text(0), QString("report-2023.txt"));
        QCOMPARE(page->list->topLevelItem(0)->text(4), QString("4.33 KB"));
        QVERIFY(childNamed(tree, docs, "notes") != kNoItem);

        // Checking a folder checks everything inserted below it.
        clickAt(page->tree->viewport(), page->tree->checkBoxRect(docs));
        QVERIFY(tree.getCheck(docs));
        QVERIFY(tree.getCheck(childNamed(tree, docs, "report-2023.txt")));
        QVERIFY(tree.getCheck(childNamed(tree, docs, "notes")));
        QCOMPARE(page->tree->viewItem(root)->checkState(0), Qt::PartiallyChecked);
        // A row's box reaches the tree: the row's new check is the item's.
        clickAt(page->list->viewport(), page->list->rowCheckBoxRect(0));
        QVERIFY(tree.getCheck(childNamed(tree, docs, "report-2023.txt")));
        clickAt(page->list->viewport(), page->list->rowCheckBoxRect(0));
        QVERIFY(!tree.getCheck(childNamed(tree, docs, "report-2023.txt")));
        QCOMPARE(page->tree->viewItem(docs)->checkState(0), Qt::PartiallyChecked);

        // Save the folder: files with their content and times, folders re-created.
        vantor::test::ScratchDir out;
        page->outputFolder = QString::fromStdString(out.path().string());
        testApp().messages.answers = {true};
        tree.select(docs);
        page->save();
        QVERIFY(waitForWorker(*page));
        for (const auto& f : manifest["files"]) {
            const std::string path = f["path"];
            if (f["volume"] != 0 || f["type"] != "file" || path.rfind("ROOT/docs/", 0) != 0) continue;
            const auto saved = out.path() / path.substr(10);
            QVERIFY2(std::filesystem::exists(saved), path.c_str());
            QCOMPARE(vantor::test::sha256File(saved), f["sha256"].get<std::string>());
            QCOMPARE(mtimeOf(saved), f["mtime"].get<std::int64_t>());
        }
        const auto afterSave = testApp().messages.texts();
        QVERIFY(std::find(afterSave.begin(), afterSave.end(), "work done") != afterSave.end());

        // Search: full paths from the root, matches at any depth, case ignored.
        page->searchEdit->setText("\\.TXT$|\\.md$");
        page->search();
        QVERIFY(waitForWorker(*page));
        page->list->sync();
        std::set<QString> found;
        for (int i = 0; i < page->list->topLevelItemCount(); ++i) {
            const QString path = page->list->topLevelItem(i)->text(0);
            QVERIFY2(path.startsWith("ROOT"), qPrintable(path));
            found.insert(path);
        }
        QVERIFY(found.count("ROOT/docs/report-2023.txt"));
        QVERIFY(found.count("ROOT/docs/notes/todo.md"));
        QVERIFY(found.count("ROOT/readme.txt"));
        QVERIFY(!found.count("ROOT/data/measurements.bin"));
        QVERIFY(page->fileList().showsSearchResults);
        // A result row's box leaves the tree alone.
        const bool before = tree.getCheck(childNamed(tree, docs, "report-2023.txt"));
        clickAt(page->list->viewport(), page->list->rowCheckBoxRect(0));
        QCOMPARE(tree.getCheck(childNamed(tree, docs, "report-2023.txt")), before);

        // An invalid pattern is told and ends the search.
        testApp().messages.clear();
        page->searchEdit->setText("*.jpg");
        page->search();
        QVERIFY(waitForWorker(*page));
        const auto bad = testApp().messages.texts();
        QVERIFY(std::find(bad.begin(), bad.end(),
                          "such characters are not allowed for search.Try again with different pattern.") != bad.end());
        QVERIFY(std::find(bad.begin(), bad.end(), "Searching Finished") != bad.end());

        // Enter and Escape do nothing here either.
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) QTest::keyClick(page, key);
        settle();
        QVERIFY(page->isVisible());

        // Going back before the guard check lets the page finish with the image before its bytes
        // are compared.
        page->goBack();
        settle();
        QVERIFY(guard.unchanged());
    }

    // Holds a save's worker at its question and checks that, while it runs, Back, Search and Save
    // are refused; then releases it and lets the save of ROOT finish.
    void backSaveAndSearchWaitForARunningWorker() {
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 0);
        QVERIFY(page);
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        vantor::test::ScratchDir out;
        page->outputFolder = QString::fromStdString(out.path().string());

        // The save's question holds its worker; meanwhile the page is probed.
        SaveHeldAtQuestion held(testApp().messages);
        tree.select(tree.firstChild(kNoItem));
        page->save();
        QVERIFY(held.waitUntilAsked());
        QVERIFY(page->workerRunning());
        QVERIFY(!page->backButton()->isEnabled());
        // With a worker running, goBack leaves the page shown.
        page->goBack();
        QVERIFY(page->isVisible());
        testApp().messages.clear();
        page->search();
        QCOMPARE(testApp().messages.last(), std::string("Please wait for other process to complete"));
        testApp().messages.clear();
        page->save();
        QCOMPARE(testApp().messages.last(), std::string("Please wait for other process to complete"));
        held.release();
        QVERIFY(waitForWorker(*page));
        QVERIFY(page->backButton()->isEnabled());
        // Saving ROOT writes its contents straight into the output folder, keeping the folder
        // structure below ROOT.
        QVERIFY(std::filesystem::exists(out.path() / "readme.txt"));
        QVERIFY(std::filesystem::exists(out.path() / "docs" / "notes" / "todo.md"));
    }

    // Pauses are counted, and Stop does not resume a paused worker. A stopped save writes nothing,
    // and a later save is not held back by that Stop.
    void pauseCountsAndStopEndsTheSave() {
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 0);
        QVERIFY(page);
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        vantor::test::ScratchDir out;
        page->outputFolder = QString::fromStdString(out.path().string());

        // Pause twice while the save's question holds the worker; the walk
        // then waits at its first file.
        SaveHeldAtQuestion held(testApp().messages);
        tree.select(tree.firstChild(kNoItem));
        page->save();
        QVERIFY(held.waitUntilAsked());
        QVERIFY(!page->pauseButton->isHidden());
        // Two clicks while the worker is held at its question leave it paused twice once it is
        // released.
        page->pauseButton->click();
        page->pauseButton->click();
        held.release();
        // The fixed waits can only show the worker is still running at that moment, not that it
        // made no progress.
        QTest::qWait(300);
        QVERIFY(page->workerRunning());
        page->resumeButton->click();  // one of two pauses undone: still paused
        QTest::qWait(300);
        QVERIFY(page->workerRunning());
        page->stopButton->click();  // Stop does not resume a paused worker
        QTest::qWait(300);
        QVERIFY(page->workerRunning());
        QVERIFY(!page->backButton()->isEnabled());
        // The second resume undoes the last pause; the worker then sees the earlier Stop before
        // writing its first file.
        page->resumeButton->click();
        QVERIFY(waitForWorker(*page));
        // Stopped before its first file: nothing written, and the user is told.
        QVERIFY(!std::filesystem::exists(out.path() / "readme.txt"));
        const auto texts = testApp().messages.texts();
        QVERIFY(std::find(texts.begin(), texts.end(), "work done") != texts.end());
        QVERIFY(page->progress->isHidden());

        // A Stop pressed before does not hold back the next save.
        testApp().messages.answers = {true};
        page->save();
        QVERIFY(waitForWorker(*page));
        QVERIFY(std::filesystem::exists(out.path() / "readme.txt"));
        // The bar ends full: its range equals the bytes of every file in the output folder. Since
        // the stopped save wrote nothing, all of them come from this save, and bytes > 0 rules out
        // a pass on zero equals zero.
        QCOMPARE(page->progress->maximum(), page->progress->value());
        // The range is the bytes of every file below ROOT: all of them
        // written by this save, the stopped one wrote none.
        std::int64_t bytes = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out.path()))
            if (e.is_regular_file()) bytes += static_cast<std::int64_t>(e.file_size());
        QCOMPARE(static_cast<std::int64_t>(page->progress->maximum()), bytes);
        QVERIFY(bytes > 0);
    }

    // Folders are filled only when first expanded; double-clicking a file saves it straight away,
    // and double-clicking a folder lists its files without sizes.
    void foldersOpenOnDemandAndAFileSavesOnDoubleClick() {
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("sample-disk.manifest.json"));
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 0);
        QVERIFY(page);
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        const TreeItem root = tree.firstChild(kNoItem);
        const TreeItem pictures = childNamed(tree, root, "pictures");
        QVERIFY(pictures != kNoItem);
        // Before it is opened, a folder holds only its placeholder.
        QCOMPARE(childNames(tree, pictures), std::set<std::string>{"..DUMY.."});
        page->tree->viewItem(pictures)->setExpanded(true);
        QCOMPARE(childNames(tree, pictures), (std::set<std::string>{"icon.png", "photo.jpg"}));
        QVERIFY(tree.isExpanded(pictures));
        page->tree->viewItem(pictures)->setExpanded(false);
        // A second expansion adds no duplicates; the folder keeps exactly its two files.
        page->tree->viewItem(pictures)->setExpanded(true);  // opened again: nothing changes
        QCOMPARE(tree.children(pictures).size(), std::size_t{2});

        vantor::test::ScratchDir out;
        page->outputFolder = QString::fromStdString(out.path().string());
        const TreeItem photo = childNamed(tree, pictures, "photo.jpg");
        page->tree->scrollToItem(page->tree->viewItem(photo));
        // The double-clicked file is saved alone, directly in the output folder, with no folder
        // path above it.
        QTest::mouseDClick(page->tree->viewport(), Qt::LeftButton, {}, page->tree->labelRect(photo).center());
        QVERIFY(waitForWorker(*page));
        const auto saved = out.path() / "photo.jpg";
        QVERIFY(std::filesystem::exists(saved));
        // Only the manifest entry for this path is compared; when none matches, no content or time
        // is checked.
        for (const auto& f : manifest["files"])
            if (f["volume"] == 0 && f["path"] == "ROOT/pictures/photo.jpg") {
                QCOMPARE(vantor::test::sha256File(saved), f["sha256"].get<std::string>());
                QCOMPARE(mtimeOf(saved), f["mtime"].get<std::int64_t>());
            }

        // A double click on a folder lists its files by name only.
        page->tree->scrollToItem(page->tree->viewItem(pictures));
        QTest::mouseDClick(page->tree->viewport(), Qt::LeftButton, {}, page->tree->labelRect(pictures).center());
        page->list->sync();
        QCOMPARE(page->list->topLevelItemCount(), 2);
        // Column 4, the size column elsewhere, is empty for rows listed by a double-click.
        QCOMPARE(page->list->topLevelItem(0)->text(4), QString());
    }

    // Scans volume 1, a FAT32 volume, and skips when the reader yields no ROOT. Each direct child
    // of ROOT in the manifest must be shown, and a search must reach files two folders deep.
    void fatScanThroughThePages() {
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("sample-disk.manifest.json"));
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 1);
        QVERIFY(page);
        QCOMPARE(page->chosenVolume()->fileSystem, std::string("FAT32"));
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        const TreeItem root = tree.firstChild(kNoItem);
        // Skipping rather than failing lets builds without that reader still pass.
        if (root == kNoItem) QSKIP("no FAT32 reader in this build");
        QCOMPARE(tree.text(root), std::string("ROOT"));
        const auto shown = childNames(tree, root);
        for (const auto& f : manifest["files"]) {
            const std::string path = f["path"];
            if (f["volume"] == 1 && path.find('/', 5) == std::string::npos)
                QVERIFY2(shown.count(path.substr(5)), path.c_str());
        }
        // "letter|minutes" matches either word anywhere in the full path, so files at different
        // depths are found.
        page->searchEdit->setText("letter|minutes");
        page->search();
        QVERIFY(waitForWorker(*page));
        page->list->sync();
        std::set<QString> found;
        for (int i = 0; i < page->list->topLevelItemCount(); ++i) found.insert(page->list->topLevelItem(i)->text(0));
        QVERIFY(found.count("ROOT/Documents/letter.txt"));
        QVERIFY(found.count("ROOT/Documents/Archive/minutes-2019.txt"));
    }

    // The first scan ends at once with an empty tree and a "not available" status, and Back stays
    // enabled.
    void aScanThatCannotRunLeavesBackOpen() {
        // No reader for the kind, and a mode the reader has no worker for:
        // in both the user can go back.
        const auto image = vantor::test::fixtureImage("sample-disk.img");
        auto first = drivePageFor(image);
        VolumeScanDlg* deep = walkToScanPage(*first, 0, 3);
        QVERIFY(deep);
        QVERIFY(waitForWorker(*deep));
        QVERIFY(deep->backButton()->isEnabled());
        QVERIFY(deep->tree->model().size() == 0);
        QVERIFY(deep->status->text().contains("not available"));
        deep->goBack();
        settle();

        // Three pages on from the drive page is the recovery mode page; its opener is the volume
        // list, which is reused to add a custom volume.
        auto* recovery = qobject_cast<ParceModeNtfsDlg*>(first->nextPage()->nextPage()->nextPage());
        QVERIFY(recovery);
        auto* volumes = qobject_cast<PopulateDriveDlg*>(recovery->opener());
        QVERIFY(volumes);
        volumes->show();
        volumes->addCustomVolume();
        volumes->goNext();
        auto* custom = qobject_cast<ParceModeNtfsDlg*>(volumes->nextPage());
        QVERIFY(custom);
        // Cleared first so the comparison below holds exactly the one message goNext produces.
        testApp().messages.clear();
        custom->goNext();
        // No reader takes a volume of no known kind: said, and the page stays.
        QVERIFY(!custom->nextPage());
        QCOMPARE(testApp().messages.texts(), std::vector<std::string>{"not a valid drive."});
        QVERIFY(custom->backButton()->isEnabled());
    }

    // Builds a volume record by hand, with the image path as its device, and walks drive page,
    // information page, recovery mode page and scan page.
    void aVolumeIsReadThroughItsOwnDevice() {
        // A volume picked on the first page (here an image of a bare volume
        // standing in for /dev/sdb1) goes through the volume information page.
        const auto image = vantor::test::fixtureImage("ntfs_basic.img");
        VolumeRecord v;
        v.fileSystem = "NTFS";
        v.rootPath = "/media/usb";
        v.volumeId = image.string();
        v.sizeText = "24  MB";
        v.startSector = 0;
        // The first list is empty and the second holds the one volume, so the volumes node's first
        // child is v.
        Physical_DriveDialog first({}, {v});
        first.show();
        first.tree()->setCurrentItem(first.volumesNode()->child(0));
        first.goNext();
        WizardPage* info = first.nextPage();
        QVERIFY(info);
        info->goNext();
        auto* recovery = qobject_cast<ParceModeNtfsDlg*>(info->nextPage());
        QVERIFY(recovery);
        recovery->goNext();
        auto* page = qobject_cast<VolumeScanDlg*>(recovery->nextPage());
        QVERIFY(page);
        QVERIFY(waitForWorker(*page));
        // The page shows the volume's root path, not its device.
        QCOMPARE(page->volumeData->text(), QString("/media/usb"));
        const CheckTree& tree = page->tree->model();
        // An empty tree means the build has no NTFS reader, so the test skips.
        if (tree.size() == 0) QSKIP("no NTFS reader in this build");
        QVERIFY(childNamed(tree, tree.firstChild(kNoItem), "docs") != kNoItem);
        page->goBack();
        settle();
    }

    // Deleted entries revealed by a label click are red; those revealed by the expand arrow are
    // not coloured. Checks pass to new children only when the reader's traits say so.
    void ntfsDeletedEntriesAreRed() {
        const auto image = vantor::test::fixtureImage("ntfs_basic.img");
        const vantor::test::SourceGuard guard(image);
        // A bare volume: the standard scan lists it as volume 0 at sector 0.
        auto first = drivePageFor(image);
        VolumeScanDlg* page = walkToScanPage(*first, 0);
        QVERIFY(page);
        QCOMPARE(page->chosenVolume()->fileSystem, std::string("NTFS"));
        QVERIFY(QTest::qWaitForWindowExposed(page));
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        const TreeItem root = tree.firstChild(kNoItem);
        // Without an NTFS reader the first item is not ROOT, so the test skips.
        if (tree.text(root) != "ROOT") QSKIP("no NTFS reader in this build");
        const TreeItem live = childNamed(tree, root, "sparse.bin");
        const TreeItem deletedFolder = childNamed(tree, root, "fill");
        QVERIFY(live != kNoItem && deletedFolder != kNoItem);
        QVERIFY(page->tree->viewItem(live)->foreground(0).style() == Qt::NoBrush);
        // A label click fills the folder and draws its deleted entries red.
        page->tree->scrollToItem(page->tree->viewItem(deletedFolder));
        // The label click fills fill with its entries and lists its files, so the list's first row
        // is f000.bin.
        clickAt(page->tree->viewport(), page->tree->labelRect(deletedFolder));
        const TreeItem gone = childNamed(tree, deletedFolder, "f000.bin");
        QVERIFY(gone != kNoItem);
        QCOMPARE(page->tree->viewItem(gone)->foreground(0).color(), QColor(255, 0, 0));
        page->list->sync();
        QVERIFY(page->list->topLevelItemCount() > 0);
        QCOMPARE(page->list->topLevelItem(0)->text(0), QString("f000.bin"));

        // The same kind of entry revealed by the expand arrow is not coloured.
        const TreeItem goneFolder = childNamed(tree, root, "gone");
        QVERIFY(goneFolder != kNoItem);
        page->tree->viewItem(goneFolder)->setExpanded(true);
        const TreeItem note = childNamed(tree, goneFolder, "note.txt");
        QVERIFY(note != kNoItem);
        QVERIFY(page->tree->viewItem(note)->foreground(0).style() == Qt::NoBrush);
        // Children inserted under a checked NTFS folder take its check.
        const TreeItem frag = childNamed(tree, root, "frag");
        QVERIFY(frag != kNoItem);
        // The check is set in the model before expanding, so the children are inserted under an
        // already checked folder.
        tree.setCheck(frag, true);
        page->tree->viewItem(frag)->setExpanded(true);
        const TreeItem many = childNamed(tree, frag, "many.bin");
        QVERIFY(many != kNoItem);
        // childrenInheritCheck comes from the reader in use; with it off, the child's check is not
        // tested.
        if (page->session()->reader()->treeTraits().childrenInheritCheck) QVERIFY(tree.getCheck(many));
        // Files take their icons from the desktop theme by type; folders the folder icon.
        QVERIFY(!page->tree->viewItem(live)->icon(0).isNull());
        page->goBack();
        settle();
        QVERIFY(guard.unchanged());
    }

    // Writes a PNG signature with the editor, carves the raw image with only that file, and saves
    // every complete PNG.
    void rawRecoveryCarvesWithTheUsersSignaturesAndSaves() {
        vantor::test::ScratchDir dir;
        const std::filesystem::path image = vantor::test::fixtureImage("carve_mixed.img");
        const vantor::test::SourceGuard guard(image);
        const nlohmann::json manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("carve_mixed.manifest.json"));

        // The editor: a PNG signature into a new file; a bad byte is refused.
        const std::filesystem::path signatures = dir.path() / "mine.sig";
        RawSettingDlg editor;
        editor.pathEdit->setText(QString::fromStdString(signatures.string()));
        editor.extensionEdit->setText("png");
        // Start bytes with a 0x prefix and end bytes without one are both accepted as hexadecimal.
        editor.startEdit->setText("0x89,0x50,0x4E,0x47");
        editor.endEdit->setText("49,45,4E,44,AE,42,60,82");
        editor.categoryEdit->setText("Pictures");
        editor.save();
        QCOMPARE(testApp().messages.last(), std::string("everything initialized well....."));
        // "0xPNG" is not a hexadecimal byte, so this save is refused with a message naming the bad
        // byte.
        editor.startEdit->setText("0x89,0xPNG");
        editor.save();
        QVERIFY(testApp().messages.last().find("not a hexadecimal byte") != std::string::npos);
        // Checked after the refused save; 171 is the size expected once both saves have run.
        QCOMPARE(std::filesystem::file_size(signatures), std::uintmax_t{171});

        // The raw page on the whole image, with that file alone.
        app().freshReader().open(image.string());
        VolumeRecord raw;
        raw.fileSystem = "RAW";
        raw.sizeBytes = std::filesystem::file_size(image);
        FixedPage opener(raw);
        RawRecoveryDialog rawPage(&opener);
        // With the defaults off, only the user's signature file is used, so Pictures is the only
        // category under ROOT.
        rawPage.loadDefaults->setChecked(false);
        rawPage.fileEdit->setText(QString::fromStdString(signatures.string()));
        rawPage.parse();
        auto* page = qobject_cast<VolumeScanDlg*>(rawPage.nextPage());
        QVERIFY(page);
        QVERIFY(waitForWorker(*page));
        CheckTree& tree = page->tree->model();
        const TreeItem root = tree.firstChild(kNoItem);
        QCOMPARE(childNames(tree, root), (std::set<std::string>{"Pictures"}));

        // Save: every complete PNG, byte-exact, named by its start sector.
        vantor::test::ScratchDir out;
        page->outputFolder = QString::fromStdString(out.path().string());
        testApp().messages.answers = {true};
        tree.select(root);
        page->save();
        QVERIFY(waitForWorker(*page));
        std::size_t pngs = 0;
        for (const auto& o : manifest["objects"]) {
            if (o["type"] != "png" || o["expect"] != "complete") continue;
            // Each file is named f followed by its start sector, the byte offset divided by 512;
            // an offset of 4096 gives f8.png.
            const auto saved = out.path() / "Pictures" / ("f" + std::to_string(o["offset"].get<std::uint64_t>() / 512) + ".png");
            QVERIFY2(std::filesystem::exists(saved), saved.c_str());
            QCOMPARE(vantor::test::sha256File(saved), o["sha256"].get<std::string>());
            ++pngs;
        }
        // At least two PNGs must have been compared, so an empty manifest loop cannot pass.
        QVERIFY(pngs >= 2);
        page->goBack();
        settle();
        QVERIFY(guard.unchanged());
    }

    // Runs once carving only free space and once the whole volume, each time comparing the page's
    // files with what the command line carves from the same volume.
    void rawRecoveryOfAReadVolumeCarvesItsFreeSpaceAsTheCommandLineDoes() {
        const std::filesystem::path image = vantor::test::fixtureImage("sample-disk.img");
        const vantor::test::SourceGuard guard(image);
        for (const bool freeOnly : {true, false}) {
            auto first = drivePageFor(image);
            first->show();
            first->tree()->setCurrentItem(first->drivesNode()->child(0));
            first->goNext();
            auto* modes = qobject_cast<DriveParsingModes*>(first->nextPage());
            QVERIFY(modes);
            modes->goNext();
            auto* volumes = qobject_cast<PopulateDriveDlg*>(modes->nextPage());
            QVERIFY(volumes);
            // The ext volume, treated as raw bytes.
            int row = -1;
            for (int i = 0; i < volumes->list->topLevelItemCount(); ++i)
                if (volumes->list->topLevelItem(i)->text(1).startsWith("extX")) row = i;
            QVERIFY(row >= 0);
            volumes->list->setCurrentItem(volumes->list->topLevelItem(row));
            volumes->customSettings->setChecked(true);
            volumes->treatAs->setCurrentIndex(volumes->treatAs->findText("RAW"));
            volumes->goNext();
            auto* raw = qobject_cast<RawRecoveryDialog*>(volumes->nextPage());
            QVERIFY(raw);
            // Where a file system is read, the raw page starts with only free space selected.
            QVERIFY(raw->onlyFreeSpace->isChecked());  // the default where the file system is read
            raw->onlyFreeSpace->setChecked(freeOnly);
            raw->parse();
            auto* page = qobject_cast<VolumeScanDlg*>(raw->nextPage());
            QVERIFY(page);
            QVERIFY(waitForWorker(*page));
            // What the page found, by path.
            std::set<std::string> shown;
            EntrySource& reader = *page->session()->reader();
            // Walks every entry from ROOT, keeping file paths only, so folders and categories
            // never enter the set.
            visitEntries(reader, *reader.rootEntry(), "ROOT", true, [&](const VisitedEntry& e) {
                if (!e.item.isFolder) shown.insert(e.path);
            });
            // The same volume on the command line.
            vantor::test::ScratchDir out;
            // The command-line volume index is 0 when the chosen volume starts at sector 2048,
            // otherwise 1.
            std::vector<std::string> args{"carve", image.string(), "--volume", std::to_string(page->chosenVolume()->startSector == 2048 ? 0 : 1),
                                          "--out", out.path().string(), "--json"};
            if (freeOnly) args.push_back("--unallocated");
            const auto cli = vantor::test::runVantor(args);
            QCOMPARE(cli.exitStatus, 0);
            std::set<std::string> carved;
            const nlohmann::json listed = nlohmann::json::parse(cli.out);
            // Builds each path as ROOT/category/file name, matching the page's layout: category
            // Pictures with savedAs ending f8.png gives "ROOT/Pictures/f8.png".
            for (const auto& f : listed["files"])
                carved.insert("ROOT/" + f["category"].get<std::string>() + "/" +
                              std::filesystem::path(f["savedAs"].get<std::string>()).filename().string());
            QCOMPARE(shown, carved);
            // Its live photo and icon are carved from the whole volume, never from its free space.
            QCOMPARE(shown.empty(), freeOnly);
            page->goBack();
            settle();
        }
        QVERIFY(guard.unchanged());
    }
};

// TestApp is built before the test object so the application exists when qExec runs the slots.
int main(int argc, char** argv) {
    TestApp application(argc, argv);
    ResultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "results_test.moc"
