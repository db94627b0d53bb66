/*
 * Builds the frame that every wizard page shares, plus the small helpers that pages use to fill
 * it. The constructor stacks three parts: a gradient banner, the body layout that subclasses fill
 * through body(), and a bottom row holding the Help menu, Back and Next. Back and Next only call
 * the virtual goBack and goNext, so each page supplies its own behaviour. To move between pages,
 * one page is shown at the current one's position and the other is hidden: handOver goes forward
 * and keeps this page alive but hidden, while goBack shows the opener again and schedules this
 * page for deletion. Key presses and the close box are intercepted so that Enter and Escape never
 * end a page, and closing asks before ending the process.
 */
#include "WizardPage.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "CVantorApp.h"

namespace vantor::gui {

namespace {

// Two lines of rich text: the application title large, and the heading below it small. Both are
// HTML-escaped, so a `<` or `&` in either shows literally instead of being read as markup.
QLabel* banner(const QString& heading, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setText(QStringLiteral("<span style='font-size:16pt; font-weight:600'>%1</span>"
                                  "<br><span style='font-size:10pt'>%2</span>")
                       .arg(CVantorApp::title().toHtmlEscaped(), heading.toHtmlEscaped()));
    label->setAutoFillBackground(true);
    label->setStyleSheet(QStringLiteral("QLabel { background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                        " stop:0 #1d3a5f, stop:1 #3f7cac); color: white; padding: 10px; }"));
    label->setMinimumHeight(60);
    return label;
}

// The About box: the title in a larger font, an OK button, and it can be
// dragged by any point of its surface.
class CZephlinAboutDlg final : public QDialog {
public:
    explicit CZephlinAboutDlg(QWidget* parent) : QDialog(parent) {
        setWindowTitle(CVantorApp::title());
        auto* layout = new QVBoxLayout(this);
        auto* name = new QLabel(CVantorApp::title(), this);
        QFont font(QStringLiteral("Arial"));
        font.setPointSize(18);
        font.setBold(true);
        name->setFont(font);
        layout->addWidget(name);
        layout->addWidget(new QLabel(QStringLiteral("Version %1\nReads disks and disk images read-only, finds their "
                                                    "volumes and recovers files,\ndeleted ones included.")
                                         .arg(QStringLiteral(VANTOR_VERSION_TEXT)),
                                     this));
        auto* box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
        layout->addWidget(box);
    }

protected:
    // On a press, stores the offset from the frame's top-left corner to the cursor. The move
    // handler subtracts that offset again, so the box follows the cursor by whichever point was
    // grabbed, and only while the left button is held.
    void mousePressEvent(QMouseEvent* e) override { grab = e->globalPosition().toPoint() - frameGeometry().topLeft(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - grab);
    }

private:
    QPoint grab;
};

}  // namespace

// Only the first character is raised to upper case, and a full stop is always appended: "read its
// backup in sector 9" becomes "Read its backup in sector 9.", and an empty phrase gives ".".
QString asSentence(const std::string& phrase) {
    QString text = QString::fromStdString(phrase);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

// Clearing autoDefault and default stops the dialog from making this the button that Enter
// presses. An empty tip falls back to the caption.
QPushButton* plainButton(const QString& caption, QWidget* parent, const QString& tip) {
    auto* button = new QPushButton(caption, parent);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setToolTip(tip.isEmpty() ? caption : tip);
    return button;
}

// The bar takes stretch factor 1, so it fills the row while the buttons keep their natural width.
// The buttons come back unconnected; the caller wires them to its own worker.
WorkControls addWorkControls(QWidget* parent, QBoxLayout* into) {
    WorkControls w;
    auto* bar = new QHBoxLayout();
    w.progress = new QProgressBar(parent);
    w.progress->setTextVisible(false);
    w.pause = plainButton(QStringLiteral("Pause"), parent);
    w.pause->setIcon(parent->style()->standardIcon(QStyle::SP_MediaPause));
    w.resume = plainButton(QStringLiteral("Resume"), parent);
    w.resume->setIcon(parent->style()->standardIcon(QStyle::SP_MediaPlay));
    w.stop = plainButton(QStringLiteral("Stop"), parent);
    w.stop->setIcon(parent->style()->standardIcon(QStyle::SP_MediaStop));
    bar->addWidget(w.progress, 1);
    bar->addWidget(w.pause);
    bar->addWidget(w.resume);
    bar->addWidget(w.stop);
    into->addLayout(bar);
    return w;
}

// Passing the opener as the QDialog parent makes the opener own this page, so destroying a page
// also destroys every page it opened. The source id is read once here and is 0 for the first page.
WizardPage::WizardPage(WizardPage* opener, int pageId, const QString& heading)
    : QDialog(opener), openerPage(opener), id(pageId), sourceId(opener ? opener->pageId() : 0) {
    setWindowTitle(CVantorApp::title());
    // Closing never destroys a page (closeEvent ignores it anyway); pages are destroyed only
    // through goBack's deleteLater or with their owner.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    resize(860, 560);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 8);
    outer->addWidget(banner(heading, this));
    content = new QVBoxLayout();
    content->setContentsMargins(12, 6, 12, 6);
    outer->addLayout(content, 1);

    buttons = new QHBoxLayout();
    buttons->setContentsMargins(12, 0, 12, 0);
    help = new QToolButton(this);
    help->setText(QStringLiteral("Help"));
    help->setToolTip(QStringLiteral("Help"));
    help->setIcon(style()->standardIcon(QStyle::SP_DialogHelpButton));
    help->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    help->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(help);
    menu->addAction(QStringLiteral("Help"), this, [] { app().openHelp(); });
    menu->addAction(QStringLiteral("About"), this, [this] { showAbout(this); });
    help->setMenu(menu);
    buttons->addWidget(help);
    buttons->addStretch(1);
    back = plainButton(QStringLiteral("Back"), this);
    back->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    next = plainButton(QStringLiteral("Next"), this);
    next->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    buttons->addWidget(back);
    buttons->addWidget(next);
    outer->addLayout(buttons);
    // The first page has no opener, so Back stays hidden there.
    back->setVisible(opener != nullptr);

    connect(back, &QPushButton::clicked, this, [this] { goBack(); });
    connect(next, &QPushButton::clicked, this, [this] { goNext(); });
}

void WizardPage::showAbout(QWidget* parent) {
    CZephlinAboutDlg box(parent);
    box.exec();
}

// The new page takes this page's position and size, so the window appears to stay in place.
// Recording it in `following` lets nextPage walk the chain. This page is only hidden, so Back on
// the new page can show it again.
void WizardPage::handOver(WizardPage* page) {
    following = page;
    page->move(pos());
    page->resize(size());
    page->show();
    hide();
}

// Without an opener nothing happens. deleteLater is used rather than delete because this runs
// inside the handler for this page's own Back click. The opener is moved here but not resized.
void WizardPage::goBack() {
    if (!openerPage) return;
    openerPage->move(pos());
    openerPage->show();
    hide();
    deleteLater();
}

// QDialog's default handling would reject the dialog on Escape and press the default button on
// Enter; accepting these keys here skips both.
void WizardPage::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();  // swallowed: neither presses a button nor leaves the page
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

// The event is ignored first, so the window stays open whatever the answer; the process ends only
// when the user says yes.
void WizardPage::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (app().ask(QStringLiteral("Do you want to Close Application ?"))) app().endProcess();
}

}  // namespace vantor::gui
