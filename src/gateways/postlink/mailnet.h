#pragma once
// POP3 and SMTP through libcurl. Every call blocks; `aborted` is asked
// during transfers and ends one at once (the run limit). The protocol trace
// goes to `trace` with passwords and authentication answers masked.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

typedef void CURL;

namespace postlink {

struct Account {
    std::string host;
    int port = 0;
    std::string user;
    std::string password;
};

struct NetHooks {
    std::function<bool()> aborted;
    std::function<void(const std::string&)> trace;
    // The moments of a connection as libcurl tells them: each status text
    // (connecting, connected, closing, a failure), the connection made, the
    // message's data begun (SMTP), the connection closed.
    std::function<void(const std::string&)> status;
    std::function<void()> connected;
    std::function<void()> dataBegins;
    std::function<void()> closed;
    // A recipient the server refused, with its reply (SMTP).
    std::function<void(const std::string& address, const std::string& reply)> recipientRefused;
};

struct NetError {
    std::string text;           // empty: success
    bool connectFailed = false; // no connection or login refused
    long responseCode = 0;      // the server's last reply code
    bool tooLarge = false;      // the server sent more than the answer may hold
    bool refused = false;       // the server answered the command with an error
    bool loginRefused = false;  // connected, but the login was refused
    explicit operator bool() const { return !text.empty(); }
};

// An event mail carries at most 100001 bytes of events; four megabytes hold
// them in any transfer encoding, with headers and a few parts besides.
inline constexpr std::size_t kMaxMailBytes = std::size_t(4) << 20;
// A LIST or UIDL answer: a line of under 80 bytes a waiting message, so
// a mailbox of over ten thousand messages.
inline constexpr std::size_t kMaxListingBytes = std::size_t(1) << 20;

// A waiting message and the size the server gives for it.
struct Listed {
    int number = 0;
    std::uint64_t size = 0;
};

// One POP3 login; QUIT (which makes deletions final) when closed.
class Pop3Session {
public:
    Pop3Session(Account account, NetHooks hooks);
    ~Pop3Session();
    Pop3Session(const Pop3Session&) = delete;
    Pop3Session& operator=(const Pop3Session&) = delete;

    // Logs in on first use. The waiting messages, in the server's order.
    NetError list(std::vector<Listed>& messages);
    // Each message's unique id (UIDL), by number. A server without UIDL
    // refuses it, and libcurl then ends the login: asked before anything
    // else, that costs nothing, and the next call logs in again.
    NetError uids(std::map<int, std::string>& ids);
    // Succeeds only for the whole message. One longer than kMaxMailBytes is
    // cut off (tooLarge), and the connection with it: the session is lost.
    NetError retrieve(int number, std::string& message);
    NetError remove(int number);
    // QUIT, and the server's answer: success only when it confirmed it, so
    // that every deletion of this login is final. The session is closed.
    NetError quit();
    // QUIT and close; nothing when no connection is open. A session whose
    // connection was lost ends without QUIT, so nothing of it is made final.
    void close();
    // The connection of this login was lost: every further call fails.
    bool lost() const { return lost_; }

private:
    NetError perform(const std::string& path, const char* command, bool noBody, std::string* into,
                     std::size_t most = 0);

    Account account_;
    NetHooks hooks_;
    CURL* curl_ = nullptr;
    bool used_ = false;
    bool lost_ = false;
};

struct SmtpEnvelope {
    std::string from;
    std::vector<std::string> to;
    std::string data; // the message, CRLF
};

// One SMTP connection, reused for every message sent through it.
class SmtpSession {
public:
    SmtpSession(Account account, std::string helo, NetHooks hooks);
    ~SmtpSession();
    SmtpSession(const SmtpSession&) = delete;
    SmtpSession& operator=(const SmtpSession&) = delete;

    NetError send(const SmtpEnvelope& mail);
    void close();
    // A connection is open (the last send left it so).
    bool open() const { return curl_ != nullptr; }
    // The recipients the server refused in the last send, each with its reply.
    const std::vector<std::pair<std::string, std::string>>& refusedRecipients() const { return refusedRecipients_; }

private:
    Account account_;
    std::string helo_;
    NetHooks hooks_;
    CURL* curl_ = nullptr;
    std::vector<std::pair<std::string, std::string>> refusedRecipients_;
};

// curl_global_init once per process.
void initNetwork();

} // namespace postlink
