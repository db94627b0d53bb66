// The wizard's pages before the scan: the chain forward and back, the keys,
// the close confirmation, and the choices of the scan mode, volume list and
// recovery mode pages.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>

#include <QApplication>
#include <QMessageBox>
#include <QTextBrowser>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <thread>

#include "advanceOptions.h"
#include "RawRecoveryDialog.h"
#include "RawSettingDlg.h"
#include "VolumeOperations.h"
#include "gui_support.h"
#include "results/entry_walk.h"
#include "support/support.h"

using namespace vantor;
using namespace vantor::gui;
using namespace vantor::gui::test;

namespace {

// Stands in for whichever page chose a volume.
class FixedVolumePage final : public WizardPage {
public:
    // It has no parent page and carries the volume list page's kind; the pages built on it here
    // read the record back through chosenVolume.
    explicit FixedVolumePage(VolumeRecord r) : WizardPage(nullptr, kVolumeListPage, "test"), record(std::move(r)) {}
    std::optional<VolumeRecord> chosenVolume() const override { return record; }

private:
    VolumeRecord record;
};

// Only the file system, start sector and size text are set. The size text is kept as written,
// spaces included, because tests compare it character by character.
VolumeRecord volume(std::string fs, std::int64_t start = 2048, std::string size = "8   MB") {
    VolumeRecord r;
    r.fileSystem = std::move(fs);
    r.startSector = start;
    r.sizeText = std::move(size);
    return r;
}

// The sample disk's table lists two volumes: extX at sector 2048 with "16   MB", and FAT32 in row
// 1.
std::filesystem::path sampleDisk() { return vantor::test::fixtureImage("sample-disk.img"); }

}  // namespace

