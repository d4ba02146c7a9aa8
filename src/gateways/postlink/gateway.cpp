#include "common/fsx.h"
#include "gateways/postlink/gateway.h"

#include "common/diskname.h"
#include "common/fdio.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/takenfiles.h"
#include "common/textfile.h"
#include "common/uniquefile.h"
#include "gateways/postlink/eventfiles.h"
#include "gateways/postlink/mime.h"
#include "gateways/shared/convert.h"
#include "platform/system.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace postlink {

namespace fs = common::fsx;
using gwshared::Level;

namespace {

constexpr int kMessageCap = 199;

std::tm localTm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string stamp(std::chrono::system_clock::time_point when) {
    // The log line's own stamp, without the separator.
    std::string line = gwshared::logLine(when, "");
    return line.substr(0, 19);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (common::caseInsensitiveEquals(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (const auto& i : items) {
        if (!out.empty()) out += sep;
        out += i;
    }
    return out;
}

// The first line of a queued file that the receiving postlink would not
// take as an event (a direct event's lines among them), if any.
std::optional<std::string> lineThatCannotTravel(const std::string& data) {
    for (const auto& line : common::splitLines(data)) {
        std::string bytes = line;
        std::erase(bytes, '\r');
        if (!bytes.empty() && !isNamedEvent(bytes)) return bytes;
    }
    return std::nullopt;
}

// Why an entry of an outbox is no file to send (a link, a pipe, a folder),
// or nothing when it is a regular file or gone.
std::optional<std::string> notAFile(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
    return S_ISLNK(st.st_mode) ? "a link, not a file" : S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file";
}

} // namespace

std::string escapedId(std::string_view id) {
    std::string out;
    for (const char c : id) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x21 || b > 0x7E || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string noteKey(std::string_view id, std::uint64_t size) { return escapedId(id) + ' ' + std::to_string(size); }

std::optional<std::uint64_t> sizeOfKey(std::string_view key) {
    const auto blank = key.rfind(' ');
    if (blank == std::string_view::npos || blank + 1 == key.size() || key.size() - blank > 21) return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : key.substr(blank + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        size = size * 10 + std::uint64_t(c - '0');
    }
    return size;
}

std::string digestKey(std::string_view bytes, std::uint64_t size) {
    const QByteArray sum =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256);
    return "%%" + sum.toHex().toStdString() + ' ' + std::to_string(size);
}

bool isDigestKey(std::string_view key) { return key.starts_with("%%"); }

std::vector<std::string> readBlacklist(const fs::path& base) {
    std::vector<std::string> out;
    const auto lines = common::readLines(common::findCaseInsensitive(base, "emailblacklist.cfg"));
    if (!lines) return out;
    for (const auto& line : *lines) {
        if (out.size() >= 50) break;
        out.push_back(line);
        if (line.empty()) break;
    }
    return out;
}

Gateway::Gateway(fs::path base, EmailConfig config, Switches switches, MailKey key, gwshared::GatewayLog& log,
                 GatewayHooks hooks)
    : base_(std::move(base)), cfg_(std::move(config)), sw_(std::move(switches)), key_(std::move(key)), log_(log),
      hooks_(std::move(hooks)) {
    if (!hooks_.clock) hooks_.clock = [] { return std::chrono::system_clock::now(); };
    blacklist_ = readBlacklist(base_);
}

void Gateway::log(const std::string& text, Level level) { log_.add(text, level); }

void Gateway::status(const std::string& text, const std::string& second) {
    if (hooks_.status) hooks_.status(text, second);
    log(second.empty() ? text : text + " " + second, Level::Debug);
}

NetHooks Gateway::netHooks(bool smtp) {
    NetHooks h;
    h.aborted = hooks_.aborted;
    h.trace = [this](const std::string& line) { log_.add("trace: " + line, Level::Debug); };
    if (smtp) {
        h.status = [this](const std::string& text) { log("SMTP stat: " + text, Level::Debug); };
        h.connected = [this] {
            log("SMTP: Connected to server", Level::Debug);
            if (hooks_.smtpOpen) hooks_.smtpOpen(true);
        };
        h.dataBegins = [this] {
            smtpWorking_ = true;
            log("SMTP: Work Begin", Level::Debug);
        };
        h.recipientRefused = [this](const std::string& address, const std::string& reply) {
            log("SMTP: Recipient not found: " + address + " => " + reply, Level::Debug);
        };
        h.closed = [this] {
            log("SMTP: Disconnect from server", Level::Debug);
            if (hooks_.smtpOpen) hooks_.smtpOpen(false);
        };
        return h;
    }
    h.status = [this](const std::string& text) {
        // The socket's own moments, and the session's.
        const bool socket = text.starts_with("Trying ") || text.starts_with("Connected to ") ||
                            text.starts_with("Closing connection") || text.starts_with("connect to ") ||
                            text.starts_with("Failed to connect");
        log((socket ? "POP3: status: " : "POP3 status: ") + text, Level::Debug);
    };
    h.connected = [this] {
        log("POP3: Server Connected", Level::Debug);
        if (hooks_.popOpen) hooks_.popOpen(true);
    };
    h.closed = [this] {
        log("POP3: Server Disconnected", Level::Debug);
        if (hooks_.popOpen) hooks_.popOpen(false);
    };
    return h;
}

SmtpSession& Gateway::smtp() {
    if (!smtp_)
        smtp_ = std::make_unique<SmtpSession>(Account{cfg_.smtp.host, cfg_.smtp.port, cfg_.user, cfg_.pass}, cfg_.helo,
                                              netHooks(true));
    return *smtp_;
}

NetError Gateway::sendMail(const SmtpEnvelope& mail, bool sayConnectFailure) {
    SmtpSession& session = smtp();
    const bool wasOpen = session.open();
    if (!wasOpen) log("SMTP: Trying to Connect Server", Level::Debug);
    const NetError e = session.send(mail);
    if (smtpWorking_) log("SMTP: Work End", Level::Debug);
    // Cleared as each send ends: a send whose data never began has no end to say.
    smtpWorking_ = false;
    if (e.connectFailed) {
        if (sayConnectFailure) log("SMTP: Cant Connect to Server: " + e.text, Level::Always);
        return e;
    }
    return e;
}

void Gateway::closeSmtp() {
    if (!smtp_ || !smtp_->open()) return;
    smtp_->close();
}

void Gateway::runPass() {
    auto stopped = [this] { return (hooks_.stopped && hooks_.stopped()) || ending(); };
    status("POP3: connecting to server");
    if (hooks_.restartWatchdog) hooks_.restartWatchdog(30000);
    status("POP3: Internet Connection available");
    bool received = false;
    try {
        received = ReceiveMail();
    } catch (const std::exception& e) {
        log(std::string("POP3: Exception receiving emails: timer: ") + e.what(), Level::Errors);
    }
    log("aft receive mail", Level::Debug);
    if (!received || stopped()) return;
    visitSecondMailbox();
    if (stopped()) return;
    CountEmailIteration();
    const bool reportDue = cfg_.iterLimit >= 1 && iterationCount_ == cfg_.iterLimit + 1;
    bool filesWaiting = false;
    for (const auto& name : common::listSorted(base_ / "emailsout", "*.txt", common::Entries::All))
        if (notAFile(name.in(base_ / "emailsout")) || waiting(name.in(base_ / "emailsout"))) filesWaiting = true;
    if (filesWaiting) {
        if (hooks_.restartWatchdog) hooks_.restartWatchdog(60000);
        sendMailFiles();
    } else if (iterationCount_ <= 1) {
        log("Not Sending status", Level::Debug);
    }
    if (iterationCount_ > 1 && !stopped()) {
        if (hooks_.restartWatchdog) hooks_.restartWatchdog(60000);
        const std::string report = PrepareStatusMail();
        if (reportDue) sendStatusReport(report);
    }
    closeSmtp();
}

bool Gateway::ReceiveMail() {
    if (hooks_.restartWatchdog) hooks_.restartWatchdog(60000);
    // A killed run's mails: the events of those noted as taken get their
    // names, what was staged for a mail never noted goes (it is still on the
    // server).
    common::TakenFiles taken(base_, base_ / kTakenNote, kStagedStem);
    if (!taken.readable()) {
        // Without it a mail taken before would be taken again.
        log("POP3: Cannot read the note of taken mails: " + taken.readError() +
                "; no mail is taken until it can be read",
            Level::Always);
        return true;
    }
    namePending(taken);
    taken.removeUnclaimed({common::findCaseInsensitive(base_, "emails")});
    // Files half-written by killed runs, ours or another program's.
    for (const fs::path& folder : {base_, common::findCaseInsensitive(base_, "emails"),
                                   common::findCaseInsensitive(base_, "emails") / "failed",
                                   common::findCaseInsensitive(base_, "logs")})
        common::removeDeadWorkingFiles(folder);
    // The ids of messages over the bound, said once a pass; a later login of
    // the same pass passes them by.
    std::set<std::string> oversized;
    int handled = 0;
    Round round = receiveRound(true, taken, oversized, handled);
    // Each new login follows a message newly found too large, so this ends.
    for (int logins = 1; round == Round::Again && logins <= kMessageCap; ++logins)
        round = receiveRound(false, taken, oversized, handled);
    if (round == Round::Failed) return false;
    if (!finishedSaid_) status("Finished Receive Email Messages");
    if (hooks_.restartWatchdog) hooks_.restartWatchdog(30000);
    return true;
}

Gateway::Round Gateway::receiveRound(bool first, common::TakenFiles& taken, std::set<std::string>& oversized,
                                      int& handled) {
    Pop3Session pop(Account{cfg_.pop3.host, cfg_.pop3.port, cfg_.user, cfg_.pass}, netHooks());
    // The ids first: a server without UIDL refuses it and libcurl ends that
    // login, before anything was listed or deleted; LIST then logs in anew,
    // and its numbers are the ones the rest of this login uses.
    std::map<int, std::string> ids;
    const NetError idsError = pop.uids(ids);
    if (idsError.tooLarge) {
        log("POP3: The server's list of message ids is longer than " + std::to_string(kMaxListingBytes) +
                " bytes; the messages wait for the next run",
            Level::Always);
        return Round::Done;
    }
    std::vector<Listed> listed;
    if (NetError e = idsError && !idsError.refused ? idsError : pop.list(listed)) {
        if (e.tooLarge)
            log("POP3: The server's list of messages is longer than " + std::to_string(kMaxListingBytes) +
                    " bytes; no message is taken in this pass",
                Level::Always);
        else if (e.loginRefused)
            log("POP3: Exception Connecting to Server: " + e.text, Level::Errors);
        else if (e.connectFailed)
            log("POP3: exception while connecting: " + e.text, Level::Errors);
        else
            log("Error checking emails: " + e.text, Level::Errors);
        return first ? Round::Failed : Round::Done;
    }
    status("POP3: Connected to Server");
    if (first) {
        log("recv mail", Level::Debug);
        status("Checking for mail messages for " + cfg_.user);
    }
    const std::string count = std::to_string(listed.size());
    status("Received: #" + count + " email messages");
    status("Received : #" + count + " eMail Messages");
    if (idsError) log("POP3: The server gives no message ids: " + idsError.text, Level::Debug);

    // Deletions become final only with QUIT. A mail is noted as taken before
    // its event files get their names, and the note is kept until the
    // server no longer lists the mail, so a mail that comes back after a
    // lost line or a kill is deleted, not performed again. A mail is noted
    // by a digest of its bytes and its size: ids may go, change every
    // session or be given to another mail, its bytes stay. A note stays
    // while a listed mail has its size. (Notes of an id and a size, from
    // builds that noted ids, stay while that id and size are listed.)
    // The digests of the mails this login deleted, each as often as deleted.
    std::map<std::string, std::size_t> listedKeys, earlier, deleted;
    std::set<std::uint64_t> listedSizes;
    for (const Listed& message : listed) {
        listedSizes.insert(message.size);
        if (const auto id = ids.find(message.number); id != ids.end()) ++listedKeys[noteKey(id->second, message.size)];
    }
    std::string namingError, error;
    taken.beginListing(
        [&](const std::string& key) {
            if (!isDigestKey(key)) return listedKeys.count(key) > 0;
            const auto size = sizeOfKey(key);
            const bool listedStill = size && listedSizes.count(*size);
            if (listedStill) ++earlier[key];
            return listedStill;
        },
        namingError, error);
    logSetAside(taken);
    if (!namingError.empty())
        log("POP3: Cannot name the events of a mail taken before: " + namingError + "; they are named with a later run",
            Level::Always);
    if (!error.empty()) log("POP3: Cannot note the messages taken: " + error, Level::Always);

    // A message over the bound stays in the mailbox, said once, and the
    // others are taken all the same.
    const auto tooLarge = [&](int n, const std::string& id, const std::string& key, const std::string& how) {
        if (!key.empty()) oversized.insert(key);
        log("POP3: Message #" + std::to_string(n) + (id.empty() ? "" : " (" + id + ")") + " " + how + " the " +
                std::to_string(kMaxMailBytes) + " bytes an event mail may have; it stays in the mailbox",
            Level::Always);
    };
    for (const Listed& message : listed) {
        const int n = message.number;
        if (handled >= kMessageCap || ending()) break; // the rest waits for a later run
        if (pop.lost()) {
            log("POP3: Connection to the server lost; the other messages wait for the next run", Level::Always);
            break;
        }
        const auto id = ids.find(n);
        const bool known = id != ids.end();
        const std::string uid = known ? escapedId(id->second) : std::string();
        // Without an id a mail is passed over by its place and size in this
        // pass: deletions are never final before a new login, so the places
        // hold.
        const std::string key =
            known ? noteKey(id->second, message.size) : "#" + std::to_string(n) + " " + std::to_string(message.size);
        if (oversized.count(key)) continue;
        if (message.size > kMaxMailBytes) {
            // The server says so itself: not fetched at all.
            tooLarge(n, uid, key, "is " + std::to_string(message.size) + " bytes, more than");
            continue;
        }
        ++handled;
        status("Getting message: #" + std::to_string(n));
        std::string raw;
        log("POP3: work begin", Level::Debug);
        const NetError retrieved = pop.retrieve(n, raw);
        log("POP3: work End", Level::Debug);
        if (NetError e = retrieved) {
            if (!e.tooLarge) {
                log("error getting message: " + e.text, Level::Errors);
                continue;
            }
            tooLarge(n, uid, key, "goes on past");
            // The cut ended the connection and with it this login's deletions;
            // the mails are noted, so the next login deletes them again.
            return Round::Again;
        }
        // A mail is known by its bytes, whatever its id: a mail taken before
        // whose deletion was never made final comes back the same, under
        // the same id, another or none; a new mail under an old id and size
        // has other bytes and is taken.
        const std::string noted = digestKey(raw, message.size);
        if (earlier[noted] > 0) {
            --earlier[noted];
            log("POP3: Message #" + std::to_string(n) + " was taken in an earlier run, deleted now", Level::Always);
            if (NetError e = pop.remove(n))
                log("error getting message: " + e.text, Level::Errors);
            else
                ++deleted[noted];
            continue;
        }
        const std::string kept = "POP3: Message #" + std::to_string(n) + " kept in the mailbox: ";
        common::StagedFiles files(kStagedStem);
        std::vector<std::size_t> directs;
        if (!stageMessage(raw, files, directs)) {
            // Deleted, it would take the events that found no file with it.
            log(kept + "not every event was written", Level::Always);
            continue;
        }
        std::string error;
        bool remove = true;
        switch (taken.take(files, {noted}, error)) {
        case common::TakenFiles::Took::Refused: log(kept + "cannot note it as taken: " + error, Level::Always); continue;
        case common::TakenFiles::Took::NamingLeft:
            log("POP3: Cannot name the events of message #" + std::to_string(n) + ": " + files.error() +
                    "; they are named with the next run",
                Level::Always);
            remove = false; // taken: the next run deletes it
            break;
        case common::TakenFiles::Took::SetAside:
            log("POP3: Cannot name the events of message #" + std::to_string(n) + ": " + files.error(),
                Level::Always);
            logSetAside(taken);
            break;
        case common::TakenFiles::Took::NoteLeft:
            log("POP3: Cannot note the messages taken: " + error, Level::Always);
            break;
        case common::TakenFiles::Took::Done: break;
        }
        if (remove) logDirectEvents(files, directs);
        if (remove) {
            if (NetError e = pop.remove(n))
                log("error getting message: " + e.text, Level::Errors);
            else if (taken.has(noted))
                ++deleted[noted];
        }
    }
    // QUIT makes the deletions final. Once they are, a mail deleted here is
    // gone and its note guards nothing: the same bytes coming again are a
    // mail sent again.
    status("Finished Receive Email Messages");
    finishedSaid_ = true;
    // The watchdog's end asked for this close: said as that end's failure.
    if (NetError e = pop.quit())
        log((ending() ? "POP3: Error closing connection: " : "POP3: Can not disconnect server: ") + e.text,
            Level::Errors);
    else if (!deleted.empty())
        forgetDeleted(listed, deleted, taken);
    return Round::Done;
}

void Gateway::forgetDeleted(const std::vector<Listed>& before, std::map<std::string, std::size_t> deleted,
                            common::TakenFiles& taken) {
    // A server may answer QUIT and keep every mail: what a new login lists
    // tells. Of a size the login listed `before`, as many fewer as were
    // deleted: those deletions are final. A mail of that size arriving in
    // between keeps the notes, as they were kept before.
    // Without that listing the server's QUIT answer is taken at its word:
    // a kept note would delete the same bytes sent again unread.
    Pop3Session check(Account{cfg_.pop3.host, cfg_.pop3.port, cfg_.user, cfg_.pass}, netHooks());
    std::vector<Listed> after;
    // A failed listing leaves `after` empty.
    if (NetError e = check.list(after))
        log("POP3: Cannot list the mailbox after its deletions: " + e.text + "; they are taken as made", Level::Debug);
    else
        check.close();
    std::map<std::uint64_t, std::size_t> gone, listedBefore, listedAfter;
    for (const auto& [key, n] : deleted)
        if (const auto size = sizeOfKey(key)) gone[*size] += n;
    for (const Listed& m : before) ++listedBefore[m.size];
    for (const Listed& m : after) ++listedAfter[m.size];
    std::string namingLeft, noteError;
    taken.beginListing(
        [&](const std::string& key) {
            const auto it = deleted.find(key);
            if (it == deleted.end() || it->second == 0) return true;
            const auto size = sizeOfKey(key);
            if (!size || listedAfter[*size] + gone[*size] > listedBefore[*size]) return true;
            --it->second;
            return false;
        },
        namingLeft, noteError);
    if (!noteError.empty()) log("POP3: Cannot note the messages taken: " + noteError, Level::Always);
}

bool Gateway::takeMessage(const std::string& raw) {
    common::StagedFiles files(kStagedStem);
    std::vector<std::size_t> directs;
    if (!stageMessage(raw, files, directs)) return false;
    if (!files.commit(true)) {
        log("Error writing event: " + files.error(), Level::Always);
        return false;
    }
    logDirectEvents(files, directs);
    return true;
}

bool Gateway::stageMessage(const std::string& raw, common::StagedFiles& files, std::vector<std::size_t>& directs) {
    const ReceivedMail mail = parseMail(raw);
    log("Header: \r\n" + mail.headers, Level::Debug);
    log("Body: " + mail.body, Level::Debug);
    const std::string subject = common::trim(mail.subject);
    if (cfg_.subject.empty() || subject.rfind(cfg_.subject, 0) != 0) return true;
    const bool enciphered = subject.find(" Encrypted", 1) != std::string::npos;
    if (!common::caseInsensitiveEquals(common::trim(mail.fromAddress), cfg_.peer)) return true;
    const Payload payload = ExtractLogMessage(common::splitLines(mail.body), enciphered);
    const DecodeResult decoded =
        enciphered ? decodeEnciphered(payload.text, payload.dateLine, key_) : decodePlain(payload.text);
    return stageEvents(decoded, files, directs);
}

bool Gateway::stageEvents(const DecodeResult& decoded, common::StagedFiles& files, std::vector<std::size_t>& directs) {
    for (const auto& line : decoded.debug) log(line, Level::Debug);
    if (decoded.damaged)
        log(std::string("POP3: Damaged event mail, ") +
                (decoded.events.empty() ? "no event written: " : "only its whole records written: ") + decoded.why,
            Level::Always);
    for (const auto& item : decoded.refused) log("POP3: Not an event, not written: " + item, Level::Always);
    const fs::path emails = common::findCaseInsensitive(base_, "emails");
    std::size_t staged = 0;
    for (const auto& event : decoded.events) {
        const bool after = event.kind == EventKind::Named || event.kind == EventKind::NamedRecord;
        // A request: losing it loses the event.
        if (!files.add(emails, eventFileName(event), ".run", eventFileText(event), !after)) {
            log("Error writing event: " + files.error(), Level::Always);
            // The mail stays in the mailbox and comes again whole: what was
            // staged of it goes, so no event of it happens twice.
            files.drop();
            log("POP3: Events of the mail removed again, the mail waits for the next run", Level::Always);
            return false;
        }
        switch (event.kind) {
        case EventKind::Named: log("Add Event: " + event.text, Level::Always); break;
        case EventKind::NamedRecord: log("Adding Event: " + event.text, Level::Always); break;
        case EventKind::NamedRemainder: log("Adding: " + event.text, Level::Always); break;
        case EventKind::Direct: directs.push_back(staged); break;
        }
        ++staged;
    }
    return true;
}

void Gateway::logDirectEvents(const common::StagedFiles& files, const std::vector<std::size_t>& directs) {
    for (std::size_t i : directs)
        if (i < files.named().size())
            log("Adding: Direct Event: " + common::withoutExtension(files.named()[i].filename().string()),
                Level::Always);
}

bool Gateway::namePending(common::TakenFiles& taken) {
    if (!taken.pending()) return true;
    std::string error;
    const bool all = taken.namePending(error);
    logSetAside(taken);
    if (!all)
        log("POP3: Cannot name the events of a mail taken before: " + error + "; they are named with a later run",
            Level::Always);
    return all;
}

void Gateway::logSetAside(common::TakenFiles& taken) {
    for (const std::string& line : taken.setAsideLines()) log("POP3: Event of a mail taken: " + line, Level::Always);
}

bool Gateway::ending() const {
    return (hooks_.finishing && hooks_.finishing()) || (hooks_.aborted && hooks_.aborted());
}

void Gateway::visitSecondMailbox() {
    if (hooks_.restartWatchdog) hooks_.restartWatchdog(30000);
    Pop3Session pop(Account{cfg_.pop3.host, cfg_.pop3.port, cfg_.user2, cfg_.pass2}, netHooks());
    std::vector<Listed> listed;
    if (NetError e = pop.list(listed)) {
        log("POP3: exception deleting obsolete events: timer: " + e.text, Level::Errors);
        return;
    }
    status("Received: #" + std::to_string(listed.size()) + " email messages");
    pop.close();
}

int Gateway::CountEmailIteration() {
    const fs::path file = common::findCaseInsensitive(base_, "email.iter");
    const auto lines = common::readLines(file);
    if (!lines)
        iterationCount_ = 0;
    else
        iterationCount_ = common::intAt(*lines, 0, 0, cfg_.iterLimit, 0) + 1;
    if (const auto r = common::writeLines(file, {std::to_string(iterationCount_)}, common::Durability::Snapshot); !r)
        log("SMTP: Exception Configuring connection: " + r.error, Level::Errors);
    return iterationCount_;
}

bool Gateway::waiting(const fs::path& file) const {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return false;
    const auto now = std::chrono::file_clock::from_sys(hooks_.clock());
    return written < now - std::chrono::seconds(1);
}

int Gateway::sendMailFiles() {
    int found = 0;
    for (const auto& name : common::listSorted(base_ / "emailsout", "*.txt", common::Entries::All)) {
        if (ending()) break;
        // A listing gives no "", "." or "..": nothing to leave out here.
        const auto part = common::DiskPart::of(name.disk);
        if (!part) continue;
        if (const auto why = notAFile(name.in(base_ / "emailsout"))) {
            setAsideMailFile(*part, *why);
            continue;
        }
        if (!waiting(name.in(base_ / "emailsout"))) continue;
        ++found;
        // Each waiting file is tried once a pass: one the server refuses
        // does not hold back the others.
        sendMailFile(*part);
    }
    return found;
}

void Gateway::sendMailFile(const common::DiskPart& part) {
    const std::string& name = part.bytes();
    const fs::path file = base_ / "emailsout" / part;
    std::string why;
    const auto lines = common::readLines(file, &why);
    if (!lines) {
        log("Cant read File: " + gwshared::shownBytes(name, true), Level::Always);
        // One that can not be read (no right, too large) never will be.
        setAsideMailFile(part, "Cant read File: " + (why.empty() ? std::string("it can not be read") : why));
        return;
    }
    // Its lines are anyone's: a line break of its own in a header line would
    // make a command or header of its own on the way out.
    static constexpr const char* kWhat[] = {"the sender's name",  "the subject",           "the recipients",
                                            "the charset",        "the content type",      "the transfer encoding",
                                            "the encoding word"};
    for (std::size_t i = 0; i < 7 && i < lines->size(); ++i)
        if ((*lines)[i].find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            setAsideMailFile(part, "a line break or NUL byte in " + std::string(kWhat[i]) + " (line " +
                                       std::to_string(i + 1) + ")");
            return;
        }
    OutgoingMail m;
    m.fromAddress = cfg_.own;
    m.fromName = common::lineAt(*lines, 0);
    m.subject = common::lineAt(*lines, 1);
    std::string notAnAddress;
    m.to = parseRecipients(common::lineAt(*lines, 2), notAnAddress);
    if (!notAnAddress.empty()) {
        setAsideMailFile(part, "no single address in the recipient \"" + gwshared::shownBytes(notAnAddress, false) +
                                   "\"");
        return;
    }
    m.charset = common::lineAt(*lines, 3, "windows-1250");
    if (m.charset.empty()) m.charset = "windows-1250";
    m.contentType = common::lineAt(*lines, 4);
    if (m.contentType.empty()) m.contentType = "text/plain";
    m.transferEncoding = common::lineAt(*lines, 5);
    m.encoding = mailFileEncoding(common::lineAt(*lines, 6));
    // A CR on its own in a body line ends a line there when the mail is
    // built (buildMail): every line goes out ended by CR LF.
    for (std::size_t i = 7; i < lines->size(); ++i) m.body += (*lines)[i] + "\r\n";
    m.receiptTo = cfg_.peer;
    m.date = std::chrono::system_clock::to_time_t(hooks_.clock());
    m.heloDomain = cfg_.helo;
    if (m.to.empty()) {
        log("Cant Send Message: no recipient in " + name, Level::Always);
        noteRefusal(part, true);
        return;
    }
    const std::string built = buildMail(m);
    // A server may cut or refuse a longer line (an address that cannot be
    // folded); the file would fail the same way every pass.
    if (longestHeaderLine(built) > kMaxHeaderLine) {
        setAsideMailFile(part, "a header line longer than " + std::to_string(kMaxHeaderLine) + " bytes");
        return;
    }
    if (hooks_.restartWatchdog) hooks_.restartWatchdog(20000);
    const NetError e = sendMail(SmtpEnvelope{cfg_.own, m.to, built}, true);
    if (e) {
        log("Cant Send Message: " + e.text, Level::Always);
        noteRefusal(part, e.responseCode >= 500);
        return;
    }
    log("Send eMail OK: <" + joined(m.to, ", ") + "> " + m.subject + " (File: " + name + ")", Level::Always);
    std::error_code ec;
    fs::remove(file, ec);
    noteRefusal(part, false);
}

void Gateway::setAsideMailFile(const common::DiskPart& part, const std::string& why) {
    const std::string& name = part.bytes();
    const fs::path file = base_ / "emailsout" / part;
    // Only into a real folder of the installation: through a link it would
    // land anywhere.
    struct stat st {};
    if (::lstat((base_ / "emailsout" / "failed").c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (refusalsSaid_.insert(name).second)
            log("Mail file refused, " + why + ": " + gwshared::shownBytes(name, true) +
                    "; emailsout/failed is not a folder, so it stays where it is",
                Level::Always);
        return;
    }
    const common::Placed moved = common::setAsideInto(
        file, base_ / "emailsout" / "failed",
        common::underscoreNames(common::withoutExtension(name), common::extensionOf(name), common::MarkAt::AfterStem,
                                10000),
        common::Durability::Durable);
    const std::string shown = gwshared::shownBytes(name, true);
    if (moved)
        log("Mail file refused, " + why + ": " + shown + "; set aside as emailsout/failed/" +
                gwshared::shownBytes(moved.path.filename().string(), true),
            Level::Always);
    else if (refusalsSaid_.insert(name).second)
        log("Mail file refused, " + why + ": " + shown + "; cannot set it aside: " + moved.error, Level::Always);
}

void Gateway::noteRefusal(const common::DiskPart& part, bool refused) {
    const std::string& name = part.bytes();
    const fs::path counts = base_ / "emailsout" / ".refusals";
    std::vector<std::string> lines = common::readLines(counts).value_or(std::vector<std::string>{});
    int count = 0;
    std::vector<std::string> kept;
    for (const auto& line : lines) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        if (line.substr(tab + 1) == name)
            count = common::chkint(std::string_view(line).substr(0, tab), 0, 1000000, 0);
        else if (const auto other = common::DiskPart::of(line.substr(tab + 1)); !other)
            continue; // not a name in the folder: a damaged line is dropped
        else if (std::error_code ec; common::fsx::exists(base_ / "emailsout" / *other, ec))
            kept.push_back(line);
    }
    if (refused && ++count >= kMaxRefusals) {
        // Only into a real folder of the installation (a link there is
        // refused), and never over a file set aside before.
        const common::Placed moved = common::setAsideInto(
            base_ / "emailsout" / part, base_ / "emailsout" / "refused",
            common::underscoreNames(common::withoutExtension(name), common::extensionOf(name),
                                    common::MarkAt::AfterStem, 10000),
            common::Durability::Durable);
        if (moved)
            log("Mail file refused " + std::to_string(count) + " times, moved to emailsout/refused/: " +
                    gwshared::shownBytes(moved.path.filename().string(), true),
                Level::Always);
        else
            log("Mail file refused " + std::to_string(count) + " times, cannot move it aside: " + moved.error,
                Level::Always);
        count = 0;
    }
    if (refused && count > 0) kept.push_back(std::to_string(count) + "\t" + name);
    if (kept.empty() && lines.empty()) return;
    if (kept.empty()) {
        std::error_code ec;
        fs::remove(counts, ec);
    } else {
        common::writeLines(counts, kept, common::Durability::Snapshot);
    }
}

std::string Gateway::PrepareStatusMail() {
    const fs::path stage = base_ / "templogs";
    const fs::path later = stage / "later";
    std::error_code ec;
    // The staging folders are the gateway's own: a link (or anything else)
    // under their names is left alone, and the logs meant for it stay out
    // of the report.
    const auto ownFolder = [&](const fs::path& folder) {
        fs::create_directory(folder, ec);
        if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) return true;
        log("I/O Exception: " + folder.string() + " is not a folder of its own; the report leaves out its logs",
            Level::Always);
        return false;
    };
    const bool stageOwn = ownFolder(stage);
    const bool laterOwn = stageOwn && ownFolder(later);
    // Only the copies staged here are read into the report and removed.
    std::set<fs::path> staged;
    const fs::path logs = common::findCaseInsensitive(base_, "logs");
    const long cutoff = gwshared::cutoffDate(hooks_.clock(), cfg_.reportDays);
    static const std::vector<std::string> laterNames = {"all.log", "sms.log",      "wdt.log",
                                                        "tcp.log", "warniing.log", "error.log"};
    for (const auto& listed : common::listSorted(logs)) {
        const std::string& name = listed.text;
        const std::string low = lower(name);
        if (common::extensionOf(name.substr(1)).size() != 4 || low == "emails.log" || low == "external.stp") continue;
        const bool isLater = std::find(laterNames.begin(), laterNames.end(), low) != laterNames.end();
        if (!(isLater ? laterOwn : stageOwn)) continue;
        const fs::path target = listed.in(isLater ? later : stage);
        const auto bytes = common::readFile(listed.in(logs));
        if (!bytes) {
            log("I/O Exception: cannot read " + listed.in(logs).string(), Level::Errors);
            continue;
        }
        common::IoResult r;
        if (bytes->size() <= 4)
            r = common::writeLines(target, {"1"}, common::Durability::Snapshot);
        else
            r = common::writeLines(target, gwshared::recentLines(common::splitLines(*bytes), cutoff),
                                   common::Durability::Snapshot);
        if (!r)
            log("I/O Exception: " + r.error, Level::Errors);
        else
            staged.insert(target);
    }

    std::string text;
    const std::string now = stamp(hooks_.clock());
    for (const fs::path& dir : {stage, later}) {
        for (const auto& listed : common::listSorted(dir)) {
            if (!staged.count(listed.in(dir))) continue;
            const std::string& name = listed.text;
            const bool isLog = containsIgnoringCase(name, ".log");
            std::string shown = isLog ? name.substr(0, 1) + common::withoutExtension(name.substr(1)) + "-log.txt" : name;
            std::replace(shown.begin(), shown.end(), ' ', '_');
            text += "#@!logs/" + shown + "\r\n";
            const auto lines = common::readLines(listed.in(dir)).value_or(std::vector<std::string>{});
            if (isLog) {
                text += "Date: " + now + "\r\n";
                for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                    const bool listed = std::any_of(blacklist_.begin(), blacklist_.end(), [&](const std::string& b) {
                        return !b.empty() && it->find(b) != std::string::npos;
                    });
                    if (!listed) text += *it + "\r\n";
                }
                text += "\r\n";
            } else {
                for (const auto& line : lines) text += line + "\r\n";
            }
            text += "\r\n\r\n!@#\r\n\r\n";
            fs::remove(listed.in(dir), ec);
        }
    }
    text += "\r\n\r\n";
    std::string body(kBeginMarker);
    body += "\r\n" + text + "\r\n";
    body += kEndMarker;
    body += "\r\n\r\n.\r\n";
    return body;
}

