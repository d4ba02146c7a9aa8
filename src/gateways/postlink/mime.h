#pragma once
// Reading and building mail messages (GMime). Texts on our side are code
// page 1250 bytes; headers and bodies are converted at this boundary.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace postlink {

struct ReceivedMail {
    bool parsed = false;
    std::string subject;     // decoded (RFC 2047), code page 1250
    std::string fromAddress; // the first From mailbox's address
    std::string headers;     // the header block as received
    std::string body;        // the first text part, decoded, code page 1250
};

ReceivedMail parseMail(std::string_view raw);

struct OutgoingMail {
    std::string fromName;    // code page 1250
    std::string fromAddress;
    std::vector<std::string> to; // addresses
    std::string receiptTo;       // read-receipt address, may be empty
    std::string subject;         // code page 1250
    std::string charset = "windows-1250";
    std::string contentType = "text/plain";
    std::string transferEncoding = "8bit"; // "" lets the builder choose
    std::string body;                      // code page 1250
    std::time_t date = 0;
    std::string heloDomain; // for the Message-Id
};

// The message bytes with CRLF line ends.
std::string buildMail(const OutgoingMail& mail);

// An address list as typed ("a@b, Name <c@d>") to bare addresses.
std::vector<std::string> parseAddressList(std::string_view text);

} // namespace postlink