// Every slot runs in the one TestApp that main builds, so app() state, the reader and endRequests
// carry over between slots; init clears only the recorded messages.
class PagesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { testApp().messages.clear(); }

    // While the first SingleInstance lives, a second one on the same lock file finds it taken.
    void secondCopyFindsTheLockTaken() {
        vantor::test::ScratchDir dir;
        const std::string lock = (dir.path() / "gui.lock").string();
        {
            SingleInstance first(lock);
            QVERIFY(!first.alreadyRunning());
            SingleInstance second(lock);
            QVERIFY(second.alreadyRunning());
        }
        // Both earlier objects were destroyed at the closing brace, so the lock must be free
        // again.
        SingleInstance afterFirstEnded(lock);
        QVERIFY(!afterFirstEnded.alreadyRunning());
    }

    // BoxMessages is the real sink here, not the recorded one. A timer records each modal box it
    // sees and clicks Yes, or OK where the box has no Yes.
    void boxesFromAWorkerShowOnTheUiThread() {
        BoxMessages boxes;
        struct Seen { QString title, text; QMessageBox::Icon icon = QMessageBox::NoIcon; };
        std::vector<Seen> seen;
        QTimer poll;
        poll.setInterval(10);
        // The timer lives on the UI thread, so any box it finds was shown there, even though the
        // worker asked for it.
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            seen.push_back({box->windowTitle(), box->text(), box->icon()});
            QAbstractButton* button = box->button(QMessageBox::Yes);
            if (!button) button = box->button(QMessageBox::Ok);
            button->click();
        });
        poll.start();
        std::atomic<int> answer{-1};
        // Both calls come from a plain std::thread. ask returns true only after the poll clicked
        // Yes, so answer becomes 1.
        std::thread worker([&] {
            boxes.inform("populated partitions....");
            answer = boxes.ask("Do you want to Close Application ?") ? 1 : 0;
        });
        // The event loop has to turn while the worker waits on its boxes, so the wait comes before
        // the join.
        const bool answered = QTest::qWaitFor([&] { return answer.load() != -1; }, 20000);
        worker.join();
        QVERIFY(answered);
        QCOMPARE(answer.load(), 1);
        // Exactly two boxes: the information first, then the question.
        QCOMPARE(seen.size(), std::size_t{2});
        QCOMPARE(seen[0].title, CVantorApp::title());
        QCOMPARE(seen[0].text, QString("populated partitions...."));
        QCOMPARE(seen[0].icon, QMessageBox::Information);
        QCOMPARE(seen[1].icon, QMessageBox::Question);
    }

    void drivePageListsVolumesLastFirstAndNeedsASelection() {
        // Each volume's device: a file standing in for it, for the page checks it can be read.
        vantor::test::ScratchDir devices;
        std::vector<VolumeRecord> volumes;
        // root[7] is the letter after "/media/", so the device files are named c, d and e.
        for (const char* root : {"/media/c", "/media/d", "/media/e"}) {
            VolumeRecord v = volume("FAT32", 0, "100  MB");
            v.rootPath = root;
            v.volumeId = (devices.path() / std::string(1, root[7])).string();
            std::ofstream(v.volumeId) << std::string(4096, '\0');
            volumes.push_back(v);
        }
        // No drives and three volumes. They are listed last first, so /media/e is child 0 and
        // /media/d stays child 1.
        Physical_DriveDialog page({}, volumes);
        QCOMPARE(page.volumesNode()->text(0), QString("     VOLUMES:"));
        QCOMPARE(page.drivesNode()->text(0), QString("     PHYSICAL DRIVES:"));
        QCOMPARE(page.volumesNode()->childCount(), 3);
        QCOMPARE(page.volumesNode()->child(0)->text(0), QString("/media/e"));
        QCOMPARE(page.volumesNode()->child(2)->text(0), QString("/media/c"));

        // Neither heading is a volume or a drive: Next stays on the page and asks for a selection.
        for (QTreeWidgetItem* notAChoice : {page.drivesNode(), page.volumesNode()}) {
            testApp().messages.clear();
            page.tree()->setCurrentItem(notAChoice);
            page.goNext();
            QVERIFY(page.nextPage() == nullptr);
            QCOMPARE(testApp().messages.last(), std::string("Please select a volume or a drive.."));
        }

        page.tree()->setCurrentItem(page.volumesNode()->child(1));
        page.goNext();
        auto* info = qobject_cast<VolumeOperations*>(page.nextPage());
        QVERIFY(info);
        // A volume row leads to the volume information page and marks the selection as a volume.
        QVERIFY(app().state.selectedIsVolume);
        QCOMPARE(info->nameText->text(), QString("/media/d"));
        QCOMPARE(info->fileSystemText->text(), QString("FAT32"));
        QCOMPARE(info->sizeText->text(), QString("100  MB"));
        // From the information page the chain goes on to the recovery mode page with the same
        // record.
        info->goNext();
        auto* mode = qobject_cast<ParceModeNtfsDlg*>(info->nextPage());
        QVERIFY(mode);
        QCOMPARE(mode->chosenVolume()->fileSystem, std::string("FAT32"));
    }

    // Going back from the volume list deletes that page, while the scan mode page keeps its
    // choices; the next Next builds a fresh list page.
    void chainGoesForwardAndBackRebuildingTheVolumeList() {
        auto first = drivePageFor(sampleDisk());
        first->show();
        // The drive row, so the scan mode page follows and selectedIsVolume stays false.
        first->tree()->setCurrentItem(first->drivesNode()->child(0));
        first->goNext();
        auto* modes = qobject_cast<DriveParsingModes*>(first->nextPage());
        QVERIFY(modes);
        QVERIFY(!app().state.selectedIsVolume);
        QVERIFY(modes->isVisible());
        QVERIFY(!first->isVisible());
        QCOMPARE(modes->pathLabel->text(), QString::fromStdString(sampleDisk().string()));

        modes->gptFormat->setChecked(true);
        modes->goNext();
        // A QPointer, so the page's deletion after Back can be seen.
        QPointer<PopulateDriveDlg> volumes = qobject_cast<PopulateDriveDlg*>(modes->nextPage());
        QVERIFY(volumes);
        QVERIFY(volumes->isVisible());
        QVERIFY(!modes->isVisible());
        QVERIFY(volumes->scanChoice().gptFormat);

        volumes->goBack();
        // The page is gone once settle has run the deferred deletes.
        settle();
        QVERIFY(volumes.isNull());
        QVERIFY(modes->isVisible());
        QVERIFY(modes->gptFormat->isChecked());  // the earlier choices stay

        modes->gptFormat->setChecked(false);
        modes->goNext();
        QPointer<PopulateDriveDlg> again = qobject_cast<PopulateDriveDlg*>(modes->nextPage());
        QVERIFY(again);
        QCOMPARE(again->list->topLevelItemCount(), 2);  // a new page ran a new scan
        again->goBack();
        // Two Backs lead to the first page, which is shown again.
        modes->goBack();
        settle();
        QVERIFY(first->isVisible());
    }

    // Opening an image lists it under the images node and moves straight on, with the
    // application's reader open on it.
    void openImageGoesOnLikeADrive() {
        Physical_DriveDialog first({}, {});
        first.show();
        const QString path = QString::fromStdString(sampleDisk().string());
        first.openImage(path);
        QCOMPARE(first.imagesNode()->childCount(), 1);
        QCOMPARE(first.imagesNode()->child(0)->text(0), QString("sample-disk.img"));
        auto* modes = qobject_cast<DriveParsingModes*>(first.nextPage());
        QVERIFY(modes);
        QCOMPARE(modes->pathLabel->text(), path);
        QVERIFY(!app().state.selectedIsVolume);
        QVERIFY(app().reader() && app().reader()->isOpen());
        modes->goBack();
        settle();
        // Going back and opening the same path again adds no second row but still moves on.
        first.openImage(path);  // the same image again: listed once
        QCOMPARE(first.imagesNode()->childCount(), 1);
        QVERIFY(first.nextPage());
    }

    // An image opened with its ddrescue map is read with it: what ddrescue
    // did not finish reads as unreadable; an image opened plainly afterwards
    // has no map.
    void imageWithAMapIsReadThroughIt() {
        // The first value of the manifest's first bad entry: a sector that ddrescue left unread.
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("img_rescued.manifest.json"));
        const std::uint64_t bad = manifest.at("badSectors")[0][0];
        const QString image = QString::fromStdString(vantor::test::fixtureImage("img_rescued.img").string());
        const QString map = QString::fromStdString(vantor::test::fixtureSource("img_rescued.map").string());
        Physical_DriveDialog first({}, {});
        first.show();
        first.openImage(image, map);
        auto* modes = qobject_cast<DriveParsingModes*>(first.nextPage());
        QVERIFY(modes);
        QVERIFY(app().reader() && app().reader()->isOpen());
        std::vector<std::uint8_t> sector(512);
        // readSector takes a byte offset. Through the map the bad sector reads 0 bytes; the sector
        // before it reads a full 512.
        QCOMPARE(app().reader()->readSector(bad * 512, sector), std::size_t{0});
        QCOMPARE(app().reader()->readSector((bad - 1) * 512, sector), std::size_t{512});
        modes->goBack();
        settle();
        first.openImage(image);  // without the map: another row, read as it is
        QCOMPARE(first.imagesNode()->childCount(), 2);
        QVERIFY(first.nextPage());
        // The plain open leaves no map behind, so the same sector now reads in full.
        QVERIFY(app().imageMap.empty());
        QCOMPARE(app().reader()->readSector(bad * 512, sector), std::size_t{512});
    }

    // Checks the scan mode page and the volume list page, with focus on the page and on its Next
    // button. Return, Enter and Escape must not move on, hide the page, end the process or raise a
    // message.
    void enterAndEscapeDoNothing() {
        auto first = drivePageFor(sampleDisk());
        first->show();
        first->tree()->setCurrentItem(first->drivesNode()->child(0));
        first->goNext();
        auto* modes = qobject_cast<DriveParsingModes*>(first->nextPage());
        QVERIFY(modes);
        modes->goNext();
        auto* volumes = qobject_cast<PopulateDriveDlg*>(modes->nextPage());
        QVERIFY(volumes);
        volumes->list->setCurrentItem(volumes->list->topLevelItem(0));
        for (WizardPage* page : std::initializer_list<WizardPage*>{modes, volumes}) {
            // The next page before any key; it must still be the same after each key.
            WizardPage* before = page->nextPage();
            page->show();
            // Both casts give the initializer list one element type.
            for (QWidget* target : {static_cast<QWidget*>(page), static_cast<QWidget*>(page->nextButton())}) {
                target->setFocus();
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
                    QTest::keyClick(target, key);
                    settle();
                    QVERIFY(page->isVisible());
                    QCOMPARE(page->nextPage(), before);
                }
            }
            page->hide();
        }
        QCOMPARE(testApp().endRequests, 0);
        QVERIFY(testApp().messages.texts().empty());
    }

    void closeAsksBeforeEndingTheProcess() {
        auto first = drivePageFor(sampleDisk());
        first->show();
        // endRequests is never reset between slots, so the check is relative to the count taken
        // here.
        const int ends = testApp().endRequests;
        // The recorded question answers No: the page stays shown and no end is requested.
        testApp().messages.answers = {false};
        first->close();
        settle();
        QCOMPARE(testApp().messages.last(), std::string("Do you want to Close Application ?"));
        QVERIFY(first->isVisible());
        QCOMPARE(testApp().endRequests, ends);
        // Yes this time, so exactly one more end request is counted, in place of ending the
        // process.
        testApp().messages.answers = {true};
        first->close();
        QCOMPARE(testApp().endRequests, ends + 1);
    }

    void helpOpensTheManual() {
        auto first = drivePageFor(sampleDisk());
        QMenu* menu = first->helpButton()->menu();
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions()[0]->text(), QString("Help"));
        QCOMPARE(menu->actions()[1]->text(), QString("About"));
        // The recorder stands in for the desktop's handler and answers yes, so no manual window of
        // the application's own is made.
        menu->actions()[0]->trigger();
        QVERIFY2(testApp().openedUrl.endsWith("docs/manual.md"), qPrintable(testApp().openedUrl));
        QVERIFY(!app().manualWindow);

        // Where no viewer takes it, the manual opens in a window of its own.
        testApp().urlHandled = false;
        menu->actions()[0]->trigger();
        // Reset at once, so later triggers and slots see a handler that accepts.
        testApp().urlHandled = true;
        QVERIFY(app().manualWindow);
        QVERIFY(app().manualWindow->isVisible());
        auto* view = app().manualWindow->findChild<QTextBrowser*>();
        QVERIFY(view);
        // The view holds the manual's text, checked by the application name it contains.
        QVERIFY2(view->toPlainText().contains("Vantor"), qPrintable(view->toPlainText().left(200)));
        app().manualWindow->close();
        settle();

        // About: a modal box with the application title and an OK button.
        QString title, body;
        // The About box is modal, so a single-shot timer reads its labels and accepts it. If no
        // modal dialog is up after 50 ms, the title stays empty and the compare fails.
        QTimer::singleShot(50, [&] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box) return;
            title = box->windowTitle();
            for (QLabel* label : box->findChildren<QLabel*>()) body += label->text() + "\n";
            box->accept();
        });
        menu->actions()[1]->trigger();
        QCOMPARE(title, CVantorApp::title());
        // The labels are joined with newlines, and the joined text must open with the title.
        QVERIFY(body.startsWith(CVantorApp::title()));
    }

    void scanModeChoicesReachTheVolumeList() {
        Physical_DriveDialog first({}, {});
        DriveParsingModes page(&first, QString::fromStdString(sampleDisk().string()));
        // The defaults: standard scan, both range edits at 0 and disabled, noSkip disabled, mode
        // 1.
        QVERIFY(page.standardScan->isChecked());
        QCOMPARE(page.startEdit->text(), QString("0"));
        QCOMPARE(page.endEdit->text(), QString("0"));
        QVERIFY(!page.startEdit->isEnabled());
        QVERIFY(!page.endEdit->isEnabled());
        QVERIFY(!page.noSkip->isEnabled());
        QCOMPARE(page.choice().scanMode, 1);

        // The advanced scan enables noSkip; ticking the custom setting then enables the range
        // edits.
        page.advanceScan->click();
        QVERIFY(page.noSkip->isEnabled());
        page.customSetting->setChecked(true);
        QVERIFY(page.startEdit->isEnabled());
        page.startEdit->setText("100");
        page.endEdit->setText("50");
        page.noSkip->setChecked(true);
        page.gptFormat->setChecked(true);  // allowed, read only by the standard scan
        // The choice takes an end below the start as it was entered, without swapping or refusing
        // it; the advanced scan is mode 2.
        ScanChoice c = page.choice();
        QCOMPARE(c.scanMode, 2);
        QCOMPARE(c.customStartSector, std::int64_t{100});
        QCOMPARE(c.customEndSector, std::int64_t{50});
        QVERIFY(c.noSkip);
        QVERIFY(c.gptFormat);

        // Back to standard: the custom tick goes off and the range reads 0 to 0 again.
        page.standardScan->click();
        QVERIFY(!page.customSetting->isChecked());
        QVERIFY(!page.startEdit->isEnabled());
        QVERIFY(page.noSkip->isChecked());  // disabled, but its tick stays
        c = page.choice();
        QCOMPARE(c.scanMode, 1);
        QCOMPARE(c.customStartSector, std::int64_t{0});
        QCOMPARE(c.customEndSector, std::int64_t{0});

        // A range whose end lies before its start sweeps nothing.
        page.advanceScan->click();
        page.customSetting->setChecked(true);
        page.startEdit->setText("100");
        page.endEdit->setText("50");
        ScanChoice sweep = page.choice();
        // The sweep needs a real device, which the page's choice does not carry.
        sweep.devicePath = QString::fromStdString(vantor::test::fixtureImage("parts-mbr.img").string());
        // The list page starts the sweep itself, and sweepFinished marks its end. With start 100
        // and end 50 no volume is listed.
        PopulateDriveDlg volumes(&page, sweep);
        QSignalSpy done(&volumes, &PopulateDriveDlg::sweepFinished);
        QVERIFY(done.wait(30000));
        QCOMPARE(volumes.list->topLevelItemCount(), 0);
    }

    void standardScanListsTheTablesInOrder() {
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("parts-mbr.manifest.json"));
        FixedVolumePage opener(volume("x"));
        ScanChoice c;
        c.devicePath = QString::fromStdString(vantor::test::fixtureImage("parts-mbr.img").string());
        // A default ScanChoice is the standard scan. It runs inside the constructor, so the list
        // is full as soon as the page exists.
        PopulateDriveDlg page(&opener, c);
        const auto& expected = manifest["volumes"];
        // Column 0 numbers the rows from 0. The other columns give the manifest's file system,
        // size text and start sector, in table order.
        QCOMPARE(page.list->topLevelItemCount(), static_cast<int>(expected.size()));
        for (int i = 0; i < page.list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = page.list->topLevelItem(i);
            QCOMPARE(row->text(0), QString::number(i));
            QCOMPARE(row->text(1), QString::fromStdString(expected[i]["fileSystem"]));
            QCOMPARE(row->text(2), QString::fromStdString(expected[i]["sizeText"]));
            QCOMPARE(row->text(3), QString::number(expected[i]["startSector"].get<qlonglong>()));
        }
        QCOMPARE(page.status->text(), QString("Select volume and click next button..."));
        QVERIFY(page.customSettings->isEnabled());
        // A custom volume can be added after the table scan too.
        QVERIFY(!page.addButton->isHidden());
        QVERIFY(page.addButton->isEnabled());
    }

    void sweepRunsOnAWorkerAndListsNewestFirst() {
        const auto manifest = vantor::test::readJsonFile(vantor::test::fixtureSource("parts-mbr.manifest.json"));
        FixedVolumePage opener(volume("x"));
        ScanChoice c;
        c.devicePath = QString::fromStdString(vantor::test::fixtureImage("parts-mbr.img").string());
        // Mode 2 makes the page sweep on a worker rather than read the tables.
        c.scanMode = 2;
        PopulateDriveDlg page(&opener, c);
        QSignalSpy done(&page, &PopulateDriveDlg::sweepFinished);
        // The worker may already have finished. Back and Next must be disabled only while it runs.
        if (page.sweepRunning()) {
            QVERIFY(!page.backButton()->isEnabled());
            QVERIFY(!page.nextButton()->isEnabled());
        }
        // count() covers a signal sent before the wait began.
        QVERIFY(done.count() > 0 || done.wait(60000));
        QVERIFY(page.backButton()->isEnabled());
        QVERIFY(page.nextButton()->isEnabled());
        QVERIFY(page.addButton->isEnabled());
        const auto& expected = manifest["sweepVolumes"];
        QCOMPARE(page.list->topLevelItemCount(), static_cast<int>(expected.size()));
        for (int i = 0; i < page.list->topLevelItemCount(); ++i) {
            // Rows run newest first, so row i matches the manifest's sweepVolumes counted from the
            // end: with three entries, row 0 is entry 2.
            const auto& e = expected[expected.size() - 1 - i];
            QCOMPARE(page.list->topLevelItem(i)->text(1), QString::fromStdString(e["fileSystem"]));
            QCOMPARE(page.list->topLevelItem(i)->text(3), QString::number(e["startSector"].get<qlonglong>()));
        }
        const auto texts = testApp().messages.texts();
        // The sweep's end is announced with this message.
        QVERIFY(std::find(texts.begin(), texts.end(), "populated partitions....") != texts.end());
    }

    // Each case sets a custom start and end on row 0 of the sample disk and may pick a kind. The
    // size text is the range in whole MiB of 512-byte sectors, and the file system is the kind in
    // the spelling the next page gets.
    void volumeListCustomSettings() {
        struct Case {
            const char* what;
            const char* start;
            const char* end;
            const char* kind;  // empty: none chosen
            std::int64_t startSector;
            const char* sizeText;
            const char* fileSystem;
        };
        // Worked sizes: 2048 to 4095 is 2048 sectors, which is 1 MiB, so "1"; 2048 to 6143 is 4096
        // sectors, so "2"; an end before the start gives "0". With no kind picked, row 0's own
        // extX stays.
        const Case cases[] = {
            {"a 1 MB NTFS volume", "2048", "4095", "NTFS", 2048, "1", "ntfs"},
            {"end before start", "200", "100", "FAT16", 200, "0", "fat16"},
            {"kind kept when none is chosen", "2048", "6143", "", 2048, "2", "extX"},
            {"ext spelling", "0", "2047", "EXTX", 0, "1", "extX"},
        };
        for (const Case& c : cases) {
            FixedVolumePage opener(volume("x"));
            ScanChoice choice;
            choice.devicePath = QString::fromStdString(sampleDisk().string());
            PopulateDriveDlg page(&opener, choice);
            // A fresh opener and list page for each case, each listing the sample disk's two rows.
            QVERIFY2(page.list->topLevelItemCount() == 2, c.what);
            page.list->setCurrentItem(page.list->topLevelItem(0));
            page.customSettings->setChecked(true);
            page.startEdit->setText(c.start);
            page.endEdit->setText(c.end);
            // -1 clears the drop-down for the case with no kind.
            page.treatAs->setCurrentIndex(*c.kind ? page.treatAs->findText(c.kind) : -1);
            page.goNext();
            auto* next = qobject_cast<ParceModeNtfsDlg*>(page.nextPage());
            QVERIFY2(next, c.what);
            const VolumeRecord r = *next->chosenVolume();
            QVERIFY2(r.startSector == c.startSector, c.what);
            QVERIFY2(r.sizeText == c.sizeText, c.what);
            QVERIFY2(r.fileSystem == c.fileSystem, c.what);
        }
    }

    void volumeListRowsFillTheSectorEdits() {
        FixedVolumePage opener(volume("x"));
        ScanChoice choice;
        choice.devicePath = QString::fromStdString(sampleDisk().string());
        PopulateDriveDlg page(&opener, choice);
        QCOMPARE(page.list->topLevelItemCount(), 2);
        page.list->setCurrentItem(page.list->topLevelItem(0));  // extX at 2048, "16   MB"
        QCOMPARE(page.selectedVolume->text(), QString("0"));
        QCOMPARE(page.startEdit->text(), QString("2048"));
        // The end is the start plus the size in sectors, minus one: 16 MB at 2048 sectors per MB
        // is 32768, so 2048 + 32768 - 1 = 34815.
        QCOMPARE(page.endEdit->text(), QString::number(2048 + 16 * 2048 - 1));

        // A click on the row picks its kind in the drop-down (prefix match).
        page.show();
        // The mouse click needs the page exposed, since the row's rectangle comes from the
        // viewport.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QRect rect = page.list->visualItemRect(page.list->topLevelItem(1));
        QTest::mouseClick(page.list->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(page.treatAs->currentText(), QString("FAT32"));

        // The spin arrows: down never goes below 0.
        page.startEdit->setText("0");
        // stepDown and stepUp are static and change the edit's number. Down from 0 stays at 0;
        // then up, up and down leave 1.
        PopulateDriveDlg::stepDown(page.startEdit);
        QCOMPARE(page.startEdit->text(), QString("0"));
        PopulateDriveDlg::stepUp(page.startEdit);
        PopulateDriveDlg::stepUp(page.startEdit);
        PopulateDriveDlg::stepDown(page.startEdit);
        QCOMPARE(page.startEdit->text(), QString("1"));

        // Next without a row.
        page.list->clearSelection();
        page.goNext();
        QCOMPARE(testApp().messages.last(), std::string("please select a valid volume."));
    }

    void customVolumeFilterAndUnknownKinds() {
        vantor::test::ScratchDir dir;
        const auto blank = dir.path() / "blank.img";
        // A mebibyte of zeros holds no partition table, so the list starts empty.
        std::ofstream(blank) << std::string(1 << 20, '\0');
        FixedVolumePage opener(volume("x"));
        ScanChoice choice;
        choice.devicePath = QString::fromStdString(blank.string());
        PopulateDriveDlg page(&opener, choice);
        QCOMPARE(page.list->topLevelItemCount(), 0);

        // The custom row is numbered 0 with kind "CUSTOM " (trailing space kept) and size and
        // start 0, and the custom settings come ticked.
        page.addCustomVolume();
        QCOMPARE(page.list->topLevelItemCount(), 1);
        const QTreeWidgetItem* row = page.list->topLevelItem(0);
        QCOMPARE(row->text(0), QString("0"));
        QCOMPARE(row->text(1), QString("CUSTOM "));
        QCOMPARE(row->text(2), QString("0"));
        QCOMPARE(row->text(3), QString("0"));
        QVERIFY(page.customSettings->isChecked());
        page.goNext();
        auto* next = qobject_cast<ParceModeNtfsDlg*>(page.nextPage());
        QVERIFY(next);
        QCOMPARE(next->chosenVolume()->fileSystem, std::string("CUSTOM "));

        // "RAW" goes to the raw recovery page.
        page.show();
        page.treatAs->setCurrentIndex(page.treatAs->findText("RAW"));
        page.goNext();
        auto* rawPage = qobject_cast<RawRecoveryDialog*>(page.nextPage());
        QVERIFY(rawPage);
        // Nothing to look for is said, and nothing starts.
        rawPage->loadDefaults->setChecked(false);
        rawPage->parse();
        QCOMPARE(testApp().messages.last(), std::string("enter the info file first.."));
        QVERIFY(!rawPage->nextPage());
        rawPage->fileEdit->setText(QString::fromStdString((dir.path() / "missing.sig").string()));
        rawPage->parse();
        // rfind at position 0 tests that the message starts with this text; the path may follow.
        QVERIFY(testApp().messages.last().rfind("can not open file", 0) == 0);

        // The filter keeps the volumes that start right after the one before.
        FixedVolumePage opener2(volume("x"));
        PopulateDriveDlg filtered(&opener2, choice);
        // Starts at 63, 64 and 2048. Only 64 directly follows the one before (63 + 1), so only row
        // 1 stays.
        filtered.showRecords({volume("FAT16", 63), volume("FAT16", 64), volume("NTFS", 2048)});
        QCOMPARE(filtered.list->topLevelItemCount(), 3);
        filtered.filterEntries();
        QCOMPARE(filtered.list->topLevelItemCount(), 1);
        // The kept row keeps its original number, 1.
        QCOMPARE(filtered.list->topLevelItem(0)->text(0), QString("1"));
        QCOMPARE(filtered.list->topLevelItem(0)->text(3), QString("64"));
        // The same button takes the filter back: every row, in its order.
        QCOMPARE(filtered.filterButton->text(), QString("Show All Entries"));
        filtered.filterEntries();
        QCOMPARE(filtered.filterButton->text(), QString("Filter Entries"));
        QCOMPARE(filtered.list->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i) QCOMPARE(filtered.list->topLevelItem(i)->text(0), QString::number(i));
        QCOMPARE(filtered.list->topLevelItem(2)->text(3), QString("2048"));
        // A single volume has none before it, so the filter keeps nothing; pressing again brings
        // the row back.
        filtered.showRecords({volume("FAT16", 63)});
        filtered.filterEntries();
        QCOMPARE(filtered.list->topLevelItemCount(), 0);
        filtered.filterEntries();
        QCOMPARE(filtered.list->topLevelItemCount(), 1);

        // A volume of unknown kind is refused; custom settings can name a kind.
        filtered.showRecords({volume("unknown", 2048)});
        filtered.list->setCurrentItem(filtered.list->topLevelItem(0));
        filtered.goNext();
        QCOMPARE(testApp().messages.last(), std::string("can not parse unknown volume"));
        QVERIFY(filtered.nextPage() == nullptr);
        filtered.customSettings->setChecked(true);
        filtered.treatAs->setCurrentIndex(filtered.treatAs->findText("NTFS"));
        filtered.goNext();
        auto* named = qobject_cast<ParceModeNtfsDlg*>(filtered.nextPage());
        QVERIFY(named);
        // The kind picked by name is handed on in lowercase, "ntfs".
        QCOMPARE(named->chosenVolume()->fileSystem, std::string("ntfs"));
    }

    // A page whose step failed says why and stays: a source that cannot be
    // read, a volume no reader takes.
    void aFailedStepDoesNotMoveOn() {
        vantor::test::ScratchDir dir;
        const auto gone = dir.path() / "gone.img";
        std::ofstream(gone) << std::string(4096, '\0');
        Physical_DriveDialog first({}, {});
        first.openImage(QString::fromStdString(gone.string()));
        // Back from whatever page the open reached, so the first page can be used again with the
        // row still listed.
        if (first.nextPage()) first.nextPage()->goBack();
        settle();
        // The file is removed before Next, so opening its row fails with the system's reason in
        // the message.
        std::filesystem::remove(gone);
        first.tree()->setCurrentItem(first.imagesNode()->child(0));
        first.goNext();
        QVERIFY(!first.nextPage());
        QVERIFY2(testApp().messages.last().find("No such file or directory") != std::string::npos,
                 testApp().messages.last().c_str());

        // An image container that does not open: its format and why.
        const auto broken = dir.path() / "broken.E01";
        // The header is taken as an E01 container, and the filler after it makes the open fail in
        // that format.
        std::ofstream(broken, std::ios::binary) << std::string("EVF\x09\x0d\x0a\xff\x00", 8) << std::string(4096, 'x');
        first.openImage(QString::fromStdString(broken.string()));
        QVERIFY(!first.nextPage());
        QVERIFY2(testApp().messages.last().find("cannot open") == 0, testApp().messages.last().c_str());
        QVERIFY2(testApp().messages.last().find("E01") != std::string::npos, testApp().messages.last().c_str());

        // Kinds that no recovery reader takes: Next on the recovery page refuses them and stays.
        for (const char* kind : {"CUSTOM ", "Basic data partition"}) {
            FixedVolumePage opener(volume(kind));
            ParceModeNtfsDlg page(&opener);
            page.goNext();
            QVERIFY2(!page.nextPage(), kind);
            QCOMPARE(testApp().messages.last(), std::string("not a valid drive."));
        }
    }

    void recoveryModesFollowTheFileSystem() {
        // Which of the three modes each file system shows. In every case here standard is shown
        // and chosen, and the FAT-only options start hidden.
        struct Case { const char* fs; bool standard, advanced, deep; };
        const Case cases[] = {
            {"NTFS", true, true, true},   {"FAT32", true, true, false}, {"FAT16", true, true, false},
            {"FAT64", true, true, false}, {"extX", true, false, false}, {"HFS+", true, false, true},
        };
        for (const Case& c : cases) {
            FixedVolumePage opener(volume(c.fs));
            ParceModeNtfsDlg page(&opener);
            // isHidden differs from the flag exactly when the mode's visibility is as expected.
            QVERIFY2(page.standard->isHidden() != c.standard, c.fs);
            QVERIFY2(page.advanced->isHidden() != c.advanced, c.fs);
            QVERIFY2(page.deep->isHidden() != c.deep, c.fs);
            QVERIFY2(page.standard->isChecked(), c.fs);
            QVERIFY2(page.recoveryMode() == 1, c.fs);
            QVERIFY2(page.formatted->isHidden(), c.fs);
            QVERIFY2(page.maxEdit->isHidden(), c.fs);
        }
    }

    void formattedOptionOnlyForAdvancedFat() {
        FixedVolumePage fat(volume("FAT32"));
        ParceModeNtfsDlg page(&fat);
        page.advanced->click();
        QCOMPARE(page.recoveryMode(), 2);
        QVERIFY(!page.formatted->isHidden());
        QVERIFY(!page.maxEdit->isHidden());
        QVERIFY(!page.standard->isChecked());
        page.formatted->setChecked(true);
        // The formatted tick writes straight into the shared application state.
        QVERIFY(app().state.isDriveFormatted);
        page.deep->click();  // hidden on FAT, but the handler still resets
        QVERIFY(page.formatted->isHidden());
        QVERIFY(!page.formatted->isChecked());
        QVERIFY(!app().state.isDriveFormatted);
        page.advanced->click();
        page.formatted->setChecked(true);
        // Choosing standard also clears the state flag.
        page.standard->click();
        QVERIFY(!app().state.isDriveFormatted);
        QCOMPARE(page.recoveryMode(), 1);
        // maxFileSystems gives 3 for the untouched edit and for 0, and takes any other number as
        // entered.
        QCOMPARE(page.maxFileSystems(), 3);
        page.maxEdit->setText("0");
        QCOMPARE(page.maxFileSystems(), 3);
        page.maxEdit->setText("7");
        QCOMPARE(page.maxFileSystems(), 7);

        FixedVolumePage ntfsPage(volume("NTFS"));
        ParceModeNtfsDlg ntfsMode(&ntfsPage);
        ntfsMode.advanced->click();
        // On NTFS the formatted option stays hidden even in the advanced mode.
        QVERIFY(ntfsMode.formatted->isHidden());
    }

    // The advanced input page on a disk holding a volume formatted over an
    // older one: both $MFTs are offered with what they imply, the cluster
    // size follows the pick, and Next scans the pick from its own origin.
    void advancedPageOffersEachVolumeAndScansThePick() {
        // freshReader replaces the application's reader, and the advanced page searches the image
        // opened on it here.
        app().freshReader().open(vantor::test::fixtureImage("ntfs_reformatted.img").string());
        VolumeRecord whole;
        whole.fileSystem = "NTFS";
        whole.volumeId = "0";
        whole.sizeText = "0";
        FixedVolumePage opener(whole);
        ParceModeNtfsDlg modes(&opener);
        modes.advanced->click();
        // At most five file systems are searched; this image yields two.
        modes.maxEdit->setText("5");
        modes.goNext();
        auto* page = qobject_cast<advanceOptions*>(modes.nextPage());
        QVERIFY(page);
        QSignalSpy done(page, &advanceOptions::searchFinished);
        // The search may end before the spy exists, so the wait happens only while the worker
        // runs.
        if (page->workerRunning()) QVERIFY(done.wait(60000));
        QCOMPARE(page->candidateBox->count(), 2);
        QVERIFY(page->candidateBox->itemText(0).contains("volume at sector 2048"));
        QVERIFY(page->candidateBox->itemText(1).contains("volume at sector 6144"));
        QCOMPARE(page->clusterBox->currentData().toUInt(), 8u);  // 4 KiB: the older volume's own
        page->candidateBox->setCurrentIndex(1);
        // Picking the volume at 6144 switches to its own 16 sectors per cluster.
        QCOMPARE(page->clusterBox->currentData().toUInt(), 16u);
        QVERIFY(page->nextButton()->isEnabled());
        page->candidateBox->setCurrentIndex(0);
        QVERIFY(page->clusterBox->count() >= 13);  // every size NTFS allows
        page->goNext();
        auto* scan = qobject_cast<VolumeScanDlg*>(page->nextPage());
        QVERIFY(scan);
        // After the scan of the pick at 2048 ends, the path lookup shows that volume's tree was
        // read.
        QVERIFY(waitForWorker(*scan));
        const auto root = scan->session()->reader()->rootEntry();
        QVERIFY(root);
        QVERIFY(vantor::findEntryByPath(*scan->session()->reader(), "ROOT", "ROOT/archive/2022/part1.bin").has_value());
    }

    // Stop and Back while the search waits at a pause: the worker is woken,
    // ends, and is joined before Next or Back act.
    void advancedPageStopsAndGoesBackWhilePaused() {
        app().freshReader().open(vantor::test::fixtureImage("ntfs_basic.img").string());
        FixedVolumePage opener(volume("NTFS"));
        ParceModeNtfsDlg modes(&opener);
        modes.advanced->click();
        {
            // While the worker runs both buttons are off. stop wakes it, the finished signal
            // follows, and the buttons come back on.
            advanceOptions page(&modes, true);
            QVERIFY(page.workerRunning());
            QVERIFY(!page.nextButton()->isEnabled());
            QVERIFY(!page.backButton()->isEnabled());
            QSignalSpy done(&page, &advanceOptions::searchFinished);
            page.stop();
            QVERIFY(done.wait(60000));
            QVERIFY(!page.workerRunning());
            QVERIFY(page.nextButton()->isEnabled());
            QVERIFY(page.backButton()->isEnabled());
        }
        // Allocated on the heap because Back deletes the page. The QPointer shows it is gone after
        // settle, and the recovery mode page is shown again.
        auto* paused = new advanceOptions(&modes, true);
        QVERIFY(paused->workerRunning());
        QPointer<advanceOptions> watched(paused);
        paused->goBack();  // joins the worker, whatever it was doing
        settle();
        QVERIFY(watched.isNull());
        QVERIFY(!modes.isHidden());
    }
};

int main(int argc, char** argv) {
    // Built before qExec, so every slot finds the application, its recorded messages and its
    // counters in place.
    TestApp application(argc, argv);
    PagesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "pages_test.moc"
