#include "modemsim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace modemsim {

namespace {
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
std::string hex2(unsigned v) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}
std::string swapped(std::string digits) {
    if (digits.size() % 2) digits.push_back('F');
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(digits[i + 1]);
        out.push_back(digits[i]);
    }
    return out;
}
const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
} // namespace

Script parseScript(std::string_view text) {
    Script s;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto sp = line.find(' ');
        std::string word = line.substr(0, sp);
        std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (word == "silence")
            s.silence = true;
        else if (word == "error")
            s.error = true;
        else if (word == "partial")
            s.partial = true;
        else if (word == "refuse-send")
            s.refuseSend = true;
        else if (word == "unfinished-listing")
            s.unfinishedListing = true;
        else if (word == "send-delay")
            s.sendDelayMs = std::atoi(arg.c_str());
        else if (word == "echo")
            s.echo = true;
        else if (word == "pdu-mode")
            s.pduMode = true;
        else if (word == "first-index")
            s.firstIndex = std::atoi(arg.c_str());
        else if (word == "battery")
            s.battery = std::atoi(arg.c_str());
        else if (word == "signal")
            s.signal = std::atoi(arg.c_str());
        else if (word == "pdu")
            s.inbox.push_back(Stored{0, arg, "", "", ""});
        else if (word == "text") {
            Stored st;
            auto a = arg.find('|'), b = arg.find('|', a == std::string::npos ? a : a + 1);
            if (b == std::string::npos) continue;
            st.sender = arg.substr(0, a);
            st.date = arg.substr(a + 1, b - a - 1);
            for (std::size_t i = b + 1; i < arg.size(); ++i) {
                if (arg[i] == '\\' && i + 1 < arg.size() && arg[i + 1] == 't') {
                    st.text.push_back('\t');
                    ++i;
                } else {
                    st.text.push_back(arg[i]);
                }
            }
            s.inbox.push_back(st);
        }
    }
    for (std::size_t i = 0; i < s.inbox.size(); ++i) s.inbox[i].index = s.firstIndex + static_cast<int>(i);
    return s;
}

Modem::Modem(Script script) : script_(std::move(script)) {
    for (std::size_t i = 0; i < script_.inbox.size(); ++i)
        if (script_.inbox[i].index == 0) script_.inbox[i].index = script_.firstIndex + static_cast<int>(i);
}

void Modem::onCommand(CommandHook hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<Sent> Modem::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
std::vector<int> Modem::deleted() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}
std::vector<Stored> Modem::inbox() const {
    std::lock_guard lock(mutex_);
    return script_.inbox;
}
std::vector<std::string> Modem::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

// SMS-DELIVER with 8-bit data, so every byte of the text (TAB too) arrives.
std::string Modem::deliverPdu(const Stored& s) {
    std::string digits;
    for (char c : s.sender)
        if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    std::string d = s.date; // yy/MM/dd,hh:mm:ss+zz
    std::string ts;
    for (std::size_t p : {0u, 3u, 6u, 9u, 12u, 15u}) ts += p + 2 <= d.size() ? swapped(d.substr(p, 2)) : "00";
    ts += "00";
    std::string pdu = "07918406921511F104" + hex2(static_cast<unsigned>(digits.size())) + "91" + swapped(digits) +
                      "0004" + ts + hex2(static_cast<unsigned>(s.text.size()));
    for (unsigned char c : s.text) pdu += hex2(c);
    return pdu;
}

std::string Modem::listing() {
    std::string out;
    for (const auto& s : script_.inbox) {
        if (script_.pduMode) {
            std::string pdu = s.pdu.empty() ? deliverPdu(s) : s.pdu;
            out += "\r\n+CMGL: " + std::to_string(s.index) + ",0,," + std::to_string(pdu.size() / 2 - 8) + "\r\n" + pdu;
        } else {
            if (s.sender.empty()) continue;
            out += "\r\n+CMGL: " + std::to_string(s.index) + ",\"REC UNREAD\",\"" + s.sender + "\",,\"" + s.date +
                   "\"\r\n" + s.text;
        }
    }
    if (script_.unfinishedListing) return out + "\r\n";
    return out + "\r\n" + kOk;
}

