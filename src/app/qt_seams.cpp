/*
 * Implements the wizard's seams. showProgressOn maps a relay's 64-bit range onto a progress bar
 * through one scale shared by two signal handlers. BoxMessages shows its boxes on the UI thread
 * and makes a caller on another thread wait for the result. RecordedMessages keeps texts and
 * scripted answers behind one mutex.
 */
#include "qt_seams.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>

#include <climits>
#include <memory>
#include <QThread>

#include "CVantorApp.h"

namespace vantor::gui {

void showProgressOn(ProgressRelay& relay, QProgressBar* bar) {
    struct Scale {
        qint64 minimum = 0;
        int shift = 0;  // positions are divided by 2^shift
    };
    // Shared so that the position handler uses the minimum and shift that the latest range set.
    auto scale = std::make_shared<Scale>();
    QObject::connect(&relay, &ProgressRelay::rangeChanged, bar, [bar, scale](qint64 lo, qint64 hi) {
        scale->minimum = lo;
        scale->shift = 0;
        while (((hi - lo) >> scale->shift) > INT_MAX) ++scale->shift;
        bar->setRange(0, static_cast<int>(std::max<qint64>(hi - lo, 0) >> scale->shift));
    });
    QObject::connect(&relay, &ProgressRelay::positionChanged, bar, [bar, scale](qint64 at) {
        // The clamp keeps a position outside the range at the bar's ends.
        bar->setValue(static_cast<int>(std::clamp<qint64>((at - scale->minimum) >> scale->shift, 0, bar->maximum())));
    });
}

namespace {
bool onUiThread() { return QThread::currentThread() == qApp->thread(); }
}  // namespace

void BoxMessages::inform(std::string_view text) {
    if (onUiThread()) return showInform(qs(text));
    // The blocking connection would deadlock if called on the UI thread, which is why the check
    // above comes first.
    QMetaObject::invokeMethod(this, "showInform", Qt::BlockingQueuedConnection, Q_ARG(QString, qs(text)));
}

bool BoxMessages::ask(std::string_view text) {
    if (onUiThread()) return showAsk(qs(text));
    bool answer = false;
    QMetaObject::invokeMethod(this, "showAsk", Qt::BlockingQueuedConnection, Q_RETURN_ARG(bool, answer),
                              Q_ARG(QString, qs(text)));
    return answer;
}

void BoxMessages::showInform(const QString& text) {
    QMessageBox::information(QApplication::activeWindow(), CVantorApp::title(), text);
}

bool BoxMessages::showAsk(const QString& text) {
    return QMessageBox::question(QApplication::activeWindow(), CVantorApp::title(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void RecordedMessages::inform(std::string_view text) {
    // The hook is copied under the lock and run after it, so it may call texts() or last() without
    // deadlock.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(mutex);
        seen.emplace_back(text);
        hook = onText;
    }
    if (hook) hook(std::string(text));
}

bool RecordedMessages::ask(std::string_view text) {
    // A question is recorded like a text before it takes the next scripted answer.
    inform(text);
    std::lock_guard lock(mutex);
    if (answers.empty()) return defaultAnswer;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

std::vector<std::string> RecordedMessages::texts() const {
    std::lock_guard lock(mutex);
    return seen;
}

std::string RecordedMessages::last() const {
    std::lock_guard lock(mutex);
    return seen.empty() ? std::string() : seen.back();
}

// Only the texts go; answers and the hook stay.
void RecordedMessages::clear() {
    std::lock_guard lock(mutex);
    seen.clear();
}

}  // namespace vantor::gui
