/*
 * Backs the shared test helpers: the TestApp registers itself for testApp() and records messages,
 * process ends and opened links. walkToScanPage takes the first page through each page that
 * follows, and stops with null at any step that does not hand over.
 */
#include "gui_support.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace vantor::gui::test {

namespace {
// The TestApp built last. testApp() dereferences it, so main builds one before any test runs.
TestApp* current = nullptr;
}

TestApp::TestApp(int& argc, char** argv) : app(argc, argv) {
    current = this;
    app.setMessages(&messages);
    // The request is only counted; the process keeps running.
    app.endProcess = [this] { ++endRequests; };
    app.openUrl = [this](const QString& url) {
        openedUrl = url;
        // The reply is whatever urlHandled holds at the moment of the call, so a test can make the
        // open fail.
        return urlHandled;
    };
}

TestApp& testApp() { return *current; }

std::unique_ptr<Physical_DriveDialog> drivePageFor(const std::filesystem::path& imagePath) {
    PhysicalDrive drive;
    drive.number = 0;
    drive.devicePath = imagePath.string();
    drive.label = "Fixture disk";
    return std::make_unique<Physical_DriveDialog>(std::vector<PhysicalDrive>{drive}, std::vector<VolumeRecord>{});
}

void settle() {
    // Several rounds, since a deferred delete or queued call can post further work that only a
    // later round runs.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

bool waitForWorker(VolumeScanDlg& page, int timeoutMs) {
    return QTest::qWaitFor([&] {
        settle();
        // The worker must have ended and Back must be enabled again; either alone is not enough.
        return !page.workerRunning() && page.backButton()->isEnabled();
    }, timeoutMs);
}

VolumeScanDlg* walkToScanPage(Physical_DriveDialog& first, int row, int mode) {
    first.show();
    first.tree()->setCurrentItem(first.drivesNode()->child(0));
    first.goNext();
    auto* modes = qobject_cast<DriveParsingModes*>(first.nextPage());
    if (!modes) return nullptr;
    modes->goNext();
    auto* volumes = qobject_cast<PopulateDriveDlg*>(modes->nextPage());
    // Gives null rather than selecting a row that the table scan did not list.
    if (!volumes || volumes->list->topLevelItemCount() <= row) return nullptr;
    volumes->list->setCurrentItem(volumes->list->topLevelItem(row));
    volumes->goNext();
    auto* recovery = qobject_cast<ParceModeNtfsDlg*>(volumes->nextPage());
    if (!recovery) return nullptr;
    // Only mode 3 changes the page, to deep; any other value keeps its default, standard.
    if (mode == 3) recovery->chooseDeep();
    recovery->goNext();
    return qobject_cast<VolumeScanDlg*>(recovery->nextPage());
}

}  // namespace vantor::gui::test
