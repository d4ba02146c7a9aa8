#pragma once
// The results window: domora's console and main form. Lines from any thread
// arrive through domora::admem and are added here on the GUI thread, in the
// order they were given.
#include "domora/core/globals.h"
#include "domora/core/messages.h"

#include <QWidget>

class QAction;
class QMenu;
class QPlainTextEdit;

namespace domora {

class Tresults : public QWidget {
    Q_OBJECT
public:
    explicit Tresults(Globals& g, QWidget* parent = nullptr);
    ~Tresults() override;

    QPlainTextEdit* editor;
    QMenu* PopupMenu1;
    QAction* ClearResults1;
    QAction* AddSpace1;

    // Adds a message (split at line ends) in the given colour.
    void addMessage(const Line& line);
    // The window's lines, oldest first.
    QStringList lines() const;

public slots:
    void ClearResults1Click();
    void AddSpace1Click();

signals:
    // The close box was used: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void addLine(const QString& text, const QColor& color);

    Globals& g_;
    LineSink previousSink_;
    bool hasLine_ = false; // the document's first block is in use
    bool mirror_ = false;  // DOMORA_RESULTS_STDOUT=1: lines also to stdout
};

} // namespace domora
