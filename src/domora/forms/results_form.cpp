/*
 * Shows the program's messages as coloured lines in a read-only text window. The constructor
 * builds the editor and its menu, adds the help text when asked, and last installs a line sink
 * that posts each line to the window's own thread. There addMessage splits and decodes the text
 * and addLine appends each part as one block. hasLine_ tells an empty document from one holding a
 * single empty line, and adding, clearing and listing lines all depend on it.
 */
#include "domora/forms/results_form.h"

#include "common/codepage.h"
#include "domora/core/results.h"
#include "lang/comp_rw.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace domora {
namespace {

// Black leaves the switch and shares the final return with values outside the enum, so the result
// is a valid colour for whatever is passed.
QColor colorOf(LineColor c) {
    switch (c) {
    case LineColor::Black: break;
    case LineColor::Red: return QColor(255, 0, 0);
    case LineColor::Green: return QColor(0, 128, 0);
    case LineColor::Blue: return QColor(0, 0, 255);
    case LineColor::Maroon: return QColor(128, 0, 0);
    case LineColor::Navy: return QColor(0, 0, 128);
    case LineColor::Purple: return QColor(128, 0, 128);
    case LineColor::Gray: return QColor(128, 128, 128);
    case LineColor::Olive: return QColor(128, 128, 0);
    case LineColor::Teal: return QColor(0, 128, 128);
    case LineColor::Yellow: return QColor(255, 255, 0);
    case LineColor::Aqua: return QColor(0, 255, 255);
    case LineColor::White: return QColor(255, 255, 255);
    }
    return QColor(0, 0, 0);
}

} // namespace

Tresults::Tresults(Globals& g, QWidget* parent) : QWidget(parent), g_(g) {
    setObjectName(QStringLiteral("results"));
    setWindowTitle(QStringLiteral("Results"));
    // No task-bar entry: the program lives behind its tray icon.
    setWindowFlag(Qt::Tool, true);
    resize(640, 420);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    editor = new QPlainTextEdit(this);
    editor->setObjectName(QStringLiteral("editor"));
    editor->setReadOnly(true);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this count Qt drops the oldest blocks from the top, so lines() returns the most
    // recent ones only.
    editor->setMaximumBlockCount(kResultsMaxLines);
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    ClearResults1 = new QAction(QStringLiteral("Clear Results"), PopupMenu1);
    ClearResults1->setObjectName(QStringLiteral("ClearResults1"));
    AddSpace1 = new QAction(QStringLiteral("Add Space"), PopupMenu1);
    AddSpace1->setObjectName(QStringLiteral("AddSpace1"));
    AddSpace1->setStatusTip(QStringLiteral("Insert Empty Lines"));
    AddSpace1->setToolTip(QStringLiteral("Insert Empty Lines"));
    PopupMenu1->addAction(ClearResults1);
    PopupMenu1->addAction(AddSpace1);
    connect(ClearResults1, &QAction::triggered, this, &Tresults::ClearResults1Click);
    connect(AddSpace1, &QAction::triggered, this, &Tresults::AddSpace1Click);
    // Only the right button opens the menu.
    connect(editor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(editor->viewport()->mapToGlobal(pos)); });

    // Read before the help text is added, so that text is mirrored too. Only the exact value 1
    // turns mirroring on.
    const char* mirror = std::getenv("DOMORA_RESULTS_STDOUT");
    mirror_ = mirror && std::strcmp(mirror, "1") == 0;

    // FormCreate: the help text first when asked for.
    if (hasHelpSwitch(g_.args)) addMessage(Line{helpText(), LineColor::Black});

    // Lines are handed over queued: the caller never waits for this thread,
    // and one queue keeps them in order.
    previousSink_ = setLineSink([this](const Line& line) {
        // The line is captured by copy because the sink's reference may be gone when the queued
        // call runs. With this as context object, Qt drops calls still pending when the window is
        // destroyed.
        QMetaObject::invokeMethod(
            this, [this, line] { addMessage(line); }, Qt::QueuedConnection);
    });
}

// Puts back the sink found at construction, so windows whose lives overlap must be destroyed in
// reverse order of creation.
Tresults::~Tresults() {
    // After this no new line is queued to a window that is going.
    setLineSink(std::move(previousSink_));
}

void Tresults::addLine(const QString& text, const QColor& color) {
    // A cursor of its own leaves the user's selection in the editor alone.
    QTextCursor cursor(editor->document());
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    format.setForeground(color);
    // A fresh document already has one empty block. The first line fills it, and each later line
    // opens a new block first: "a" then "b" gives two blocks, not three.
    if (hasLine_) cursor.insertBlock();
    cursor.insertText(text, format);
    hasLine_ = true;
    if (mirror_) {
        const QByteArray utf8 = text.toUtf8();
        std::fwrite(utf8.constData(), 1, std::size_t(utf8.size()), stdout);
        std::fputc('\n', stdout);
        // Flushed per line, since stdout is block buffered when it goes to a pipe or file.
        std::fflush(stdout);
    }
}

void Tresults::addMessage(const Line& line) {
    const QColor color = colorOf(line.color);
    for (const auto& text : messageLines(line.text)) addLine(common::fromCp1250(text), color);
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum());
}

QStringList Tresults::lines() const {
    QStringList out;
    // An empty document still reports one block, which would otherwise be listed as an empty line.
    if (!hasLine_) return out;
    for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
}

void Tresults::ClearResults1Click() {
    editor->clear();
    // clear() leaves one empty block, so the next line must fill it again instead of starting
    // below it.
    hasLine_ = false;
}

void Tresults::AddSpace1Click() {
    for (int i = 0; i < 5; ++i) addLine(QString(), QColor(0, 0, 0));
}

void Tresults::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const lang::SaveResult saved = lang::translateOnce(this, "res", g_.path, lang::Build::Plain);
    // The message is encoded to code page 1250 because addMessage decodes from it.
    if (!saved.ok) addMessage(Line{common::toCp1250(saved.message), LineColor::Red});
}

void Tresults::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

} // namespace domora
