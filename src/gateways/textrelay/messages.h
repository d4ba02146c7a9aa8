#pragma once
// textrelay's message files: the outbox "smsout/", the inbox "smsin/", the
// event files in "emails/" and the battery and signal warnings.

#include "gateways/textrelay/pdu.h"
#include "gateways/textrelay/settings.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace textrelay {

class Staged;

// Characters below 32 dropped; "/", ":", "\", ">", "<" and "." become "_".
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

    // Read a complete listing; the result is the message numbers to delete:
    // a message that could not be written where it belongs stays on the SIM
    // for the next listing.
    std::vector<int> ReadSmsListPdu(std::string_view listing);
    std::vector<int> ReadSmsListText(std::string_view listing);
    void StoreSmsEvents(std::string_view text);
    void CheckBatterySignal(const std::vector<std::string>& params);

private:
    void moveAside(const std::filesystem::path& file, std::string_view reason);
    // False when the message should have been stored and could not be.
    bool handleMessage(const std::string& sender, bool alphanumeric, const std::string& timeStamp,
                       const std::string& text, bool events);
    // Adds the event files of `text` to `files`; false when one cannot be written.
    bool stageEvents(Staged& files, std::string_view text);

    std::filesystem::path base_;
    Settings settings_;
    Sink admem_;
    pdu::ConcatJoiner joiner_;
    std::map<std::string, int> refusals_;
};

// The hidden names under which the files of a message wait for their own.
inline constexpr const char* kStagedStem = ".textrelay-staged";
// Removes what a run ended between writing and naming a message's files
// left behind (the message itself is still on the SIM).
void removeStagedFiles(const std::filesystem::path& base);

} // namespace textrelay
