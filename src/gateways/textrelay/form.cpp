/*
 * Builds the gateway's window, which stays hidden until the tray icon or its menu asks for it, and
 * carries the program's log lines and status texts to the screen. setresulta starts a new status
 * and setresults fills in what belongs to it, so they are called in that order. Shutting down is
 * left to the owner through onShutdown.
 */
#include "gateways/textrelay/form.h"

#include "about/about.h"
#include "gateways/shared/logview.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>

namespace textrelay {

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName("Form1");
    setWindowTitle("Sms Gateway for Domora");
    const auto log = gwshared::addLogView(this);
    Memo1 = log.memo;
    StatusBar1 = log.bar;
    panel1 = new QLabel(StatusBar1);
    panel1->setFixedWidth(150);
    panel2 = new QLabel(StatusBar1);
    panel2->setMinimumWidth(50);
    StatusBar1->addWidget(panel1);
    StatusBar1->addWidget(panel2, 1);
    resize(480, 300);

    RxTrayIcon1 =
        new platform::Tray(style()->standardIcon(QStyle::SP_MessageBoxInformation), "Sms Gateway for Domora", this);
    RxTrayIcon1->setObjectName("RxTrayIcon1");
    QMenu* PopupMenu1 = RxTrayIcon1->menu();
    PopupMenu1->setObjectName("PopupMenu1");
    QAction* view = PopupMenu1->addAction("View Results");
    view->setObjectName("ViewResults1");
    QAction* aboutItem = PopupMenu1->addAction("About");
    aboutItem->setObjectName("About1");
    QAction* shut = PopupMenu1->addAction("Shut down");
    shut->setObjectName("Shutdown1");
    connect(view, &QAction::triggered, this, &TForm1::ViewResults1Click);
    connect(aboutItem, &QAction::triggered, this, &TForm1::About1Click);
    connect(shut, &QAction::triggered, this, &TForm1::Shutdown1Click);
    connect(RxTrayIcon1, &platform::Tray::activated, this, &TForm1::ViewResults1Click);

    AboutBox = new about::TAboutBox(about::Program::Textrelay, this);
}

// Runs before the QWidget destructor deletes the child objects, so the tray icon still exists when
// it is hidden here.
TForm1::~TForm1() { RxTrayIcon1->hide(); }

void TForm1::showLine(const QString& line, const QString& balloon) {
    Memo1->appendPlainText(line);
    RxTrayIcon1->showMessage("Sms Gateway for Domora", balloon);
}

void TForm1::setresulta(const QString& text) {
    panel1->setText(text);
    // The second panel belongs to the previous status text and would otherwise stand beside the
    // new one.
    panel2->clear();
}

void TForm1::setresults(const QString& text) { panel2->setText(text); }

void TForm1::ViewResults1Click() {
    show();
    raise();
    activateWindow();
}

void TForm1::About1Click() { AboutBox->show(); }

void TForm1::Shutdown1Click() {
    RxTrayIcon1->hide();
    // The hook may be unset, and calling an empty std::function throws.
    if (onShutdown) onShutdown();
}

} // namespace textrelay
