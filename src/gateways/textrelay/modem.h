#pragma once
// The AT command engine: runs the script "sms.body" against a modem on a
// serial line, paced by four timers. It knows nothing of message files or
// PDUs; the program hands it what to send and takes what was listed.
// Everything runs in the thread that owns the engine (the GUI thread), so
// the answers and the timer handlers never touch the state at once.

#include "common/textfile.h"
#include "platform/serialport.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace textrelay {

struct ScriptLine {
    std::string command;
    std::string answer;
};
// ">" lines are commands, "<" lines their answers, in file order; a command
// without an answer line expects an empty answer.
std::vector<ScriptLine> parseScript(const std::vector<std::string>& lines);

// True when `buffer` holds a whole "AT+CMGL" answer: it ends with its final
// line, and that line is no message text (the line after a "+CMGL:" header).
bool listingComplete(std::string_view buffer, std::string_view finalText);

// Makes the run's marker "sms.blk" anew, empty. A new file takes the name,
// so a device found there is never opened (that would drive it). A link, a
// pipe or a folder at the name is not ours: it is left as it is, and the
// error says so.
common::IoResult markRun(const std::filesystem::path& base);

struct SendItem {
    bool present = false;
    std::string argument; // after "AT+CMGS="
    std::string body;     // written after the prompt, before Ctrl-Z
    std::string shown;    // "number: <text>" for the message line
};

struct EngineConfig {
    std::string device;   // the port as opened
    std::string portName; // as "sms.cfg" names it
    int speed = 9600;
    bool debug = false;
    int answerInterval = 50;
    int commandGap = 50;
    int runLimit = 30000;
};

struct EngineHooks {
    std::function<void(const std::string&)> admem;      // a message line
    std::function<void(const std::string&)> setresulta; // status panel 1
    std::function<void(const std::string&)> setresults; // status panel 2
    std::function<SendItem()> nextOutgoing;
    std::function<void()> sent;                                      // the current message was confirmed
    std::function<void(const std::string&)> refused;                 // the modem refused it
    std::function<std::vector<int>(const std::string&)> readList;    // a complete listing
    std::function<void(const std::vector<std::string>&)> scriptDone; // the parameter answers
};

class ModemEngine : public QObject {
    Q_OBJECT
public:
    ModemEngine(EngineConfig config, std::filesystem::path base, EngineHooks hooks, QObject* parent = nullptr);
    ~ModemEngine() override;

    // Opens the port and begins the run; the end comes through finished().
    void start();
    int exitCode() const { return exitCode_; }
    const std::vector<std::string>& params() const { return params_; }
    const std::string& lastCommandText() const { return lastCommand_; }
    // Ends the run now (the tray's "Shut down"), keeping the exit code.
    void shutdown();
    // Marks the run ("sms.blk"); something not ours at that name is said
    // once and left as it is.
    void touchMarker();

    QTimer commandTimer;
    QTimer ResponseTimer;
    QTimer DeleteTimer;
    QTimer KillAppTimer;

signals:
    void finished(int exitCode);

private:
    void admem(const std::string& text);
    bool SendCommand(const std::string& command);
    void restartRunLimit();
    void writeText(const std::string& text, const std::string& command);
    void onReadable();
    void commandTimerTimer();
    void ResponseTimerTimer();
    void DeleteTimerTimer();
    void KillAppTimerTimer();
    void endOfModemThread();
    void endOfScript();
    void stopAll();
    const std::string& answerAt(std::size_t i) const;

    EngineConfig config_;
    std::filesystem::path base_;
    EngineHooks hooks_;
    platform::SerialPort port_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QElapsedTimer started_;

    std::vector<ScriptLine> script_;
    std::vector<std::string> params_;
    std::size_t CommandIndex = 0;
    std::size_t limitIndex_ = std::size_t(-1); // the step the run limit last started for
    std::string FinalText;
    std::string ReceiveBuffer;
    bool listMode_ = false, sendMode_ = false, deleteMode_ = false;
    bool sent_ = false, prompt_ = false, advance_ = false, answered_ = false, stopped_ = false;
    int answerChecks_ = 0, answerTicks_ = 0;
    std::vector<int> DeleteList;
    SendItem outgoing_;
    std::string lastCommand_;
    std::string dots_;
    int exitCode_ = 255;
    // "sms.blk" was made by this run; something not ours there was said.
    bool markerOurs_ = false;
    bool markerRefusalSaid_ = false;
};

} // namespace textrelay
