// ethsim: a simulated Ethernet controller on loopback, for tests and the demo.
#include "common/basedir.h"
#include "common/imagescrambler.h"
#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "platform/system.h"
#include "ethsim.h"
#include "irsynth.h"
#include "nodeplan/ir/remotes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

// Event 33 switches output arg1 (0 = output 1): arg2 1 on, 0 off, else toggle.
void switchOutput(ethsim::EthStatus& st, const ethsim::EventRecord& e) {
    if (e[2] != 33 || e[3] >= st.outputs.size()) return;
    st.outputs[e[3]] = e[4] == 1 ? true : e[4] == 0 ? false : !st.outputs[e[3]];
}

// A new value every fifth datagram.
void drift(ethsim::EthStatus& st) {
    static int datagrams = 0;
    const int step = datagrams++ / 5;
    st.adcs[0] = static_cast<std::uint16_t>(400 + (step * 7) % 120);
    st.adcs[1] = static_cast<std::uint16_t>(900 + step % 8);
}

// The controller's clock: seconds, minutes, hours, year, month, day.
ethsim::Bytes stampClock(ethsim::Bytes frame) {
    const QDateTime now = QDateTime::currentDateTime();
    const int fields[] = {now.time().second(),     now.time().minute(), now.time().hour(),
                          now.date().year() % 100, now.date().month(),  now.date().day()};
    for (int i = 0; i < 6; ++i) frame[56 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fields[i]);
    return frame;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"device", "Listen at the address of device H.L (127.168.H.L with DOMORA_LOOPBACK_DEVICES=1).", "H.L"});
    p.addOption({"listen", "Listen at this loopback address.", "address", "127.0.0.1"});
    p.addOption({"port", "TCP port (0: any free one).", "port", "9876"});
    p.addOption({"base", "Installation folder holding keymaterial.cfg and hsh.cfg.", "folder"});
    p.addOption({"password", "Also accept the XOR'ed password answer.", "text"});
    p.addOption({"events", "Append received events to this file.", "file"});
    p.addOption({"status-to", "Send status datagrams to this loopback address:port.", "address:port"});
    p.addOption({"interval", "Milliseconds between status datagrams.", "ms", "1000"});
    p.addOption({"bad-sum", "Send status datagrams with a wrong sum."});
    p.addOption({"hub-frames", "Act as the hub: stream these frames (one a line, hexadecimal) in query mode.", "file"});
    p.addOption({"key-suffix", "Take the key from hsh.cfg<suffix> (a history copy) instead of hsh.cfg.", "suffix"});
    p.addOption({"ir-type", "Infrared capture (mode 6): a remote of this built-in type 0..23.", "type", "2"});
    p.addOption({"ir-code", "Infrared capture: the code the remote sends, hexadecimal.", "hex", "3E3"});
    p.addOption({"ir-rc5", "Infrared capture: an RC-5 remote sending address.command instead.", "A.C"});
    p.addOption({"ir-toggle", "Infrared capture: the RC-5 toggle bit set."});
    p.addOption({"ir-jitter", "Infrared capture: each duration off by up to this many percent.", "percent", "0"});
    p.addOption({"ir-seed", "Infrared capture: seed of the jitter.", "n", "1"});
    p.addOption({"split-challenge", "Fault: send the challenge in two parts."});
    p.addOption({"silence", "Fault: accept connections and send nothing."});
    p.addOption({"no-prompt", "Fault: never send the prompt."});
    p.addOption({"close-after-answer", "Fault: close the connection once the answer is in."});
    p.addOption({"close-after-mode", "Fault: close the connection once the mode byte is in."});
    p.process(app);

    auto fail = [](const QString& why) {
        std::fprintf(stderr, "ethsim: %s\n", why.toLocal8Bit().constData());
        return 2;
    };
    std::string base = p.isSet("base") ? p.value("base").toStdString() + "/" : common::currentBaseDirectory();
    auto material = common::loadKeyMaterial(base);
    std::string error;
    auto scrambler = common::Scrambler::create(material, base, &error);
    if (!scrambler) return fail(QString::fromStdString(error));
    auto key = common::tcplink::loadLinkKey(material, *scrambler, {}, &error);
    if (!key) return fail(QString::fromStdString(error));

    if (p.isSet("key-suffix") && !scrambler->readHashTable(key->table, p.value("key-suffix").toStdString()))
        return fail("no hsh.cfg" + p.value("key-suffix"));
    auto images = common::ImageScramblers::create(material, &error);
    if (!images) return fail(QString::fromStdString(error));
    const auto guard = images->uploadGuard();

    ethsim::Config cfg;
    cfg.key = *key;
    if (p.isSet("password")) {
        auto filler = common::tcplink::loadPasswordFiller(material, &error);
        if (!filler) return fail(QString::fromStdString(error));
        cfg.paddedPassword = common::tcplink::padPassword(p.value("password").toStdString(), *filler);
    }

    cfg.splitChallenge = p.isSet("split-challenge");
    cfg.silence = p.isSet("silence");
    cfg.noPrompt = p.isSet("no-prompt");
    cfg.closeAfterMode = p.isSet("close-after-mode");
    cfg.closeAfterAnswer = p.isSet("close-after-answer");
    auto hubModes = std::make_shared<ethsim::HubModes>();
    if (p.isSet("hub-frames")) {
        QFile frames(p.value("hub-frames"));
        if (!frames.open(QIODevice::ReadOnly)) return fail("cannot read " + p.value("hub-frames"));
        for (const QByteArray& line : frames.readAll().split('\n')) {
            QByteArray bytes = QByteArray::fromHex(line.trimmed());
            if (!bytes.isEmpty()) hubModes->statusFrames.emplace_back(bytes.begin(), bytes.end());
        }
        hubModes->intervalMs = p.value("interval").toInt();
    }

    std::uint8_t h = 0, l = 0;
    QHostAddress address(p.value("listen"));
    if (p.isSet("device")) {
        auto parts = p.value("device").split('.');
        if (parts.size() != 2) return fail("--device wants H.L");
        h = static_cast<std::uint8_t>(parts[0].toInt());
        l = static_cast<std::uint8_t>(parts[1].toInt());
        address = QHostAddress(QString::fromStdString(platform::deviceAddress(h, l)));
    }

    ethsim::Controller controller(cfg);
    ethsim::installHubModes(controller, hubModes);
    // Infrared capture: a remote held near the controller.
    ethsim::IrNoise noise;
    noise.jitter = p.value("ir-jitter").toDouble() / 100.0;
    noise.seed = p.value("ir-seed").toUInt();
    std::vector<std::int64_t> durations;
    if (p.isSet("ir-rc5")) {
        auto parts = p.value("ir-rc5").split('.');
        if (parts.size() != 2) return fail("--ir-rc5 wants A.C");
        noise.stretch = 0;
        durations = ethsim::rc5Durations(parts[0].toInt(), parts[1].toInt(), p.isSet("ir-toggle"));
    } else {
        const int type = p.value("ir-type").toInt();
        if (type < 0 || type >= nodeplan::ir::kRemoteTypes) return fail("--ir-type wants 0..23");
        bool ok = false;
        const std::uint64_t code = p.value("ir-code").toULongLong(&ok, 16);
        if (!ok) return fail("--ir-code wants hexadecimal digits");
        durations = ethsim::pulseWidthDurations(nodeplan::ir::builtinRemotes()[type], code);
    }
    ethsim::installIrCapture(controller, ethsim::captureBlock(durations, noise));
    QString listenError;
    if (!controller.listen(address, static_cast<quint16>(p.value("port").toUInt()), &listenError))
        return fail(listenError);
    std::printf("listening %s:%u\n", controller.address().toString().toLocal8Bit().constData(), controller.port());
    std::fflush(stdout);

    QFile log(p.value("events"));
    if (p.isSet("events") && !log.open(QIODevice::Append)) return fail("cannot open " + p.value("events"));
    QObject::connect(&controller, &ethsim::Controller::eventReceived, [&](const ethsim::EventRecord& e) {
        std::string line = ethsim::eventText(e);
        std::printf("event %s\n", line.c_str());
        if (ethsim::isUploadModeEvent(e, guard)) std::printf("upload-mode\n");
        std::fflush(stdout);
        if (log.isOpen()) {
            log.write((line + "\r\n").c_str());
            log.flush();
        }
    });
    QObject::connect(&controller, &ethsim::Controller::answerRejected, [] {
        std::printf("rejected\n");
        std::fflush(stdout);
    });

    // What the status datagrams report: outputs that the received events
    // switch, and two analogue inputs that drift, so a panel has something
    // to follow.
    ethsim::EthStatus live;
    live.adrh = h;
    live.adrl = l;
    live.outputs[0] = true;
    live.adcs[0] = 400;
    live.adcs[1] = 903;
    QObject::connect(&controller, &ethsim::Controller::eventReceived,
                     [&](const ethsim::EventRecord& e) { switchOutput(live, e); });

    ethsim::StatusSender udp;
    QTimer status;
    if (p.isSet("status-to")) {
        QString to = p.value("status-to");
        QHostAddress target(to.section(':', 0, 0));
        quint16 udpPort = static_cast<quint16>(to.section(':', 1, 1).toUInt());
        if (!target.isLoopback()) return fail("--status-to must name a loopback address");
        bool good = !p.isSet("bad-sum");
        QObject::connect(&status, &QTimer::timeout, [&, target, udpPort, good] {
            drift(live);
            auto frame = ethsim::withSum(stampClock(ethsim::statusFrame(live)), good);
            QString e;
            if (!udp.sendTo(target, udpPort, frame, &e))
                std::fprintf(stderr, "ethsim: %s\n", e.toLocal8Bit().constData());
        });
        status.start(p.value("interval").toInt());
    }
    return app.exec();
}
