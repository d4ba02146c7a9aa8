#pragma once
// textrelay's message files: the outbox "smsout/", the inbox "smsin/", the
// event files in "emails/" and the battery and signal warnings.

#include "common/takenfiles.h"
#include "gateways/textrelay/pdu.h"
#include "gateways/textrelay/settings.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace textrelay {

// Control characters (below 32 and DEL) dropped; "/", ":", "\", ">", "<" and "." become "_".
std::string SmsFileName(std::string_view text);
// A number that may go into an AT command: an optional leading "+", then
// 1 to 20 digits.
bool isValidNumber(std::string_view number);
// A sender is registered when its digits equal an entry's (a leading "+"
// ignored on both) or when the last 9 or more digits of both agree.
// Alphanumeric and empty senders never are.
bool isRegistered(std::string_view sender, const std::vector<std::string>& registered);
struct Outgoing {
    bool present = false;
    std::string number; // as sent
    std::string text;   // as sent
    std::filesystem::path path;
    std::string body;     // the PDU or the text written after the prompt
    std::string argument; // after "AT+CMGS="
};

class Messages {
public:
    using Sink = std::function<void(const std::string&)>;
    Messages(std::filesystem::path base, const Settings& settings, Sink admem);

    // The first file of "smsout/*.txt" (in name order) older than 0.432 s.
    // Unusable files (bad number, unreadable) are moved aside on the way.
    Outgoing NextOutgoingSms();
    // The modem confirmed `msg`: rename its file to ".snt".
    void markSent(const Outgoing& msg);
    // The modem refused the message; after kRefusalBound refusals in a run
    // the file is moved aside.
    void refused(const Outgoing& msg, std::string_view reason);
    static constexpr int kRefusalBound = 3;

    // At the start of a run: names the files of the messages a killed run
    // noted as taken but had not named yet, and removes what it staged and
    // never noted (those messages are still on the SIM).
    void recover();

    // Read a complete listing; the result is the message numbers to delete:
    // a message that could not be written where it belongs stays on the SIM
    // for the next listing. Each message is noted as taken ("sms.taken")
    // before its files get their names, and is only deleted when it comes
    // again, so a run ended anywhere never makes its events twice.
    std::vector<int> ReadSmsListPdu(std::string_view listing);
    std::vector<int> ReadSmsListText(std::string_view listing);
    void StoreSmsEvents(std::string_view text);
    void CheckBatterySignal(const std::vector<std::string>& params);

private:
    void moveAside(const std::filesystem::path& file, std::string_view reason);
    // An outbox item that can never be sent (a link, a pipe, a folder, a
    // file that can not be read): into "failed/" beside it, said once; left
    // where it is, said once, when "failed" is no real folder.
    void setAside(const std::filesystem::path& file, const std::string& why);
    // False when the message should have been stored and could not be.
    // `ids`: the message's entries on the SIM, noted as taken with its files.
    bool handleMessage(const std::string& sender, bool alphanumeric, const std::string& timeStamp,
                       const std::string& text, bool events, const std::vector<std::string>& ids);
    // Notes `ids` as taken, then names the files; false (and said why) when
    // the message must stay on the SIM untaken.
    bool take(common::StagedFiles& files, const std::vector<std::string>& ids, const std::string& what);
    // Names the staged files of noted messages; false while one is left.
    bool namePending();
    void saySetAside();
    // False (said once) when the note of taken messages is there but
    // cannot be read: nothing is taken or deleted then.
    bool noteReadable();
    // A folder as the log names it: below the base, or whole.
    std::string shownFolder(const std::filesystem::path& folder) const;
    // Before a listing is read: names what waits, and the taken notes of
    // messages no longer listed go; false when the note cannot be read
    // (nothing is taken or deleted then). A file that still waits for its
    // name holds no other message back.
    bool beginListing(const std::set<std::string>& listed);
    // Adds the event files of `text` to `files`; false when one cannot be written.
    bool stageEvents(common::StagedFiles& files, std::string_view text);

    std::filesystem::path base_;
    Settings settings_;
    Sink admem_;
    pdu::ConcatJoiner joiner_;
    std::map<std::string, int> refusals_;
    common::TakenFiles taken_;
    bool pendingSaid_ = false;
    bool unreadableSaid_ = false;
    std::set<std::string> asideSaid_;
};

// The hidden names under which the files of a message wait for their own.
inline constexpr const char* kStagedStem = ".textrelay-staged";
// The messages taken from the SIM and not yet deleted there.
inline constexpr char kTakenNote[] = "sms.taken";
// The folders a message's files are staged in.
std::vector<std::filesystem::path> stagingFolders(const std::filesystem::path& base);

} // namespace textrelay
