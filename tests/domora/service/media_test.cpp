// The media-player remote: the key map, the codes to player commands, and
// against a real MPRIS player (mpv with its MPRIS plugin on a private
// session bus) the "ired-" answers of a simulated room controller.
#include "support/stop.h"
#include "domora/app/app.h"

#include "common/textfile.h"
#include "domora/bus/comm.h"
#include "domora/forms/results_form.h"
#include "domora/service/mediaremote.h"
#include "domora/service/mpris.h"
#include "fixtures/app.h"
#include "sim.h"
#include "support/pty.h"
#include "support/qt_app.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTest>

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;
using namespace domora;
using namespace domora::media;

namespace {

// Lines 1..22 of the key map; the installation's default codes for play,
// next track and the volume.
std::vector<std::string> keyMap() {
    // The W_ constants count lines from 1, hence the -1 on each index. Lines left at "None{$0#0}"
    // carry code 0, which means no key.
    std::vector<std::string> lines(22, "None{$0#0}");
    lines[W_PLAY - 1] = "Play/Pause{$2#399}";
    lines[W_NEXT_TRACK - 1] = "Next Track{$2#3D6}";
    lines[W_DISPLAY - 1] = "Display{$2#A1}";
    lines[W_VOL_PLUS - 1] = "Volume +{$2#92}";
    lines[W_VOL_MINUS - 1] = "Volume -{$2#93}";
    lines[W_SHUFFLE - 1] = "Shuffle{$2#92}"; // the same code as "Volume +": the lower index wins
    return lines;
}

TEST(MediaRemote, KeyMapLines) {
    struct Case {
        const char* line;
        int code;
    };
    // The code is the upper-case hex number between '#' and '}'. A lower-case or otherwise invalid
    // digit makes the whole code 0, not just the part after it. Of eight digits the leading one is
    // lost: 1FFFFFFF gives FFFFFFF.
    for (const Case& c :
         {Case{"Volume +{$2#92}", 0x92}, Case{"Play/Pause{$2#399}", 0x399}, Case{"x{$2#3d6}", 0}, Case{"x{$2#}", 0},
          Case{"no hash", 0}, Case{"x{$2#FFFFFFF}", 0xFFFFFFF}, Case{"x{$2#1FFFFFFF}", 0xFFFFFFF}, Case{"x{$2#3G}", 0}})
        EXPECT_EQ(keyCode(c.line), c.code) << c.line;
    // The weight of a digit by its place from the right. Place 6 is the highest that counts; place
    // 7 weighs 0, which is why the eighth digit above adds nothing.
    EXPECT_EQ(pow16(6), 0x1000000);
    EXPECT_EQ(pow16(7), 0);
}

TEST(MediaRemote, CodesToCommands) {
    support::TempDir dir{"media"};
    fs::create_directories(dir.path() / "ir");
    Remote none;
    none.load(dir.path());
    EXPECT_EQ(none.run(0x399), Command::None); // no key map: every code 0
    common::writeLines(dir.path() / "ir/winamp.usr", keyMap(), common::Durability::Durable);
    Remote r;
    r.load(dir.path());
    EXPECT_EQ(r.code(W_VOL_MINUS), 0x93);
    EXPECT_EQ(r.run(0x399), Command::Play);
    EXPECT_EQ(r.run(0x3D6), Command::NextTrack);
    EXPECT_EQ(r.run(0x92), Command::VolumeUp);
    EXPECT_EQ(r.run(0x93), Command::VolumeDown);
    // Most lines of the map have code 0, so a received 0 must not be taken as a match for one of
    // them.
    EXPECT_EQ(r.run(0), Command::None);
    EXPECT_EQ(r.run(0x1234), Command::None);
    // Three display presses after start: remaining time, nothing, elapsed time.
    EXPECT_EQ(r.run(0xA1), Command::DisplayRemaining);
    // The object remembers how often display was pressed, so these calls depend on their order and
    // on r being freshly loaded.
    EXPECT_EQ(r.run(0xA1), Command::None);
    EXPECT_EQ(r.run(0xA1), Command::DisplayElapsed);
}

// A private session bus for this process, and mpv on it.
class RealPlayer : public ::testing::Test {
protected:
    // The order matters: the bus must run and its address be in the environment before anything
    // opens a session bus connection, and the key map and port settings must be on disk before a
    // test creates the App. Without mpv or its plugin the test is skipped before any process is
    // started.
    void SetUp() override {
        support::qtApp();
        ASSERT_TRUE(dir_.valid());
        if (!fs::exists("/usr/bin/mpv") || !fs::exists(kPlugin)) GTEST_SKIP() << "mpv or mpv-mpris missing";
        support::diesWithTest(bus_);
        // With --nofork the daemon stays the direct child of this QProcess, so TearDown can kill
        // it. Its address is read from standard output.
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(5000));
        // Waits up to 100 times 100 ms for the address line, since a started process need not have
        // printed it yet.
        for (int i = 0; i < 100 && !bus_.canReadLine(); ++i) bus_.waitForReadyRead(100);
        const QByteArray address = bus_.readLine().trimmed();
        ASSERT_FALSE(address.isEmpty());
        // The first session bus connection of this process is made after this.
        setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
        base_ = fixture::copyInstallation(dir_.path() / "base");
        setenv("DOMORA_RUNTIME_DIR", (dir_.path() / "runtime").c_str(), 1);
        fixture::copyKeyMaterial(base_);
        fs::create_directories(base_ + "ir");
        common::writeLines(base_ + "ir/winamp.usr", keyMap(), common::Durability::Durable);
        writeTone(dir_.path() / "a.wav", 440);
        writeTone(dir_.path() / "b.wav", 660);
        openBus();
    }
    // GoogleTest calls this after a skipped or failed SetUp too, so the processes may not be
    // running and sim_ may be null.
    void TearDown() override {
        if (mpv_.state() != QProcess::NotRunning) {
            mpv_.kill();
            mpv_.waitForFinished(5000);
        }
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();
            bus_.waitForFinished(5000);
        }
        // The simulator works on the pty's master side and is therefore stopped before the pty is
        // closed.
        if (sim_) sim_->stop();
        pty_.close();
        unsetenv("DOMORA_RUNTIME_DIR");
    }

    // Writes four seconds of 16-bit mono PCM: 32000 samples make 64000 data bytes, and the RIFF
    // size is 36 more, 64036. The integers go out in the host's byte order, which must be
    // little-endian to match the WAV format.
    static void writeTone(const fs::path& file, double hz) {
        const int rate = 8000, samples = rate * 4;
        std::ofstream out(file, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out << "RIFF";
        u32(36 + samples * 2);
        out << "WAVEfmt ";
        u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
        out << "data";
        u32(samples * 2);
        for (int i = 0; i < samples; ++i)
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / rate))));
    }
    // The name of the pty is known only once it is open, and it has to be in the port settings
    // before the App reads them. The simulated controller is the zonar at 55-3, the address that
    // press() uses.
    void openBus() {
        ASSERT_EQ(pty_.open(), 0);
        fixture::writeComCfg(base_, pty_.name());
        sim_ = std::make_unique<bussim::Simulator>(*bussim::parseConfig("zonar 55 3\n", nullptr));
        sim_->start(pty_.master());
    }
    void startPlayer() {
        support::diesWithTest(mpv_);
        // The null outputs let mpv run without a sound device or display. Idle mode and the
        // looping playlist keep it alive beyond the short clips.
        mpv_.start(QStringLiteral("/usr/bin/mpv"),
                   {QStringLiteral("--script=") + QString::fromLatin1(kPlugin), QStringLiteral("--ao=null"),
                    QStringLiteral("--vo=null"), QStringLiteral("--idle=yes"), QStringLiteral("--loop-playlist"),
                    QString::fromStdString((dir_.path() / "a.wav").string()),
                    QString::fromStdString((dir_.path() / "b.wav").string())});
        ASSERT_TRUE(mpv_.waitForStarted(5000));
        // A started process is not yet a player on the bus; waiting for "Playing" makes sure that
        // it answers there and has opened a clip.
        ASSERT_TRUE(settle([&] { return property("PlaybackStatus").toString() == "Playing"; }));
    }
    // While the player is absent or doesn't answer within a second, the result is an invalid
    // QVariant, which reads as an empty string or 0. Callers can therefore poll it before the
    // player is up.
    static QVariant property(const char* name) {
        QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.mpv", "/org/mpris/MediaPlayer2",
                                                        "org.freedesktop.DBus.Properties", "Get");
        m.setArguments({QStringLiteral("org.mpris.MediaPlayer2.Player"), QString::fromLatin1(name)});
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
        if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
        return r.arguments().first().value<QDBusVariant>().variant();
    }
    static bool settle(const std::function<bool()>& done) { return fixture::settle(done); }
    // The bus answer carries the code in decimal while the key map holds it in hex: 0x399 is sent
    // as "ired-921".
    void press(int code) { sim_->inject(sim_->textFrame(55, 3, "ired-" + std::to_string(code))); }

    static constexpr const char* kPlugin = "/usr/lib/mpv-mpris/mpris.so";
    support::TempDir dir_{"domora-media"};
    std::string base_;
    QProcess bus_, mpv_;
    support::Pty pty_;
    std::unique_ptr<bussim::Simulator> sim_;
};