bool Gateway::sendStatusReport(const std::string& body) {
    OutgoingMail m;
    m.fromName = cfg_.own;
    m.fromAddress = cfg_.own;
    m.to = {cfg_.peer};
    m.receiptTo = cfg_.peer;
    m.subject = cfg_.subject;
    m.transferEncoding = "quoted-printable"; // log lines may be longer than a mail line may be
    m.body = body;
    m.date = std::chrono::system_clock::to_time_t(hooks_.clock());
    m.heloDomain = cfg_.helo;
    if (NetError e = sendMail(SmtpEnvelope{cfg_.own, m.to, buildMail(m)}, true)) {
        log("Cant Send Message: " + e.text, Level::Always);
        return false;
    }
    log("Send status report OK: <" + cfg_.peer + ">", Level::Always);
    return true;
}

void Gateway::setAsideUnsendable(const fs::path& file, const std::string& why) {
    const fs::path failed = file.parent_path() / "failed";
    const std::string name = gwshared::shownBytes(file.filename().string(), true);
    // Only into a real folder of the installation: through a link it would
    // land anywhere.
    struct stat st {};
    if (::lstat(failed.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (refusalsSaid_.insert(file.string()).second)
            log("Event file cannot travel by mail, left in the queue: " + name + ": " + why +
                    "; emails/failed is not a folder",
                Level::Always);
        return;
    }
    // Kept for the user to look at; the queue never reads it again.
    const common::Placed moved = common::setAsideInto(
        file, failed,
        common::underscoreNames(common::withoutExtension(file.filename().string()),
                                common::extensionOf(file.filename().string()), common::MarkAt::AfterStem, 10000),
        common::Durability::Durable);
    if (moved)
        log("Event file cannot travel by mail, moved to emails/failed/" +
                gwshared::shownBytes(moved.path.filename().string(), true) + ": " + why,
            Level::Always);
    else if (refusalsSaid_.insert(file.string()).second)
        log("Event file cannot travel by mail, left in the queue: " + name + ": " + moved.error, Level::Always);
}

Gateway::Submission Gateway::SubmitEventQueue() {
    const fs::path emails = common::findCaseInsensitive(base_, "emails");
    std::vector<fs::path> sent;
    std::string plain;
    std::string bytes;
    bool content = false;
    for (const auto& name : common::listSorted(emails, "*.run", common::Entries::All)) {
        if (name.text.front() == '.') continue;
        const fs::path file = name.in(emails);
        if (const auto why = notAFile(file)) {
            setAsideUnsendable(file, *why);
            continue;
        }
        const auto data = common::readFile(file);
        if (!data) {
            // Read whole or not at all: a file that fails stays for the next run.
            log("Error reading events: cannot read " + file.string(), sw_.encipher ? Level::Errors : Level::Always);
            continue;
        }
        if (const auto line = lineThatCannotTravel(*data)) {
            setAsideUnsendable(file, "not an event: " + *line);
            continue;
        }
        if (!sw_.encipher) {
            for (const auto& line : common::splitLines(*data)) {
                if (line.empty()) continue;
                log("Queuing File: " + line, Level::Always);
                plain += line;
                plain += kRecordEnd;
                content = true;
            }
            sent.push_back(file);
            continue;
        }
        std::string own;
        bool fileContent = false;
        std::size_t lineBytes = 0;
        for (char c : *data) {
            if (c == '\r') continue;
            if (c == '\n') {
                if (lineBytes > 0) {
                    own += kRecordEnd;
                    fileContent = true;
                }
                lineBytes = 0;
                continue;
            }
            own += c;
            ++lineBytes;
        }
        if (lineBytes > 0) {
            own += kRecordEnd;
            fileContent = true;
        }
        if (bytes.size() + own.size() > kMaxPayloadBytes) {
            // The mail is full; this file goes with the next one.
            log("Queue too long for one mail, left for the next run: " + name.text, Level::Always);
            continue;
        }
        bytes += own;
        content = content || fileContent;
        log("Queueing Event File: " + name.text, Level::Always);
        sent.push_back(file);
    }
    if (!content) return Submission::Nothing;

    OutgoingMail m;
    if (sw_.encipher) {
        if (key_.bytes.empty()) {
            log("SMTP: Exception sending events: no mail key configured", Level::Always);
            log("Error sending events", Level::Debug);
            return Submission::Failed;
        }
        std::string subject = cfg_.subject;
        if (subject.find(" Encrypted") == std::string::npos) subject += " Encrypted";
        m.subject = subject;
        m.body = eventMailBody(EncipherEvents(bytes, dateLine(localTm(hooks_.clock())), key_));
    } else {
        m.subject = cfg_.subject;
        m.encoding = submissionEncoding(sw_.encodingWord);
        m.charset = sw_.charset;
        m.contentType = sw_.contentType;
        m.transferEncoding = sw_.transferEncoding;
        m.body = eventMailBody(plain);
    }
    m.fromName = cfg_.peer;
    m.fromAddress = cfg_.peer;
    m.to = {cfg_.own};
    m.receiptTo = cfg_.peer;
    m.date = std::chrono::system_clock::to_time_t(hooks_.clock());
    m.heloDomain = cfg_.helo;
    const NetError e = sendMail(SmtpEnvelope{cfg_.peer, m.to, buildMail(m)}, false);
    closeSmtp();
    if (e) {
        if (e.connectFailed)
            log("SMTP: Exception connecting to server: " + e.text, Level::Errors);
        else
            log("SMTP: Exception sending events: " + e.text, Level::Always);
        log("Error sending events", Level::Debug);
        return Submission::Failed;
    }
    log("Send events OK", Level::Always);
    for (const auto& file : sent) {
        std::error_code ec;
        if (!fs::remove(file, ec) && ec) log("Error deleting " + file.string() + ": " + ec.message(), Level::Always);
    }
    return Submission::Sent;
}

} // namespace postlink
