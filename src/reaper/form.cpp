/*
 * Drives the watchdog from a single-shot timer: a tick's result either quits the program or gives
 * the delay to the next tick, and the timer is armed again only once the tick has finished.
 */
#include "reaper/form.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace reaper {

TForm1::TForm1(Watchdog& watchdog, Timing timing, QWidget* parent)
    : QWidget(parent), timing_(timing), watchdog_(watchdog) {
    setWindowTitle(QString::fromLatin1(kFormCaption));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(1000);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo1);
    resize(480, 320);

    smsrunner = new QTimer(this);
    smsrunner->setObjectName(QStringLiteral("smsrunner"));
    smsrunner->setSingleShot(true);
    smsrunner->setInterval(timing_.ms(30000));
    connect(smsrunner, &QTimer::timeout, this, [this] {
        try {
            smsrunnerTimer();
        } catch (const std::exception& e) {
            Memo1->appendPlainText(QString::fromLocal8Bit(e.what()));
            // A single-shot timer would stay idle after an exception, ending the ticks. Without an
            // argument, start() reuses the interval last set: after start(5000) it waits 5000 ms
            // again.
            smsrunner->start();
        }
    });
}

TForm1::~TForm1() = default;

void TForm1::smsrunnerTimer() {
    smsrunner->stop();
    const auto r = watchdog_.tick();
    if (r.quit) {
        QCoreApplication::quit();
        return;
    }
    smsrunner->start(r.nextIntervalMs);
}

} // namespace reaper
