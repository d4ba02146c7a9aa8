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

// How the message is built: MIME (MIME-Version, Content-Type with the
// charset and Content-Transfer-Encoding), plain text (none of them: the body
// as it is, lines over 998 characters broken), or default (MIME only when
// the body needs it: bytes above 127 or lines over 998 characters).
enum class MailEncoding { Mime, PlainText, Default };

// The encoding a mail file's line 7 names: a non-empty leading part of
// "default", "plaintext" or "mime" in any case; anything else plain text.
MailEncoding mailFileEncoding(std::string_view word);
// The encoding of /en: for event mails: MIME unless the word contains
// "plain" (plain text) or "default" (default; the later test wins).
MailEncoding submissionEncoding(std::string_view word);

struct OutgoingMail {
    MailEncoding encoding = MailEncoding::Mime;
    std::string fromName; // code page 1250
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

// The message bytes, every line ended by CR LF: a CR or LF on its own
// anywhere (a body line holding one) ends a line there, so no server can
// read a line end that another would not.
std::string buildMail(const OutgoingMail& mail);

// An address list as typed ("a@b, Name <c@d>") to bare addresses.
std::vector<std::string> parseAddressList(std::string_view text);

// The same for a list that must give every recipient it names: each item
// between top-level commas is one address. `refused` gets the first item
// that gives none, or more than one, or an address without its "@" between
// a local part and a domain, or holding a control byte (such a list is not
// sent at all).
std::vector<std::string> parseRecipients(std::string_view text, std::string& refused);

// The longest line of a built mail's header, without its CR LF.
std::size_t longestHeaderLine(std::string_view mail);
inline constexpr std::size_t kMaxHeaderLine = 998;

// `text` with every CR and LF on its own made CR LF.
std::string crlfOnly(std::string_view text);

} // namespace postlink
