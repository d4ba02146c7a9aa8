/*
 * Turns the modem's SIM listings into message and event files, and hands out the files waiting in
 * "smsout" one at a time. An incoming entry runs from a list reader through handleMessage, and
 * stageEvents where events are wanted, to take, which stores the files and notes the message's
 * ids. The readers return the SIM indexes that may now be deleted; whatever could not be stored is
 * left out and comes again with a later listing. For sending, each message from NextOutgoingSms
 * has to be answered with markSent or refused, as its file is otherwise offered again.
 */
#include "common/fsx.h"
#include "gateways/textrelay/messages.h"

#include "common/diskname.h"
#include "common/fdio.h"
#include "common/hex.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/textfile.h"
#include "common/uniquefile.h"

#include <chrono>
#include <map>
#include <set>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = common::fsx;

namespace textrelay {

namespace {

// Upper bound for a SIM index read from a listing. Index 0 doubles as the value for "no usable
// index", and the readers never put it on the delete list.
constexpr int kMaxIndex = 65535;

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Lines of a modem answer, split at LF with the CR before it removed.
std::vector<std::string> answerLines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // An LF at the very end adds no empty line: "OK\r\n" gives one line, while "OK\r\n\r\n" gives
    // "OK" and an empty one. Text after the last LF still counts as a line.
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(std::move(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Gives the number without one leading plus, or an empty string if any other character is not a
// digit. Callers take the empty result as "not a phone number", so "INFO" and "+" end up the same.
std::string digitsOf(std::string_view number) {
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    for (char c : number)
        if (c < '0' || c > '9') return {};
    return std::string(number);
}

// Makes a file name from an event's own text, so "Fire; 1" becomes "Fire- 1". Dots are replaced
// only if the name is still not accepted as safe, and a name with nothing but blanks left becomes
// "event", so the result is never empty.
std::string eventFileName(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == ';')
            out.push_back('-');
        else if (c == '>' || c == '<' || c == ':' || c == '"' || c == '?' || c == '/' || c == '\\' || c < 32 ||
                 c == 127)
            out.push_back(' ');
        else
            out.push_back(static_cast<char>(c));
    }
    if (!common::isSafeName(out))
        for (char& c : out)
            if (c == '.') c = '_';
    if (common::trim(out).empty()) out = "event";
    return out;
}

} // namespace

// Drops control characters and replaces path characters and dots by "_", so "24/05/06,07:08:09+08"
// becomes "24_05_06,07_08_09+08". Different inputs can give the same result, and an empty input
// stays empty.
std::string SmsFileName(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 32 || c == 127) continue;
        if (c == '/' || c == ':' || c == '\\' || c == '>' || c == '<' || c == '.')
            out.push_back('_');
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Accepts 1 to 20 digits with an optional leading plus. NextOutgoingSms relies on this to look at
// the first character of the number without testing for an empty string.
bool isValidNumber(std::string_view number) {
    std::string d = digitsOf(number);
    return !d.empty() && d.size() <= 20;
}

// Compares digits only, then accepts two numbers that agree in all digits of the shorter one,
// counted from the end, if that is at least nine. A registered "601234567" thus matches the sender
// "+48601234567", while an eight-digit entry has to be equal in full. Entries that are not numbers
// are skipped, and a sender that is no number matches nothing.
bool isRegistered(std::string_view sender, const std::vector<std::string>& registered) {
    std::string s = digitsOf(sender);
    if (s.empty()) return false;
    for (const auto& entry : registered) {
        std::string e = digitsOf(common::trim(entry));
        if (e.empty()) continue;
        if (e == s) return true;
        std::size_t n = std::min(e.size(), s.size());
        if (n >= 9 && e.compare(e.size() - n, n, s, s.size() - n, n) == 0) return true;
    }
    return false;
}

namespace {

// What makes one entry of the SIM the message it is: where it is stored,
// who sent it when, and a digest of its text (and of its place among the
// parts of a longer message). No control characters.
std::string messageId(int index, const std::string& sender, const std::string& timeStamp, std::string_view text,
                      const pdu::Concat& concat = {}) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    auto mix = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    mix(text);
    // Two parts of a long message can carry the same text, so the part's place goes into the
    // digest as well. A message in one piece is digested by its text alone.
    if (concat.present)
        mix("\x1f" + std::to_string(concat.reference) + "/" + std::to_string(concat.parts) + "/" +
            std::to_string(concat.number));
    static const char* digits = "0123456789abcdef";
    std::string digest;
    // Writes the highest four bits first, from shift 60 down to 0, which gives 16 digits with
    // leading zeros kept. Ids are compared with those noted earlier, so a change to the digest or
    // the layout makes noted messages look new.
    for (int shift = 60; shift >= 0; shift -= 4) digest.push_back(digits[(h >> shift) & 15]);
    return std::to_string(index) + " " + SmsFileName(sender) + " " + SmsFileName(timeStamp) + " " + digest;
}

} // namespace

