#pragma once
// A GSM modem as textrelay's script meets it: AT, ATE, AT+CMGF, AT+CMGL in
// PDU and text mode, AT+CMGS with its "> " prompt and Ctrl-Z, AT+CMGD,
// AT+CBC and AT+CSQ, with faults to order. The protocol is a plain class
// (bytes in, bytes out) so tests run it in-process; PtyServer puts it on a pty.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace modemsim {

struct Stored {
    int index = 0;
    std::string pdu; // listed as is in PDU mode
    // Text-mode fields; an entry with a sender is listed in text mode too
    // (and, without a PDU, in PDU mode as 8-bit data).
    std::string sender, date = "24/05/06,07:08:09+08", text;
};

struct Sent {
    std::string argument; // after "AT+CMGS="
    std::string body;     // up to Ctrl-Z
};

// One line each, "#" comments:
//   silence | error | partial | refuse-send | echo | pdu-mode | unfinished-listing
//   send-delay MS     (a sent message is confirmed MS after its Ctrl-Z)
//   first-index N     (indices of the preloaded messages start here)
//   battery N | signal N
//   pdu HEX
//   text SENDER|DATE|TEXT   ("\t" in TEXT is a TAB)
struct Script {
    bool silence = false;    // answers nothing
    bool error = false;      // answers ERROR to every command
    bool partial = false;    // writes its answers a few bytes at a time
    bool refuseSend = false; // +CMS ERROR after every message body
    bool unfinishedListing = false; // AT+CMGL lists the messages but never its final OK
    bool echo = false;
    bool pduMode = false;
    int sendDelayMs = 0;
    int firstIndex = 1;
    int battery = 85;
    int signal = 20;
    std::vector<Stored> inbox;
};
Script parseScript(std::string_view text);

class Modem {
public:
    explicit Modem(Script script);
    // Bytes from the line; returns the answer bytes.
    std::string feed(std::string_view in);
    bool partialWrites() const { return script_.partial; }
    int sendDelayMs() const { return script_.sendDelayMs; }

    // Called with each command line before it is answered, on the line's
    // thread; a hook that returns false loses the command on its way (it
    // is neither carried out nor answered). For tests that act at a point
    // of the conversation.
    using CommandHook = std::function<bool(const std::string&)>;
    void onCommand(CommandHook hook);

    std::vector<Sent> sent() const;
    std::vector<int> deleted() const;
    std::vector<Stored> inbox() const;
    std::vector<std::string> commands() const;

private:
    std::string command(const std::string& line);
    std::string listing();
    static std::string deliverPdu(const Stored& s);

    mutable std::mutex mutex_;
    Script script_;
    std::string line_;
    bool inPrompt_ = false;
    std::string promptArg_, body_;
    int reference_ = 0;
    std::vector<Sent> sent_;
    std::vector<int> deleted_;
    std::vector<std::string> commands_;
    CommandHook hook_;
};

// The modem on the master side of a pty; the slave path is the port.
class PtyServer {
public:
    explicit PtyServer(Modem& modem);
    ~PtyServer();
    bool start(std::string* error = nullptr);
    void stop();
    const std::string& slavePath() const { return slavePath_; }

private:
    void run();
    Modem& modem_;
    int master_ = -1, slave_ = -1;
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace modemsim
