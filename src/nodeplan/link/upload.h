#pragma once
// Save and upload: the upload-scrambled image as an Intel HEX file in the
// device folder, the batch file kept as a record, the upload-mode event over
// the TCP link with retries through the key history (`Upgrade` timer), and
// the TFTP transfer of the HEX file to the device.
//
// The transfer never goes through a shell: the TFTP client (tftp-hpa's
// `tftp` with its commands on its input, or the command of bin/tftp.cfg
// split into words) is started with an argument vector in the device
// folder; its output goes to "upload.txt" and to the user.
#include "nodeplan/image/image.h"
#include "nodeplan/link/client.h"
#include "nodeplan/start/state.h"

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nodeplan::link {

inline constexpr int kUploadWaitTicks = 10;
inline constexpr int kTftpLimitMs = 120000;
// How long a program that ends waits for a transfer under way.
inline constexpr int kQuitWaitMs = 5000;

struct DeviceAddress {
    std::string code; // <HHH><LLL>
    int adrh = 0;
    int adrl = 0;
};
DeviceAddress addressOf(int adrh, int adrl);

// The TFTP client's argument vector for the HEX file `hexName` of the device
// at `host`: the first line of bin/tftp.cfg split into words with %host% and
// %file% (any case) replaced in each word, or the built-in command.
QStringList tftpCommand(const std::filesystem::path& base, const QString& host, const QString& hexName);
// What the built-in command reads on its input: tftp-hpa traces every packet
// only when asked there, and the trace tells a transfer whose last block went
// out unacknowledged from one that never sent it.
QByteArray tftpScript(const QString& hexName);

// The six lines of the batch file, as a record of the upload.
std::vector<std::string> batchLines(const std::filesystem::path& base, const std::string& code, const QString& host);

// Names the upload to the controller at `code` from the upload-mode event
// until the transfer ends, in the controller's folder. During an address
// change it stands in the folders of both addresses, so a start with either
// finds it.
std::filesystem::path uploadMarkerFile(const std::filesystem::path& base, const std::string& code);

// Whether the controller received the file, read from what the TFTP client
// said: its exit code alone is not enough (tftp-hpa ends with 0 when the
// server refuses the write and when the local file is missing). `builtin`:
// the client is our own command line (tftp-hpa, verbose and tracing), which
// says "Sent" only once the last block was acknowledged.
//
// Three outcomes: delivered; not delivered (refused, or the last block never
// went out); unknown (every block went out but the end was not confirmed, or
// a client that does not say how far it got timed out, was ended, or said
// nothing the judge knows), which keeps the device where it may be until a
// delivered upload tells.
enum class Outcome { Delivered, NotDelivered, Unknown };
struct TransferVerdict {
    bool delivered = false;
    std::string reason; // why not, empty when delivered
    bool unknown = false;
    Outcome outcome() const {
        return delivered ? Outcome::Delivered : unknown ? Outcome::Unknown : Outcome::NotDelivered;
    }
};
// The client's output with tftp-hpa's prompts taken off.
QString withoutPrompts(const QString& output);
// What the user reads of it: the packet trace folded to its last packet
// each way (it says how far the transfer got), without the answers to the
// commands that turned tracing on.
QString shownTransfer(const QString& output);
// Where there is a packet trace it decides: the last block acknowledged is
// delivered whatever the client says or however it ended; no block out, or
// the last one never sent, is not delivered; the last one sent and never
// acknowledged is unknown. The client's words decide only without a trace.
TransferVerdict judgeTransfer(const QString& output, bool normalExit, int exitCode, bool builtin);

// What the TFTP client wrote into `file` (empty when there is none);
// nullopt, with the reason in `error`, when it cannot be read.
std::optional<QString> clientOutput(const std::filesystem::path& file, std::string* error);
// A transfer of `hexName` whose program was killed, as the client's trace in
// `file` settles it: nullopt when there is no trace of it or the trace
// cannot tell.
std::optional<Outcome> outcomeOfCutTransfer(const std::filesystem::path& file, const std::string& hexName);

// Writes the image (offsets 0..ImageLength-1, padded first) as Intel HEX.
std::string writeintelhex(image::DeviceImage& image, const std::filesystem::path& path);

class Uploader : public QObject {
    Q_OBJECT
public:
    Uploader(State& state, TcpLink& link, MessageLog& log, QObject* parent = nullptr);
    // A transfer still running is ended without a report.
    ~Uploader() override;

    // Steps 14 to 21: the values written back, the image padded and
    // scrambled, the HEX file in the new and the old folder, the batch
    // record, and the upload-mode session to the device at its old address.
    // Returns the error that stopped it, empty when the session started.
    // `deviceName` (code page 1250) names the controller in the upload's marker.
    std::string buildandupload(image::DeviceImage& image, const DeviceAddress& newAddress,
                               const DeviceAddress& oldAddress, const std::string& deviceName);

    QTimer& Upgrade() { return Upgrade_; }
    // Tests: the two intervals of the `Upgrade` timer (200 and 1000 ms).
    void setIntervals(int shortMs, int longMs) {
        shortMs_ = shortMs;
        longMs_ = longMs;
    }
    int retries() const { return retry_; }
    bool transferRunning() const { return tftp_ && tftp_->state() != QProcess::NotRunning; }
    // The outcome of the transfer that ended last (set when uploadFinished is emitted).
    Outcome outcome() const { return outcome_; }
    bool sessionRunning() const { return Upgrade_.isActive(); }

    // The two moments after which the controller may have changed: the
    // upload-mode event about to go out, and the transfer about to start.
    // An error returned stops the upload there.
    enum class Stage { ModeEvent, Transfer };
    std::function<std::string(Stage)> beforeStage;

    // The program ends: a transfer under way is waited for (up to the
    // quit wait), else ended; either way it is judged by its trace and
    // reported as usual. False when it had to be ended.
    bool endForQuit();
    void setQuitWait(int ms) { quitWaitMs_ = ms; }

signals:
    // The TFTP client ended (or could not start); `output` is "upload.txt".
    // `delivered`: the client's output says the controller received the
    // file, whether or not it confirmed the upload mode. Not delivered may
    // be unknown: outcome() tells.
    void uploadFinished(const QString& output, bool delivered);

private:
    void UpgradeTimer();
    void startUploadSession();
    void runTransfer();
    void finishTransfer(QString output, const TransferVerdict& verdict);
    std::vector<std::filesystem::path> markers() const;

    State& state_;
    TcpLink& link_;
    MessageLog& log_;
    QTimer Upgrade_;
    int shortMs_ = 200;
    int longMs_ = 1000;
    int wait_ = 0;
    int retry_ = 0;
    DeviceAddress old_;
    DeviceAddress new_;
    bool confirmed_ = false;
    std::string hexName_;
    bool builtinClient_ = true;
    Outcome outcome_ = Outcome::NotDelivered;
    // The markers that an earlier cut upload left: only a delivered upload
    // clears them.
    std::vector<std::filesystem::path> earlierCut_;
    int quitWaitMs_ = kQuitWaitMs;
    // Declared before the client so that it outlives it: a client ended by
    // its destructor reports its end, which stops the limit.
    QTimer tftpLimit_;
    std::unique_ptr<QProcess> tftp_;
};

} // namespace nodeplan::link
