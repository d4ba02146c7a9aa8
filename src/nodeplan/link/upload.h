#pragma once
// Save and upload: the upload-scrambled image as an Intel HEX file in the
// device folder, the batch file kept as a record, the upload-mode event over
// the TCP link with retries through the key history (`Upgrade` timer), and
// the TFTP transfer of the HEX file to the device.
//
// The transfer never goes through a shell: the TFTP client (tftp-hpa's
// `tftp`, or the command of bin/tftp.cfg split into words) is started with
// an argument vector in the device folder; its output goes to "upload.txt"
// and to the user.
#include "nodeplan/image/image.h"
#include "nodeplan/link/client.h"
#include "nodeplan/start/state.h"

#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

namespace nodeplan::link {

inline constexpr int kUploadWaitTicks = 10;
inline constexpr int kTftpLimitMs = 120000;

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

// The six lines of the batch file, as a record of the upload.
std::vector<std::string> batchLines(const std::filesystem::path& base, const std::string& code, const QString& host);

// Names the upload to the controller at `code` from the upload-mode event
// until the transfer ends, in the controller's folder. During an address
// change it stands in the folders of both addresses, so a start with either
// finds it.
std::filesystem::path uploadMarkerFile(const std::filesystem::path& base, const std::string& code);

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

signals:
    // The TFTP client ended (or could not start); `output` is "upload.txt".
    // `delivered`: the device confirmed the upload mode and the client
    // ended with status 0.
    void uploadFinished(const QString& output, bool delivered);

private:
    void UpgradeTimer();
    void startUploadSession();
    void runTransfer();
    void finishTransfer(const QString& output, bool sent);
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
    // Declared before the client so that it outlives it: a client ended by
    // its destructor reports its end, which stops the limit.
    QTimer tftpLimit_;
    std::unique_ptr<QProcess> tftp_;
};

} // namespace nodeplan::link
