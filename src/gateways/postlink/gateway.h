#pragma once
// One pass of postlink, independent of any form: the event mailbox, the
// second mailbox, the run counter, the outgoing mail files and the status
// report (normal mode), or the submission of the event queue (event mode).
// Runs on a worker thread; talks to the program only through the hooks.
#include "common/diskname.h"
#include "common/takenfiles.h"
#include "gateways/postlink/codec.h"
#include "gateways/postlink/config.h"
#include "gateways/postlink/mailnet.h"
#include "gateways/shared/gwlog.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace postlink {

struct GatewayHooks {
    std::function<void(int ms)> restartWatchdog;
    std::function<bool()> aborted;                                      // run limit reached: end transfers now
    std::function<bool()> finishing; // the pass is to end: the running command ends, then QUIT
    std::function<bool()> stopped;                                      // "About" chosen: start no further step
    std::function<void(const std::string&, const std::string&)> status; // status bar
    std::function<void(bool open)> smtpOpen; // an SMTP connection made, closed
    std::function<void(bool open)> popOpen;  // a POP3 connection made, closed
    gwshared::Clock clock;
};

// The hidden names under which a mail's event files wait for their own.
inline constexpr const char* kStagedStem = ".postlink-staged";
// The mails taken from the event mailbox and still listed there.
inline constexpr char kTakenNote[] = "email.taken";

// A mail file is tried at most this many times while the server refuses it
// outright; then it moves to "emailsout/refused/".
inline constexpr int kMaxRefusals = 5;

class Gateway {
public:
    Gateway(std::filesystem::path base, EmailConfig config, Switches switches, MailKey key, gwshared::GatewayLog& log,
            GatewayHooks hooks);

    // Normal mode: the whole pass.
    void runPass();

    // Steps of the pass, public for tests.
    // Reads, decodes and deletes up to 199 messages of the event mailbox.
    // False when the mailbox could not be read.
    bool ReceiveMail();
    void visitSecondMailbox();
    int CountEmailIteration();
    // Sends every waiting "emailsout/*.txt"; the number of files found.
    int sendMailFiles();
    // The report body (markers and the report text) built from the logs.
    std::string PrepareStatusMail();
    bool sendStatusReport(const std::string& body);
    // Processes one received message (test entry). False when an event it
    // carries could not be written: the message must stay in the mailbox.
    bool takeMessage(const std::string& raw);

    enum class Submission { Nothing, Sent, Failed };
    Submission SubmitEventQueue();

    int iterationCount() const { return iterationCount_; }

private:
    // One login to the event mailbox. Again: a message was cut off at its
    // bound with the connection, and a new login takes the others.
    enum class Round { Failed, Done, Again };
    Round receiveRound(bool first, common::TakenFiles& taken, std::set<std::string>& oversized, int& handled);
    void status(const std::string& text, const std::string& second = {});
    void log(const std::string& text, gwshared::Level level);
    NetHooks netHooks(bool smtp = false);
    SmtpSession& smtp();
    // Sends through the SMTP session, saying its connection's moments;
    // `sayConnectFailure`: a connection that fails is said as the mail
    // files' step says it.
    NetError sendMail(const SmtpEnvelope& mail, bool sayConnectFailure);
    void closeSmtp();
    bool waiting(const std::filesystem::path& file) const;
    void sendMailFile(const common::DiskPart& part);
    void noteRefusal(const common::DiskPart& part, bool refused);
    // A mail file that can never be sent as it stands: into
    // "emailsout/failed/", said once.
    void setAsideMailFile(const common::DiskPart& part, const std::string& why);
    // Stages the event files of a received message; false when one could
    // not be written (nothing of the message is left staged then).
    // `directs`: which of the staged files are direct events.
    bool stageMessage(const std::string& raw, common::StagedFiles& files, std::vector<std::size_t>& directs);
    bool stageEvents(const DecodeResult& decoded, common::StagedFiles& files, std::vector<std::size_t>& directs);
    void logDirectEvents(const common::StagedFiles& files, const std::vector<std::size_t>& directs);
    // Names the files of mails a run before noted as taken; false (said
    // why) while one waits.
    bool namePending(common::TakenFiles& taken);
    void logSetAside(common::TakenFiles& taken);
    // Drops the notes of the mails `deleted` (digest keys, each as often as
    // deleted) once a new login shows their deletion was made final, or
    // when no new login can list the mailbox.
    void forgetDeleted(const std::vector<Listed>& before, std::map<std::string, std::size_t> deleted,
                       common::TakenFiles& taken);
    // The pass is to end: no further step starts.
    bool ending() const;
    void setAsideUnsendable(const std::filesystem::path& file, const std::string& why);

    std::filesystem::path base_;
    EmailConfig cfg_;
    Switches sw_;
    MailKey key_;
    gwshared::GatewayLog& log_;
    GatewayHooks hooks_;
    int iterationCount_ = 0;
    bool smtpWorking_ = false;  // the message's data begun
    bool finishedSaid_ = false; // the end of receiving said
    std::unique_ptr<SmtpSession> smtp_;
    std::vector<std::string> blacklist_;
    std::set<std::string> refusalsSaid_;
};

// A message's id as the note of taken mails holds it: the bytes RFC 1939
// allows in an id (0x21 to 0x7E) as they are, any other and "%" as "%XX",
// so an id with a blank, a TAB or a line end reads back whole.
std::string escapedId(std::string_view id);
// The note's key of a message: its escaped id, a blank, its size.
std::string noteKey(std::string_view id, std::uint64_t size);
// The note's key of a mail without an id: "%%", a digest of its bytes, a
// blank, its size. No escaped id begins so.
std::string digestKey(std::string_view bytes, std::uint64_t size);
bool isDigestKey(std::string_view key);
// The size of a key; nullopt for a key of another form.
std::optional<std::uint64_t> sizeOfKey(std::string_view key);

// "emailblacklist.cfg": up to 50 lines, stopping at an empty line.
std::vector<std::string> readBlacklist(const std::filesystem::path& base);

} // namespace postlink
