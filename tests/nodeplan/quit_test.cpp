// SIGTERM arrives while "Save and Upload Settings" works, before its
// upload-mode event: the save ends there with one line, the controller hears
// nothing, and no upload is left for a start to guess about. An address
// change begun is taken back. Its own executable: the signal stays noted for
// the rest of the process.
#include "nodeplan/app/app.h"

#include "common/textfile.h"
#include "ethsim.h"
#include "fixture.h"

#include <QLineEdit>
#include <QPushButton>

#include <csignal>

namespace {

namespace fs = std::filesystem;
using nodeplantest::writeText;

class QuitBeforeTheEvent : public nodeplantest::Installation {};

TEST_F(QuitBeforeTheEvent, EndsTheSaveBeforeItsUploadModeEvent) {
    support::EnvGuard loopback{"DOMORA_LOOPBACK_DEVICES", "1"};
    const std::string key = "0102030405060708A9";
    installTemplates(key);
    writeText(base_ / "devs/003010.cfg", "003010\r\nKitchen\r\nEZN\r\n");
    writeText(base_ / "003010/OutputNames.txt", "Kitchen light\r\n");
    ethsim::Config cfg;
    cfg.key = linkKey(key);
    std::vector<std::unique_ptr<ethsim::Controller>> sims;
    for (const char* host : {"127.168.3.10", "127.168.3.11"}) {
        sims.push_back(std::make_unique<ethsim::Controller>(cfg));
        QString error;
        ASSERT_TRUE(sims.back()->listen(QHostAddress(QString::fromLatin1(host)), 9876, &error))
            << error.toStdString();
    }
    QStringList messages;
    nodeplan::App app(base_, {"/a:003010"}, nodeplan::BuildTraits::current(),
                      [&](const QString& m) { messages << m; });
    app.quitOnTerminationSignal();
    app.form().activate();
    messages.clear();
    // The handler runs in the event loop; the save runs before it can.
    ASSERT_EQ(::raise(SIGTERM), 0);
    app.form().ip1->setText("192.168.3.11");
    app.form().SaveSettings->click();
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_EQ(messages[0], "nodeplan is ending: the upload was not begun, and nothing went to the controller");
    EXPECT_FALSE(app.uploader().sessionRunning());
    EXPECT_FALSE(app.uploader().transferRunning());
    // No session was begun: the link has no connection under way.
    EXPECT_EQ(app.link().socket().state(), QAbstractSocket::UnconnectedState);
    for (const auto& sim : sims) {
        EXPECT_EQ(sim->accepted(), 0);
        EXPECT_TRUE(sim->events().empty());
    }
    EXPECT_EQ(app.state().options.code, "003010");
    EXPECT_FALSE(fs::exists(base_ / "003011"));
    EXPECT_FALSE(fs::exists(base_ / ".address-003011"));
    EXPECT_FALSE(fs::exists(base_ / "003010/003010.upload.run"));
    EXPECT_EQ(common::readLine(base_ / "003010/OutputNames.txt", 0), "Kitchen light");
}

} // namespace