std::string Modem::command(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.front() == '\n' || line.front() == 0x1A)) line.erase(0, 1);
    if (line.empty()) return {};
    if (hook_ && !hook_(line)) return {};
    commands_.push_back(line);
    std::string echo = script_.echo ? line + "\r" : "";
    if (script_.silence) return {};
    if (script_.error) return echo + kError;
    std::string u = upper(line);
    if (u.rfind("AT", 0) != 0) return echo + kError;
    if (u == "ATE0") {
        script_.echo = false;
        return echo + kOk;
    }
    if (u == "ATE1") {
        script_.echo = true;
        return echo + kOk;
    }
    if (u.rfind("AT+CMGF=", 0) == 0) {
        script_.pduMode = u.substr(8) == "0";
        return echo + kOk;
    }
    if (u.rfind("AT+CMGL", 0) == 0) return echo + listing();
    if (u.rfind("AT+CMGS=", 0) == 0) {
        inPrompt_ = true;
        promptArg_ = line.substr(8);
        body_.clear();
        return echo + "\r\n> ";
    }
    if (u.rfind("AT+CMGD=", 0) == 0) {
        int n = std::atoi(u.c_str() + 8);
        for (auto it = script_.inbox.begin(); it != script_.inbox.end(); ++it) {
            if (it->index == n) {
                script_.inbox.erase(it);
                deleted_.push_back(n);
                return echo + kOk;
            }
        }
        return echo + "\r\n+CMS ERROR: 321\r\n";
    }
    if (u == "AT+CBC") return echo + "\r\n+CBC: 0," + std::to_string(script_.battery) + "\r\n" + kOk;
    if (u == "AT+CSQ") return echo + "\r\n+CSQ: " + std::to_string(script_.signal) + ",99\r\n" + kOk;
    return echo + kOk;
}

std::string Modem::feed(std::string_view in) {
    std::lock_guard lock(mutex_);
    std::string out;
    for (char c : in) {
        if (inPrompt_) {
            if (c == 0x1A) {
                inPrompt_ = false;
                if (script_.silence) continue;
                if (script_.echo) out += body_;
                if (script_.refuseSend) {
                    out += "\r\n+CMS ERROR: 500\r\n";
                } else {
                    sent_.push_back({promptArg_, body_});
                    out += "\r\n+CMGS: " + std::to_string(++reference_) + "\r\n" + kOk;
                }
            } else if (c == 0x1B) {
                inPrompt_ = false;
                if (!script_.silence) out += kOk;
            } else if (!(c == '\n' && body_.empty())) { // the LF after the command's CR
                body_.push_back(c);
            }
            continue;
        }
        if (c == '\r') {
            out += command(line_);
            line_.clear();
        } else if (c == '\n' && line_.empty()) {
            // the LF after a CR
        } else {
            line_.push_back(c);
        }
    }
    return out;
}

PtyServer::PtyServer(Modem& modem) : modem_(modem) {}
PtyServer::~PtyServer() { stop(); }

bool PtyServer::start(std::string* error) {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        if (error) *error = "openpty failed";
        return false;
    }
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A program the test starts must not hold the line open itself: it
    // would never see the modem hang up.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
    thread_ = std::thread([this] { run(); });
    return true;
}

void PtyServer::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

void PtyServer::run() {
    auto writeAll = [this](std::string_view bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    char buf[4096];
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) continue;
        std::string out = modem_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        // A network takes its time to take a message.
        if (modem_.sendDelayMs() > 0 && out.find("+CMGS:") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(modem_.sendDelayMs()));
        if (!modem_.partialWrites()) {
            writeAll(out);
            continue;
        }
        for (std::size_t i = 0; i < out.size() && !stop_; i += 3) {
            writeAll(std::string_view(out).substr(i, 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

} // namespace modemsim
