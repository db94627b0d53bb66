/*
 * Builds the raw recovery page and turns its choices into a carving run on the scan page. The
 * constructor takes the chosen volume from the page that opened it, and offers the free-space box
 * only when the format table has a reader for the file system found on that volume. Parse first
 * calls loadSettings, which reads the defaults tick and the optional signatures file, then checks
 * the shared reader and the volume's length. Only after that does it hand over to a scan page with
 * a maker lambda. The lambda copies the loaded settings on each call, so every engine it makes
 * owns its settings.
 */
#include "RawRecoveryDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CVantorApp.h"
#include "RawSettingDlg.h"
#include "VolumeScanDlg.h"
#include "qt_seams.h"
#include "results/format_table.h"

namespace vantor::gui {

RawRecoveryDialog::RawRecoveryDialog(WizardPage* opener, std::string foundFileSystem)
    : WizardPage(opener, kRawRecoveryPage, QStringLiteral("Raw Recovery Dialog")), fileSystem(std::move(foundFileSystem)) {
    // With no opener, or an opener that has no chosen volume, record stays empty; no volume label
    // is shown and Parse returns at once.
    if (opener) record = opener->chosenVolume();
    auto* group = new QGroupBox(
        QStringLiteral("Click Parse button to add default file settings or create your own file to process raw recovery."),
        this);
    auto* grid = new QGridLayout(group);
    fileEdit = new QLineEdit(group);
    fileEdit->setPlaceholderText(QStringLiteral("a file of your own signatures (optional)"));
    chooseButton = plainButton(QStringLiteral("..."), group);
    parseButton = plainButton(QStringLiteral("Parse"), group, QStringLiteral("Parse"));
    loadDefaults = new QCheckBox(QStringLiteral("Load Default Items"), group);
    loadDefaults->setChecked(true);
    settingsButton = plainButton(QStringLiteral("Setting"), group, QStringLiteral("Setting"));
    grid->addWidget(fileEdit, 0, 0);
    grid->addWidget(chooseButton, 0, 1);
    grid->addWidget(parseButton, 0, 2);
    grid->addWidget(loadDefaults, 1, 0);
    grid->addWidget(settingsButton, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("[Add new signatures in\nnew/existing file]"), group), 1, 2);
    // Files a file system still lists need no carving: its free space is
    // where deleted files' bytes lie.
    onlyFreeSpace = new QCheckBox(QStringLiteral("Only the free space of the %1 volume").arg(qs(fileSystem)), group);
    const FormatRow* format = formatFor(fileSystem);
    // A null format or an empty makeReader leaves the box unticked and hidden, so the user cannot
    // turn it on and Parse carves the whole volume.
    const bool readable = format && format->makeReader;
    onlyFreeSpace->setChecked(readable);
    onlyFreeSpace->setVisible(readable);
    grid->addWidget(onlyFreeSpace, 2, 0, 1, 3);
    grid->setColumnStretch(0, 1);
    body()->addWidget(group);
    // The label names the volume by its root path when it has one, otherwise by its volume id.
    if (record)
        body()->addWidget(new QLabel(QStringLiteral("Volume: %1   start sector %2")
                                         .arg(qs(record->rootPath.empty() ? record->volumeId : record->rootPath))
                                         .arg(static_cast<qlonglong>(record->startSector)),
                                     this));
    body()->addStretch(1);
    // Work starts only from Parse, which hands over to the scan page, so the wizard's Next button
    // has no use here.
    nextButton()->hide();

    connect(chooseButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Signatures file"), fileEdit->text());
        if (!path.isEmpty()) fileEdit->setText(path);
    });
    connect(settingsButton, &QPushButton::clicked, this, [this] {
        // The editor is modal, and it only writes files; what it saves is read when a later Parse
        // loads that file.
        RawSettingDlg editor(this);
        editor.exec();
    });
    connect(parseButton, &QPushButton::clicked, this, [this] { parse(); });
}

std::optional<CarveSettings> RawRecoveryDialog::loadSettings() {
    CarveSettings settings;
    settings.useDefaults = loadDefaults->isChecked();
    const QString path = fileEdit->text().trimmed();
    if (!path.isEmpty()) {
        carve::LoadedRecords loaded = carve::loadSignatureFile(ss(path));
        if (!loaded.problem.empty()) {
            // rfind at position 0 tests for a prefix: a problem starting "cannot open" gets the
            // open message, and any other problem is called an invalid file; both show the problem
            // text.
            const bool unopened = loaded.problem.rfind("cannot open", 0) == 0;
            app().inform((unopened ? QStringLiteral("can not open file") : QStringLiteral("not a valid file..")) +
                         QStringLiteral("\n") + qs(loaded.problem));
            return std::nullopt;
        }
        settings.signatures = std::move(loaded.records);
    }
    // With the defaults unticked and either no file named or a file that gave no records, the
    // engine would have nothing to look for, so Parse stops here.
    if (!settings.useDefaults && settings.signatures.empty()) {
        app().inform(QStringLiteral("enter the info file first.."));
        return std::nullopt;
    }
    return settings;
}

void RawRecoveryDialog::parse() {
    if (!record) return;
    auto settings = loadSettings();
    if (!settings) return;
    AppState& state = app().state;
    if (!state.sharedReader) {
        app().inform(QStringLiteral("Please Restart the program to re begin necessary initialization..."));
        return;
    }
    // The volume window is taken on the shared reader; a zero-length volume stops Parse before any
    // page is made.
    if (VolumeWindow::of(*state.sharedReader, *record).length() == 0) {
        app().inform(QStringLiteral("zero size volume.."));
        return;
    }
    // Each Parse carves with an engine of its own, made from what was loaded now.
    const std::string freeOf = onlyFreeSpace->isChecked() ? fileSystem : std::string();
    // Mode 1 is not one of the modes scanModeOf lists, so the scan page runs it as standard; the
    // page calls this maker with its own ReaderContext when it starts.
    handOver(new VolumeScanDlg(this, *record, 1, [loaded = std::move(*settings), freeOf](const ReaderContext& context) {
        CarveSettings own = loaded;
        // The callback captures the context and the file system name by value, and works out the
        // free space only when the engine calls it.
        if (!freeOf.empty()) own.freeSpace = [context, freeOf] { return fileSystemFreeSpace(context, freeOf); };
        return std::make_unique<myJpg>(context, own);
    }));
}

}  // namespace vantor::gui