TEST_F(RealPlayer, RemoteCodesFromTheBusDriveThePlayer) {
    App app({}, base_);
    app.createForms();
    ASSERT_TRUE(settle([&] { return app.comm->portOpen(); }));

    // No player yet: one results line for the one code.
    const QString missing = QStringLiteral("Media player: no MPRIS player on the session D-Bus (play not sent)");
    press(0x399);
    ASSERT_TRUE(settle([&] { return app.results->lines().contains(missing); }))
        << app.results->lines().join('\n').toStdString();
    // The pause after draining lets the event loop deliver a possible second line, so that the
    // count of 1 means something.
    app.winamps->drain();
    QTest::qWait(50);
    EXPECT_EQ(app.results->lines().count(missing), 1);

    startPlayer();
    // The remote's Play key plays: a paused player resumes, a playing one
    // goes on playing (it is no pause key).
    QDBusMessage pause = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.mpv", "/org/mpris/MediaPlayer2",
                                                        "org.mpris.MediaPlayer2.Player", "Pause");
    // The pause goes straight to the player and not through the remote. "Paused" is awaited before
    // the key is pressed, otherwise the old "Playing" state would satisfy the next check at once.
    QDBusConnection::sessionBus().call(pause, QDBus::Block, 1000);
    ASSERT_TRUE(settle([&] { return property("PlaybackStatus").toString() == "Paused"; }));
    press(0x399);
    EXPECT_TRUE(settle([&] { return property("PlaybackStatus").toString() == "Playing"; }));
    press(0x399);

    auto track = [&] {
        QDBusMessage m = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.mpv", "/org/mpris/MediaPlayer2",
                                                        "org.freedesktop.DBus.Properties", "Get");
        m.setArguments({QStringLiteral("org.mpris.MediaPlayer2.Player"), QStringLiteral("Metadata")});
        const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 1000);
        if (r.arguments().isEmpty()) return QString();
        // The metadata map arrives still marshalled inside a QDBusArgument and has to be streamed
        // into a QVariantMap. Address and title are joined, so a file name in either one is found.
        const QDBusArgument arg = r.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
        QVariantMap map;
        arg >> map;
        return map.value(QStringLiteral("xesam:url")).toString() + map.value(QStringLiteral("xesam:title")).toString();
    };
    ASSERT_TRUE(settle([&] { return track().contains("a.wav"); })) << track().toStdString();
    press(0x3D6);
    EXPECT_TRUE(settle([&] { return track().contains("b.wav"); })) << track().toStdString();
    // The second Play went before the next track: the player still plays.
    EXPECT_EQ(property("PlaybackStatus").toString(), "Playing");

    // One key step is 0.05 and the tolerance a tenth of it. Going down first leaves room for the
    // way back: from 1.0 to 0.95 and up to 1.0 again.
    const double volume = property("Volume").toDouble();
    press(0x93);
    EXPECT_TRUE(settle([&] { return std::abs(property("Volume").toDouble() - (volume - 0.05)) < 0.005; }))
        << property("Volume").toDouble();
    press(0x92);
    EXPECT_TRUE(settle([&] { return std::abs(property("Volume").toDouble() - volume) < 0.005; }));
    app.winamps->drain();
    app.finish();
}

} // namespace
