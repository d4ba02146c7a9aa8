#pragma once
// The about box every program but zonedeck shows from its menu.
#include "lang/comp_rw.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QString>

class QPushButton;

namespace about {

enum class Program { Domora, Nodeplan, Sideset, Postlink, Webdrop, Textrelay, Reaper };

QString versionText(Program program);
// The icon every program gives its windows (QApplication::setWindowIcon).
QIcon applicationIcon();
// postlink and webdrop hold their texts as 16-bit Unicode; nodeplan and
// sideset name their language files after the program file's time.
lang::Build buildOf(Program program);

// The product's own values on the box.
inline constexpr const char* kMaker = "Domora Systems";
inline constexpr const char* kWebCaption = "www.domora.pl";
inline constexpr const char* kWebTarget = "https://www.domora.pl/";
inline constexpr const char* kMailCaption = "info@domora.pl";
inline constexpr const char* kMailTarget = "mailto:info@domora.pl";

// Opens a web page or a mail message with the desktop's program for it.
// Only http, https and mailto targets are opened; anything else (files,
// programs, unknown kinds) does nothing. Always -1.
int view_html(const QString& target);

// A picture that is no text of the form (the language file skips it).
class Picture : public QWidget {
    Q_OBJECT
public:
    explicit Picture(QWidget* parent = nullptr);
    void setPixmap(const QPixmap& pixmap);
    const QPixmap& pixmap() const { return pixmap_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
};

// A label that reports a click (caption = address, toolTip = target).
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    // Runs FormCreate: the version text, the caption with the application
    // title, and the translation with "dma" ("dmax" in the wide build).
    explicit TAboutBox(Program program, QWidget* parent = nullptr, const lang::Context& context = {});

    // Why the language file could not be written, empty when it could; the
    // program shows it.
    QString translationError() const { return translationError_; }

    Picture* ProgramIcon;
    QLabel* Version;
    QLabel* Copyright; // the maker's line
    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label2;
    Picture* Image1;
    Picture* Image2;
    QLabel* Label4;
    LinkLabel* www1;
    QLabel* Label5;
    LinkLabel* eee2;
    QPushButton* OKButton;

public slots:
    void OKButtonClick();
    void eee2Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate(const lang::Context& context);
    void FormShow();

    Program program_;
    QString translationError_;
    bool centred_ = false;
};

} // namespace about
