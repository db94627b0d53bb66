/*
 * Provides the application object and the per-user one-copy lock. SingleInstance takes a
 * non-blocking flock when it is built, and the kernel drops that lock when the process ends.
 * CVantorApp owns the state the wizard pages share. It sends messages to boxes unless a test
 * installs others, builds a fresh reader for each selection, and finds and shows the manual.
 * runWizard shows the first page and runs the event loop until endProcess ends the process.
 */
#include "CVantorApp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "Physical_DriveDialog.h"
#include "qt_seams.h"

namespace vantor::gui {

SingleInstance::SingleInstance(const std::string& lockPath) {
    // O_CLOEXEC keeps this descriptor, and so the lock, out of programs this process starts, such
    // as pkexec.
    fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        held = true;  // no lock file possible: better run than refuse for ever
        return;
    }
    // LOCK_NB makes a second copy fail at once instead of waiting for the first to exit; held
    // false then makes alreadyRunning() true.
    held = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

SingleInstance::~SingleInstance() {
    // Closing the descriptor also releases the flock, so only a copy that opened the file has
    // anything to close.
    if (fd >= 0) ::close(fd);
}

std::string SingleInstance::defaultLockPath() {
    // An unset or empty XDG_RUNTIME_DIR falls back to a per-user name in /tmp, for example
    // /tmp/vantor-gui-1000.lock for uid 1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        return std::string(runtime) + "/vantor-gui.lock";
    return "/tmp/vantor-gui-" + std::to_string(::getuid()) + ".lock";
}

CVantorApp::CVantorApp(int& argc, char** argv)
    : QApplication(argc, argv), boxes(std::make_unique<BoxMessages>()) {
    // Message boxes stay the default until setMessages installs something else.
    activeMessages = boxes.get();
    setApplicationName(QStringLiteral("vantor-gui"));
    setApplicationDisplayName(title());
    state.rootLabel = "ROOT";
    state.isDriveFormatted = false;
    // Pages hide one another; the process ends only through the close box.
    setQuitOnLastWindowClosed(false);
    endProcess = [] {
        // _Exit skips destructors and stdio flushing, so every open C stream is flushed first to
        // keep output already written.
        std::fflush(nullptr);
        std::_Exit(0);
    };
    openUrl = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
}

CVantorApp::~CVantorApp() = default;

// Only valid while the CVantorApp exists; the cast assumes the single QCoreApplication is this
// class.
CVantorApp& CVantorApp::instance() { return *static_cast<CVantorApp*>(QCoreApplication::instance()); }

FileReadSeek& CVantorApp::freshReader() {
    // The new reader is set up, including its map, before it replaces the old one, so no page sees
    // it half-built.
    auto fresh = std::make_shared<FileReadSeek>(messages());
    FileReadSeek& ref = *fresh;
    ref.useMap(imageMap);
    state.sharedReader = std::move(fresh);
    // The sector count belongs to the previous source; callers set it again after they open the
    // new one.
    deviceTotalSectors = 0;
    return ref;
}

// Null when no shared reader is set or it is not a FileReadSeek.
FileReadSeek* CVantorApp::reader() { return dynamic_cast<FileReadSeek*>(state.sharedReader.get()); }

// Passing null restores the message boxes.
void CVantorApp::setMessages(Messages* messages) { activeMessages = messages ? messages : boxes.get(); }

void CVantorApp::inform(const QString& text) { messages().inform(text.toStdString()); }

bool CVantorApp::ask(const QString& text) { return messages().ask(text.toStdString()); }

QString CVantorApp::manualPath() {
    const QString besideBinary = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        besideBinary + "/../share/doc/vantor/manual.html",
        besideBinary + "/../share/doc/vantor/manual.md",
        besideBinary + "/../../docs/manual.md",
        besideBinary + "/../../../docs/manual.md",
        QStringLiteral(VANTOR_SOURCE_DIR "/docs/manual.md"),
    };
    // The first existing candidate wins, from the installed copy to the build trees to the source
    // dir; its canonical path has links and ".." resolved.
    for (const QString& candidate : candidates)
        if (QFileInfo::exists(candidate)) return QFileInfo(candidate).canonicalFilePath();
    return {};
}

void CVantorApp::openHelp() {
    const QString path = manualPath();
    if (path.isEmpty()) {
        inform(QStringLiteral("The user manual was not found."));
        return;
    }
    if (openUrl(QUrl::fromLocalFile(path).toString())) return;
    // Qt renders the manual itself: Markdown or HTML, its pictures beside it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        inform(QStringLiteral("The user manual could not be read."));
        return;
    }
    // With WA_DeleteOnClose, closing the window deletes it and the QPointer goes null, so the next
    // call builds a new window.
    if (!manualWindow) {
        manualWindow = new QDialog(nullptr, Qt::Window);
        manualWindow->setAttribute(Qt::WA_DeleteOnClose);
        manualWindow->setWindowTitle(QStringLiteral("Vantor Recovery manual"));
        auto* layout = new QVBoxLayout(manualWindow);
        auto* view = new QTextBrowser(manualWindow);
        view->setOpenExternalLinks(true);
        layout->addWidget(view);
        manualWindow->resize(820, 640);
    }
    auto* view = manualWindow->findChild<QTextBrowser*>();
    // Relative picture paths in the manual resolve against the manual's own folder.
    view->setSearchPaths({QFileInfo(path).absolutePath()});
    const QString text = QString::fromUtf8(file.readAll());
    if (path.endsWith(QLatin1String(".md"))) view->setMarkdown(text);
    else view->setHtml(text);
    manualWindow->show();
    manualWindow->raise();
}

int CVantorApp::runWizard() {
    state.searchText.clear();
    // The first page has no parent, so it is deleted here after the loop returns.
    auto* first = new Physical_DriveDialog();
    first->show();
    const int status = exec();
    delete first;
    return status;
}

}  // namespace vantor::gui