// Lists the folders handleMessage and stageEvents can stage files in, for the clean-up in recover.
// A new target folder has to be added here too, or its leftovers stay. If "unregistered" can not
// be listed, its entries are left out but the fixed folders are still returned.
std::vector<fs::path> stagingFolders(const fs::path& base) {
    std::error_code ec;
    std::vector<fs::path> folders{common::findCaseInsensitive(base, "emails")};
    const fs::path smsin = common::findCaseInsensitive(base, "smsin");
    folders.push_back(smsin);
    const fs::path unregistered = common::findCaseInsensitive(smsin, "unregistered");
    for (auto it = fs::directory_iterator(unregistered, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        folders.push_back(it->path());
    folders.push_back(unregistered);
    return folders;
}

// Shortens a path for the log: "smsin" under the base is shown as just that, while a folder
// outside the base, whose relative path is empty or starts with "..", is shown in full.
std::string Messages::shownFolder(const fs::path& folder) const {
    const fs::path rel = folder.lexically_relative(base_);
    return rel.empty() || *rel.begin() == ".." ? folder.string() : rel.generic_string();
}

// The parameter has been moved from by the time taken_ is built, so taken_ uses the member base_,
// which therefore has to be declared before it in the class.
Messages::Messages(fs::path base, const Settings& settings, Sink admem)
    : base_(std::move(base)), settings_(settings), admem_(std::move(admem)),
      taken_(base_, base_ / kTakenNote, kStagedStem) {}

// Tries again to give staged files of earlier messages their final names. pendingSaid_ keeps a
// lasting failure down to one log line, and a full success resets it so that a later failure is
// reported again.
bool Messages::namePending() {
    std::string error;
    const bool all = taken_.namePending(error);
    saySetAside();
    if (!all && !pendingSaid_) admem_("Can not name a file of a message taken before: " + error);
    pendingSaid_ = !all;
    return all;
}

void Messages::saySetAside() {
    for (const std::string& line : taken_.setAsideLines()) admem_("A file of a message taken: " + line);
}

// Gate for everything that depends on the note. The failure is logged once, while the test itself
// is repeated with every call.
bool Messages::noteReadable() {
    if (taken_.readable()) return true;
    // Without it a message taken before would be taken again.
    if (!unreadableSaid_)
        admem_("Can not read " + std::string(kTakenNote) + ": " + taken_.readError() +
               "; no message is taken until it can be read");
    unreadableSaid_ = true;
    return false;
}

// Clean-up after an earlier run. Pending files are named before unclaimed ones are removed, and
// nothing is touched while the note can not be read, since it is the record of which staged files
// belong to a message taken.
void Messages::recover() {
    if (!noteReadable()) return;
    if (taken_.pending()) namePending();
    const std::vector<fs::path> folders = stagingFolders(base_);
    taken_.removeUnclaimed(folders);
    // Working files of a copy killed while writing (its own or an earlier one's).
    for (const fs::path& folder : folders) common::removeDeadWorkingFiles(folder);
}

// Tells the note which ids the SIM still lists, before any entry is handled. `listed` has to hold
// the whole listing, as an id missing from it counts as gone from the SIM. False comes only from
// an unreadable note, and the caller then takes and deletes nothing; other failures are logged and
// the listing goes on.
bool Messages::beginListing(const std::set<std::string>& listed) {
    if (!noteReadable()) return false;
    std::string namingError, error;
    const bool all = taken_.beginListing([&](const std::string& id) { return listed.count(id) > 0; }, namingError, error);
    saySetAside();
    if (!all && !pendingSaid_) admem_("Can not name a file of a message taken before: " + namingError);
    pendingSaid_ = !all;
    if (!error.empty()) admem_("Can not note the messages taken: " + error);
    return true;
}

// Hands the staged files and the message's ids to the note in one step. True means the message may
// leave the SIM, which includes two partial failures: files that were set aside and a note that
// could not be updated. `what` only words the log lines.
bool Messages::take(common::StagedFiles& files, const std::vector<std::string>& ids, const std::string& what) {
    std::string error;
    switch (taken_.take(files, ids, error)) {
    case common::TakenFiles::Took::Refused:
        // Without ids there is no message on the SIM to speak of, so the log line is left out.
        if (ids.empty()) return false;
        admem_("Can not note the message as taken: " + error + "; it stays on the SIM");
        return false;
    case common::TakenFiles::Took::NamingLeft:
        admem_("Can not store " + what + " in " + shownFolder(files.failedFolder()) + ": " + files.error() +
               "; it is stored with the next run");
        return false;
    case common::TakenFiles::Took::SetAside:
        admem_("Can not store " + what + " in " + shownFolder(files.failedFolder()) + ": " + files.error());
        saySetAside();
        return true;
    case common::TakenFiles::Took::NoteLeft:
        admem_("Can not note the messages taken: " + error);
        return true;
    case common::TakenFiles::Took::Done: break;
    }
    return true;
}

// Renames "a.txt" to "a.bad", which the "*.txt" listing of NextOutgoingSms no longer finds. An
// older "a.bad" is deleted first, so just the latest one is kept.
void Messages::moveAside(const fs::path& file, std::string_view reason) {
    fs::path bad = file;
    bad.replace_extension(".bad");
    std::error_code ec;
    fs::remove(bad, ec);
    fs::rename(file, bad, ec);
    if (ec) {
        // A file that cannot be renamed would block the queue for good.
        fs::remove(file, ec);
        admem_("Removed bad message file " + file.filename().string() + ": " + std::string(reason));
        return;
    }
    admem_("Moved aside " + file.filename().string() + ": " + std::string(reason));
}

// Moves an entry that can not be read as a message into the "failed" folder beside it. If that
// does not work the entry stays and is met again with each call of NextOutgoingSms, so asideSaid_
// limits the log to one line per name.
void Messages::setAside(const fs::path& file, const std::string& why) {
    const fs::path dir = file.parent_path();
    const fs::path failed = dir / "failed";
    const std::string name = file.filename().string();
    const std::string shown = shownFolder(dir) + "/" + name;
    // Only into a real folder of the installation: through a link it would
    // land anywhere.
    struct stat st {};
    // A "failed" that does not exist yet passes this test; only an existing entry of another kind
    // stops the move.
    if (::lstat(failed.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (asideSaid_.insert(name).second)
            admem_("Can not send " + shown + ": " + why + "; " + shownFolder(failed) +
                   " is not a folder, so it stays where it is");
        return;
    }
    const common::Placed placed = common::setAsideInto(
        file, failed,
        common::underscoreNames(common::withoutExtension(name), common::extensionOf(name), common::MarkAt::AfterStem,
                                1000),
        common::Durability::Durable);
    if (placed)
        admem_("Can not send " + shown + ": " + why + "; set aside as " + shownFolder(failed) + "/" +
               placed.path.filename().string());
    else if (asideSaid_.insert(name).second)
        admem_("Can not send " + shown + ": " + why + "; can not set it aside: " + placed.error);
}

// Returns the first message in name order that is ready to send, and deals with unusable entries
// on the way so that they do not hold up those behind them. The returned file is not changed here.
// If nothing is ready, a default Outgoing comes back without `present` being set.
Outgoing Messages::NextOutgoingSms() {
    fs::path dir = common::findCaseInsensitive(base_, "smsout");
    // A name is carried as the bytes the folder listed (one in code page
    // bytes as well): the file is read and marked sent under those bytes.
    auto now = fs::file_time_type::clock::now();
    for (const auto& name : common::listSorted(dir, "*.txt", common::Entries::All)) {
        fs::path path = name.in(dir);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue; // gone meanwhile
        if (!S_ISREG(st.st_mode)) {
            setAside(path, S_ISLNK(st.st_mode) ? "a link, not a message file"
                           : S_ISDIR(st.st_mode) ? "a folder, not a message file"
                                                 : "not a regular file");
            continue;
        }
        std::error_code ec;
        auto written = fs::last_write_time(path, ec);
        // A file changed within the last 432 ms is passed over and left for a later call. `now`
        // was read before the loop, so a file written during the loop has a negative age and is
        // passed over too.
        if (ec || now - written <= std::chrono::milliseconds(432)) continue;
        std::string why;
        auto lines = common::readLines(path, &why);
        if (!lines) {
            setAside(path, why.empty() ? "it can not be read" : why);
            continue;
        }
        Outgoing out;
        out.path = path;
        out.number = common::lineAt(*lines, 0);
        // In the modem's text prompt 0x1A ends the message and 0x1B cancels it, so neither may
        // come from the file's text.
        for (char c : common::lineAt(*lines, 1))
            if (c != 0x1A && c != 0x1B) out.text.push_back(c);
        if (!isValidNumber(out.number)) {
            moveAside(path, "no valid phone number");
            continue;
        }
        if (settings_.pduMode) {
            // The loop below drops a final dot if it is the only one: "Stop." becomes "Stop",
            // while "a.b." stays. Its test for an empty text is needed, as size() - 1 would then
            // equal npos, the "not found" value, and pop_back would run on an empty string.
            if (out.number.front() == '+') out.number.erase(0, 1);
            while (!out.text.empty() && out.text.find('.') == out.text.size() - 1) out.text.pop_back();
            // Removes one blank at a time from the first pair found, until no pair is left: three
            // blanks in a row become one after two rounds.
            for (std::size_t p; (p = out.text.find("  ")) != std::string::npos;) out.text.erase(p, 1);
            auto enc = pdu::EncodePdu(out.number, out.text);
            out.body = enc.pdu;
            out.argument = std::to_string(enc.length);
        } else {
            if (out.number.front() != '+') out.number.insert(0, "+");
            out.body = out.text;
            out.argument = "\"" + out.number + "\"";
        }
        out.present = true;
        return out;
    }
    return {};
}

// Takes a sent file out of the queue by renaming "a.txt" to "a.snt". The name must stop matching
// "*.txt" even when the rename fails, which is why the file is then deleted.
void Messages::markSent(const Outgoing& msg) {
    fs::path snt = msg.path;
    snt.replace_extension(".snt");
    // The listed name's own bytes with another ASCII extension: no text in it.
    std::error_code ec;
    fs::remove(snt, ec);
    fs::rename(msg.path, snt, ec);
    if (ec) {
        // Sent already: never send it twice.
        fs::remove(msg.path, ec);
        admem_("Can not rename " + msg.path.filename().string() + "; removed");
    }
    refusals_.erase(msg.path.filename().string());
}

// Counts refusals per file name, in memory only. Below kRefusalBound the file stays in the queue
// for another try; on reaching it the file is moved aside and its count dropped, so a new file of
// that name starts from zero.
void Messages::refused(const Outgoing& msg, std::string_view reason) {
    int& n = refusals_[msg.path.filename().string()];
    if (++n >= kRefusalBound) {
        moveAside(msg.path, "refused by the modem: " + std::string(reason));
        refusals_.erase(msg.path.filename().string());
    }
}

// Stores one complete message and returns whether it may be deleted from the SIM. All files are
// staged before take is called, so a failure in the text or in any event leaves the whole message
// for the next listing. `events` is true for PDU listings and false for text listings, and `ids`
// holds one id per stored part.
bool Messages::handleMessage(const std::string& sender, bool alphanumeric, const std::string& timeStamp,
                             const std::string& text, bool events, const std::vector<std::string>& ids) {
    std::string shown = "From: " + SmsFileName(sender) + ": <" + text + ">";
    fs::path smsin = common::findCaseInsensitive(base_, "smsin");
    const std::string stem = SmsFileName(sender + "---" + timeStamp);
    common::StagedFiles files(kStagedStem, 200);
    // An alphanumeric sender is free text that could consist of digits, so it is never compared
    // with the registered numbers.
    if (!alphanumeric && isRegistered(sender, settings_.registered)) {
        if (!files.add(smsin, stem, ".txt", text + "\r\n", false)) {
            // Its events wait too: the next listing brings the message again.
            admem_("Can not store the message in " + shownFolder(smsin) + ": " + files.error() + "; it stays on the SIM");
            return false;
        }
        if (events && !stageEvents(files, text)) {
            admem_("Can not store the events of the message in " + shownFolder(files.failedFolder()) + ": " +
                   files.error() + "; it stays on the SIM");
            return false;
        }
        if (!take(files, ids, "the message")) return false;
        admem_(shown);
        return true;
    }
    if (!events) return true;
    // Kept for the user to read; nothing from a stranger is ever opened.
    fs::path unregistered = common::findCaseInsensitive(smsin, "unregistered");
    std::string folder = SmsFileName(sender);
    std::error_code ec;
    fs::path dir;
    // The sender's own folder comes first, then "other". Neither is made here: they exist only if
    // someone set them up, and without them the message is not stored but still reported as done.
    if (common::isSafeName(folder) && fs::is_directory(common::findCaseInsensitive(unregistered, folder), ec))
        dir = common::findCaseInsensitive(unregistered, folder);
    else if (fs::is_directory(common::findCaseInsensitive(unregistered, "other"), ec))
        dir = common::findCaseInsensitive(unregistered, "other");
    if (dir.empty()) return true;
    if (!files.add(dir, stem, ".txt", text + "\r\n", false)) {
        admem_("Can not store the message in " + shownFolder(dir) + ": " + files.error() + "; it stays on the SIM");
        return false;
    }
    if (!take(files, ids, "the message")) return false;
    admem_(shown);
    return true;
}

// Works in two passes, because beginListing needs the ids of the whole listing before the first
// entry is handled. Each entry is a header line followed by its PDU line: "+CMGL: 3,1,,24" gives
// index 3. Returns the indexes to delete.
std::vector<int> Messages::ReadSmsListPdu(std::string_view listing) {
    struct Entry {
        int index;
        pdu::Decoded d;
        std::string id;
    };
    std::vector<Entry> entries;
    std::set<std::string> listed;
    auto lines = answerLines(listing);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsWith(lines[i], "+CMGL:") || i + 1 >= lines.size()) continue;
        std::string_view header = lines[i];
        header.remove_prefix(6);
        int index = common::chkint(common::trim(header.substr(0, header.find(','))), 0, kMaxIndex, 0);
        std::string hex = common::trim(lines[++i]);
        if (hex.size() <= 1) continue;
        auto d = pdu::DecodePdu(hex);
        if (!d.ok) continue; // left on the SIM
        std::string id = messageId(index, d.sender, d.timeStamp, d.text, d.concat);
        listed.insert(id);
        entries.push_back({index, std::move(d), std::move(id)});
    }
    if (!beginListing(listed)) return {};
    std::vector<int> deletes;
    std::map<int, std::string> idAt;
    for (const Entry& e : entries) {
        const pdu::Decoded& d = e.d;
        // The message was stored earlier but is still on the SIM, so it is deleted without being
        // stored a second time.
        if (taken_.has(e.id)) {
            admem_("The message from " + SmsFileName(d.sender) + " of " + d.timeStamp +
                   " was taken before; deleted now");
            if (e.index > 0) deletes.push_back(e.index);
            continue;
        }
        // Remembered for every part, as a joined message comes back from the joiner with indexes
        // only and its ids are looked up here.
        idAt[e.index] = e.id;
        std::string text = d.text;
        std::vector<int> parts;
        if (d.concat.present) {
            auto joined = joiner_.add(d.sender, d.concat, d.text, e.index);
            // Nothing comes back until the last part is in, and until then the parts stay on the
            // SIM. With parts at 3 and 5, the entry at 5 completes the message, and both ids are
            // noted and both indexes deleted together.
            if (!joined) continue;
            text = joined->text;
            parts = joined->indices;
        } else {
            parts = {e.index};
        }
        std::vector<std::string> ids;
        for (int n : parts)
            if (auto it = idAt.find(n); it != idAt.end()) ids.push_back(it->second);
        if (!handleMessage(d.sender, d.alphanumericSender, d.timeStamp, text, true, ids)) continue;
        for (int n : parts)
            if (n > 0) deletes.push_back(n);
    }
    return deletes;
}

namespace {
struct ListHeader {
    int index = 0;
    std::string sender, date;
};

// ": 1,"REC UNREAD","+48601234567",,"24/05/06,07:08:09+08""
bool ParseListHeader(std::string_view header, ListHeader& h) {
    std::size_t comma = header.find(',');
    // The header still starts with its colon, so the number is taken from position 1 up to the
    // first comma: ": 12,..." has the comma at 4 and gives three characters, " 12". The index is
    // set before any check can fail, so the caller has it for refused headers too.
    h.index = common::chkint(
        common::trim(header.substr(std::min<std::size_t>(1, header.size()),
                                   comma == std::string_view::npos ? std::string_view::npos : comma - 1)),
        0, kMaxIndex, 0);
    // Copies the next quoted text from `from` on and returns the position after its closing quote,
    // or npos if there is no complete pair.
    auto quoted = [&](std::size_t from, std::string& out) -> std::size_t {
        std::size_t a = header.find('"', from);
        if (a == std::string_view::npos) return a;
        std::size_t b = header.find('"', a + 1);
        if (b == std::string_view::npos) return b;
        out = std::string(header.substr(a + 1, b - a - 1));
        return b + 1;
    };
    std::string status;
    std::size_t p = quoted(0, status);
    // Only received messages have a status starting with "REC "; stored outgoing ones are refused
    // here.
    if (p == std::string_view::npos || !startsWith(status, "REC ")) return false;
    p = quoted(p, h.sender);
    if (p == std::string_view::npos) return false;
    std::erase(h.sender, '+');
    if (h.sender.empty()) return false;
    // The name field, quoted or not, up to its comma.
    std::size_t c = header.find(',', p);
    if (c == std::string_view::npos) return false;
    // A quoted name may contain commas, so it is skipped by its quotes. For an empty name c moves
    // onto the very next comma, which the search after this block then finds.
    if (c + 1 < header.size() && header[c + 1] == '"') {
        std::string name;
        c = quoted(c + 1, name);
        if (c == std::string_view::npos) return false;
    } else {
        c = c + 1;
    }
    c = header.find(',', c);
    if (c == std::string_view::npos) return false;
    return quoted(c, h.date) != std::string_view::npos;
}
} // namespace

// Counterpart of ReadSmsListPdu for text mode, with the same two passes. It stores messages of
// registered senders only, and never reads events from them.
std::vector<int> Messages::ReadSmsListText(std::string_view listing) {
    struct Entry {
        ListHeader h;
        bool accepted;
        std::string text, id;
    };
    std::vector<Entry> entries;
    std::set<std::string> listed;
    auto lines = answerLines(std::string(listing) + "\r\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!startsWith(lines[i], "+CMGL")) continue;
        std::string_view header = lines[i];
        header.remove_prefix(5);
        Entry e;
        e.text = i + 1 < lines.size() ? lines[++i] : std::string();
        e.accepted = ParseListHeader(header, e.h);
        e.id = messageId(e.h.index, e.h.sender, e.h.date, e.text);
        listed.insert(e.id);
        entries.push_back(std::move(e));
    }
    if (!beginListing(listed)) return {};
    std::vector<int> deletes;
    for (const Entry& e : entries) {
        // handleMessage runs inside the second condition, after the cheaper tests, and only its
        // failure keeps an entry on the SIM. Entries with a refused header, a text under two
        // characters or an unregistered sender fail an earlier test and go on to the delete list
        // without being stored.
        if (taken_.has(e.id)) {
            admem_("The message from " + SmsFileName(e.h.sender) + " of " + e.h.date + " was taken before; deleted now");
        } else if (e.accepted && e.text.size() >= 2 && isRegistered(e.h.sender, settings_.registered) &&
                   !handleMessage(e.h.sender, false, e.h.date, e.text, false, {e.id})) {
            continue;
        }
        if (e.h.index > 0) deletes.push_back(e.h.index);
    }
    return deletes;
}

// Splits the text into events and stages a ".run" file for each. Events ended by a tab are read
// first; once no tab is left, the rest is cut into pieces of 20 characters, each a direct event. A
// malformed event is logged and skipped, while false means that a file could not be staged. A rest
// of one or two characters is ignored.
bool Messages::stageEvents(common::StagedFiles& files, std::string_view text) {
    fs::path emails = common::findCaseInsensitive(base_, "emails");
    std::string rest(text);
    bool directOnly = false;
    while (rest.size() > 2) {
        std::size_t tab = rest.find('\t');
        std::string item, name;
        bool named = !directOnly && tab != std::string::npos;
        if (named) {
            item = rest.substr(0, tab + 1);
            // Cuts the closing "; " and the tab, three characters, so "Fire; 1; 2; \t" is named
            // "Fire; 1; 2".
            name = item.size() >= 3 ? item.substr(0, item.size() - 3) : std::string();
            rest.erase(0, tab + 1);
        } else {
            directOnly = true;
            item = rest.substr(0, 20);
            name = "direct_event";
            rest = rest.size() > 20 ? rest.substr(20) : std::string();
        }
        admem_("Adding: " + name);
        std::string content;
        if (named) {
            std::size_t a = item.find("; ");
            std::size_t b = a == std::string::npos ? a : item.find("; ", a + 2);
            if (b == std::string::npos) {
                admem_("Not an event: " + name);
                continue;
            }
            // The first two fields share a line and each further field gets its own: "Fire; 1; 2;
            // 3; \t" gives the lines "Fire; 1", "2" and "3". What follows the last "; ", here the
            // tab, is dropped.
            content = item.substr(0, b) + "\r\n";
            std::string remainder = item.substr(b + 2);
            // Every part ended by "; " is a line, a one-character last part too.
            for (;;) {
                std::size_t p = remainder.find("; ");
                if (p == std::string::npos) break;
                content += remainder.substr(0, p) + "\r\n";
                remainder.erase(0, p + 2);
            }
        } else {
            bool hex = item.size() == 20;
            for (char c : item) hex = hex && common::isHexDigit(c);
            if (!hex) {
                admem_("Not an event: " + item);
                continue;
            }
            content = "SMS Event; Direct Event\r\n";
            for (int i = 0; i < 8; ++i) content += "\r\n";
            content += "Direct Event Dont change this file\r\n";
            // The 20 hex digits are read in pairs, which gives ten numbers on ten lines. The
            // length check above keeps item[i + 1] within the string.
            for (std::size_t i = 0; i < 20; i += 2)
                content += std::to_string(common::hextochars(item[i], item[i + 1])) + "\r\n";
        }
        if (!files.add(emails, eventFileName(name), ".run", content, true)) return false;
    }
    return true;
}

// Stores events that belong to no message on the SIM, so the files are committed directly and no
// id is noted.
void Messages::StoreSmsEvents(std::string_view text) {
    common::StagedFiles files(kStagedStem, 200);
    if (!stageEvents(files, text) || !files.commit(true)) admem_("Can not create the event files: " + files.error());
}

// Collects warnings from the modem's answers and queues them as ordinary messages in "smsout".
// With a battery threshold of 20, "+CBC: 0,15" loses its comma, "015" is read as 15, and "Batery
// Low: 15%, " is added.
void Messages::CheckBatterySignal(const std::vector<std::string>& params) {
    std::string warning;
    for (const auto& line : params) {
        if (auto p = line.find("+CBC: "); p != std::string::npos) {
            std::string t = line.substr(p + 6);
            if (auto c = t.find(','); c != std::string::npos) t.erase(c, 1);
            int level = common::chkint(common::trim(t), 0, 100, 100);
            if (level < settings_.batteryThreshold) warning += "Batery Low: " + std::to_string(level) + "%, ";
        }
        if (auto p = line.find("+CSQ: "); p != std::string::npos) {
            std::string w = common::trim(line.substr(p + 6));
            int level = common::chkint(common::trim(w.substr(0, w.find(','))), 0, 100, 100);
            if (level < settings_.signalThreshold) warning += "Signal Level Low: " + w + ", ";
        }
    }
    fs::path iter = base_ / "sms.iter";
    std::error_code ec;
    if (warning.empty()) {
        fs::remove(iter, ec);
        return;
    }
    // The first low reading only creates the counter with 0. The next one raises it to 1 and is
    // the one that sends; higher counts are just written back. A reading without warnings deletes
    // the file, so the count starts over.
    if (!fs::exists(iter, ec)) {
        common::writeLines(iter, {"0"}, common::Durability::Snapshot);
        return;
    }
    int n = common::readIntLine(iter, 0, 0, settings_.repeatLimit, 0) + 1;
    common::writeLines(iter, {std::to_string(n)}, common::Durability::Snapshot);
    if (n != 1) return;
    const fs::path smsout = common::findOrMakeFolder(base_, "smsout");
    for (const auto& number : settings_.registered) {
        std::string name = number + "-batery and signal warning.txt";
        if (number.empty() || !common::isSafeName(name)) continue;
        // Number on the first line and text on the second is the layout NextOutgoingSms reads.
        common::writeLines(common::textPath(smsout, name), {number, warning}, common::Durability::Durable);
    }
}

} // namespace textrelay
