/*
 * Runs FTP commands and transfers over a single libcurl handle. An operation resolves its path
 * against cwd_, prepare() sets the handle up afresh, and perform() runs it and turns a failure
 * into an exception. Paths travel as absolute ones, so the server's own current folder does not
 * matter. With a firewall, libcurl's socket callbacks open the control connection and log in
 * through a Dialogue before libcurl speaks on it. list() remembers the raw bytes of names that do
 * not encode back to themselves, and later calls on that folder use them.
 */
#include "gateways/webdrop/ftp_client.h"
#include "common/diskname.h"

#include "gateways/webdrop/charset.h"

#include "common/codepage.h"
#include "gateways/shared/boundedtext.h"
#include "gateways/shared/trace.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <mutex>

namespace webdrop {
namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

// curl_global_init() has to run once before the first handle; call_once makes clients built on
// several threads wait for it.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The result of fclose() is dropped here, so get() flushes and checks before the file goes.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A download's file, the errno of its first failed write, and its bound.
struct Sink {
    std::FILE* file = nullptr;
    int error = 0;
    std::size_t most = 0;
    std::size_t written = 0;
    bool tooLarge = false;
};

size_t writeFile(char* data, size_t size, size_t n, void* out) {
    auto* sink = static_cast<Sink*>(out);
    // `written` does not pass `most`, so the subtraction cannot wrap: with 100 allowed and 90
    // written, a block of 10 is taken and one of 11 refused. Returning 0 for a block that holds
    // data makes libcurl end the transfer with a write error.
    if (size * n > sink->most - sink->written) {
        sink->tooLarge = true;
        return 0;
    }
    const size_t written = std::fwrite(data, size, n, sink->file) * size;
    sink->written += written;
    // The first failure's errno is kept, as later calls may overwrite it; a short write without
    // one counts as EIO, so `error` is not 0 after a failed write.
    if (written != size * n && sink->error == 0) sink->error = errno ? errno : EIO;
    return written;
}

size_t readFile(char* data, size_t size, size_t n, void* f) {
    return std::fread(data, size, n, static_cast<std::FILE*>(f)) * size;
}

// As slashes(), with no trailing "/" (except the root) and a leading one.
std::string normalise(std::string path) {
    // "a\b//" becomes "/a/b". Removing one slash at the end is enough because slashes() has
    // already joined runs of them. Parts such as ".." stay as they are.
    std::string out = slashes(std::move(path));
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
    return out;
}

// libcurl keeps the pointer and does not copy the list, so an SList has to live until perform()
// has returned.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

// A server's answer: its code and its lines.
struct Reply {
    int code = 0;
    std::vector<std::string> lines;
    std::string text() const { return lines.empty() ? std::string() : lines.back(); }
};

// The few commands of a firewall login on a plain socket. An answer is read
// with MSG_PEEK and taken off only when it is not to be left for libcurl.
class Dialogue {
public:
    using Trace = std::function<void(const std::string& line, bool out)>;
    // Borrows the socket and the abort flag: the socket is not closed here, and the flag is read
    // by reference so that a change during a wait is seen. The time-out holds for each wait, not
    // for the whole login.
    Dialogue(int fd, int timeoutMs, const std::atomic<bool>& abort, Trace trace)
        : fd_(fd), timeoutMs_(timeoutMs), abort_(abort), trace_(std::move(trace)) {}

    void connect(const sockaddr* address, socklen_t length, const std::string& name) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (::connect(fd_, address, length) != 0 && errno != EINPROGRESS)
            throw FtpError("cannot connect to the firewall " + name + ": " + std::strerror(errno));
        // A non-blocking connect reports back through poll(), which calls the socket writable on
        // failure as well; SO_ERROR then tells which it was.
        waitFor(POLLOUT, "connecting to the firewall " + name);
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) throw FtpError("cannot connect to the firewall " + name + ": " + std::strerror(error));
    }

    void send(const std::string& line) {
        // A line break would end the command early and start another.
        if (line.find_first_of("\r\n") != std::string::npos)
            throw FtpError(line.substr(0, line.find(' ')) + ": a line break in its argument");
        // The trace gets the whole line and its receiver masks it. Exception texts here carry the
        // first word alone, so a PASS argument does not reach them.
        trace_(line, true);
        const std::string wire = line + "\r\n";
        std::size_t sent = 0;
        while (sent < wire.size()) {
            waitFor(POLLOUT, line.substr(0, line.find(' ')));
            // MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the
            // program. A partial send goes on from `sent`.
            const ssize_t n = ::send(fd_, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) throw FtpError(kConnectionClosed);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }

    // The next whole answer; left unread when `leave` says so.
    Reply reply(bool (*leave)(int code) = nullptr) {
        std::string seen;
        std::size_t end = 0, before = 0;
        for (;;) {
            waitFor(POLLIN, "an answer");
            // MSG_PEEK starts at the first unread byte each time, so `seen` is replaced by what
            // has arrived so far, not extended.
            seen.resize(kMostAnswer);
            const ssize_t n = ::recv(fd_, seen.data(), seen.size(), MSG_PEEK);
            if (n == 0) throw FtpError(kConnectionClosed);
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                throw FtpError(kConnectionClosed);
            }
            seen.resize(static_cast<std::size_t>(n));
            if ((end = answerEnd(seen)) != 0) break;
            // Woken with nothing new: the firewall closed mid-answer.
            if (seen.size() == before) throw FtpError(kConnectionClosed);
            before = seen.size();
            if (seen.size() >= kMostAnswer) throw FtpError("the firewall's answer is too long");
            // The rest of the answer is on its way: wait for more than is here.
            const int more = static_cast<int>(seen.size()) + 1;
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &more, sizeof more);
        }
        // With 20 bytes of an unfinished answer the mark was 21. Left that high, it would keep a
        // shorter next answer, or one libcurl waits for on this socket, from waking poll().
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
        Reply r;
        // answerEnd() has checked that the answer opens with three digits, so this cannot throw;
        // `end` lies just after a newline, so each search below finds one.
        r.code = std::stoi(seen.substr(0, 3));
        std::size_t start = 0;
        while (start < end) {
            std::size_t nl = seen.find('\n', start);
            std::string line = seen.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            r.lines.push_back(line);
            start = nl + 1;
        }
        // The answer stays in the socket for libcurl to read, and onDebug() traces it then;
        // tracing it here would show it twice.
        if (leave && leave(r.code)) return r;
        for (const auto& line : r.lines) trace_(line, false);
        std::size_t taken = 0;
        while (taken < end) {
            const ssize_t n = ::recv(fd_, seen.data(), end - taken, 0);
            if (n <= 0) throw FtpError(kConnectionClosed);
            taken += static_cast<std::size_t>(n);
        }
        return r;
    }

private:
    static constexpr std::size_t kMostAnswer = 64 * 1024;

    // The length of the first complete answer in `text`, 0 when it is not
    // all there yet.
    static std::size_t answerEnd(const std::string& text) {
        // "331 ok" ends at its first newline. "220-Hello" opens a longer answer that ends at the
        // first later line starting with "220" and a space or nothing more, so "230 x" in between
        // does not end it.
        std::size_t start = 0;
        std::string code;
        while (start < text.size()) {
            const std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) return 0;
            const std::string line = text.substr(start, nl - start);
            if (code.empty()) {
                if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
                    throw FtpError("the firewall does not speak FTP: " + line);
                code = line.substr(0, 3);
                if (line.size() == 3 || line[3] != '-') return nl + 1;
            } else if (line.compare(0, 3, code) == 0 && (line.size() == 3 || line[3] == ' ' || line[3] == '\r')) {
                return nl + 1;
            }
            start = nl + 1;
        }
        return 0;
    }

    void waitFor(short events, const std::string& what) {
        // A time-out of 0 fails before the first poll. poll() also returns for a socket in error
        // or closed by the peer, and the caller's next call on it finds that out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_);
        for (;;) {
            if (abort_.load()) throw FtpError(what + ": aborted");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw FtpError(what + ": no answer from the firewall in time");
            // Short slices, so an abort from another thread is seen soon.
            pollfd p{fd_, events, 0};
            const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
            if (n > 0) return;
            if (n < 0 && errno != EINTR) throw FtpError(what + ": " + std::strerror(errno));
        }
    }

    int fd_;
    int timeoutMs_;
    const std::atomic<bool>& abort_;
    Trace trace_;
};

} // namespace

// libcurl's socket callbacks: the control connection to the firewall is
// opened and logged in here; every other socket is libcurl's own.
struct FirewallHooks {
    // Called by libcurl for each new socket. An exception may not pass through its C frames, so a
    // failed login leaves its text in loginError_ and returns a bad socket; perform() then throws
    // that text instead of libcurl's connection error.
    static curl_socket_t open(void* selfp, curlsocktype purpose, curl_sockaddr* address) {
        auto* self = static_cast<FtpClient*>(selfp);
        const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd == CURL_SOCKET_BAD) return fd;
        // The firewall's port is its control port: a data connection never
        // goes there.
        const bool control = purpose == CURLSOCKTYPE_IPCXN && address->family == AF_INET &&
                             ntohs(reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_port) ==
                                 self->settings_.firewallPort;
        if (!control) return fd;
        try {
            self->firewallLogin(fd, &address->addr, address->addrlen);
        } catch (const std::exception& e) {
            self->loginError_ = e.what();
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        self->loginSocket_ = fd;
        return fd;
    }

    // libcurl calls this next for the socket open() returned. The one already logged in on must
    // not be connected again. The mark is cleared because the number can be given to a later data
    // socket, which libcurl has to connect itself.
    static int sockopt(void* selfp, curl_socket_t fd, curlsocktype) {
        auto* self = static_cast<FtpClient*>(selfp);
        if (fd != self->loginSocket_) return CURL_SOCKOPT_OK;
        self->loginSocket_ = -1;
        return CURL_SOCKOPT_ALREADY_CONNECTED;
    }
};

bool hasControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // As a signed char, bytes from 128 up would be negative and count as below 0x20; the cast
        // lets letters beyond ASCII pass.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// "a\\b//c" becomes "a/b/c". Backslashes are turned first, so a mixed run such as "\/" also
// shrinks to one slash. A slash at the end stays.
std::string slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    std::string out;
    for (char c : path) {
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out += c;
    }
    return out;
}

FtpClient::FtpClient() {
    globalInit();
    curl_ = curl_easy_init();
}

FtpClient::~FtpClient() {
    if (curl_) curl_easy_cleanup(handle(curl_));
}

void FtpClient::setSettings(const FtpSettings& settings) {
    // A change in any of these makes the client count as not connected. Other settings, such as
    // the encoding or passive mode, take effect with the next prepare().
    const auto route = [](const FtpSettings& s) {
        return std::tie(s.host, s.port, s.user, s.password, s.firewall, s.firewallHost, s.firewallPort, s.firewallUser,
                        s.firewallPassword);
    };
    if (route(settings) != route(settings_)) {
        connected_ = false;
        // libcurl would take its open connection again for the same address.
        if (settings.firewall != settings_.firewall || settings.firewallUser != settings_.firewallUser ||
            settings.firewallPassword != settings_.firewallPassword) {
            curl_easy_cleanup(handle(curl_));
            curl_ = curl_easy_init();
        }
    }
    settings_ = settings;
    // Refused before anything is sent: a line break in any of these would
    // let the text after it reach the server or the firewall as a command.
    refusal_.clear();
    // The order counts: the loop stops at index 3 when no firewall is used. A problem found is
    // stored and thrown by prepare(), so setting bad values does not fail here.
    const std::pair<const std::string*, const char*> checked[] = {
        {&settings.host, "the server's address"},
        {&settings.user, "the user name"},
        {&settings.password, "the password"},
        {&settings.firewallHost, "the firewall's address"},
        {&settings.firewallUser, "the firewall's user name"},
        {&settings.firewallPassword, "the firewall's password"},
    };
    for (std::size_t i = 0; i < std::size(checked); ++i) {
        // The firewall's settings count only while a firewall is used.
        if (i >= 3 && settings.firewall == FirewallLogin::None) break;
        if (hasControlByte(*checked[i].first)) {
            refusal_ = std::string(checked[i].second) +
                       " holds a line break or another control character: nothing is sent until it is changed";
            break;
        }
    }
}

// The hooks enclose perform() in put() and get(). `after` also runs when the transfer fails; a
// local file that cannot be opened calls neither.
void FtpClient::setTransferHooks(std::function<void()> before, std::function<void()> after) {
    beforeTransfer_ = std::move(before);
    afterTransfer_ = std::move(after);
}

std::string FtpClient::absolute(const std::string& path) const {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // With cwd_ "/pub", "a\b" gives "/pub/a/b" and an empty path gives "/pub". The double slash
    // that cwd_ "/" produces is joined by normalise().
    if (p.empty() || p[0] != '/') p = cwd_ + "/" + p;
    return normalise(p);
}

std::string FtpClient::toWire(const std::string& local) const {
    // A name the last listing of its folder gave goes back as the bytes
    // listed: an encoding that cannot carry it ("?" for ASCII) would ask
    // for another file, and the event would stay on the server for ever.
    if (const auto slash = local.rfind('/'); slash != std::string::npos && local.substr(0, slash) == listedDir_)
        if (const auto raw = listedNames_.find(local.substr(slash + 1)); raw != listedNames_.end())
            return encoded(local.substr(0, slash)) + "/" + raw->second;
    return encoded(local);
}

// Takes the name to be one of the last listing, with no folder check; toWire() checks the folder
// first.
std::string FtpClient::listedBytes(const std::string& name) const {
    if (const auto raw = listedNames_.find(name); raw != listedNames_.end()) return raw->second;
    return encoded(name);
}

std::string FtpClient::encoded(const std::string& local) const {
    switch (settings_.encoding) {
    case WireEncoding::Utf8: return local;
    case WireEncoding::Cp1250: return common::utf8ToCp1250(local);
    case WireEncoding::Ascii: {
        std::string out = local;
        for (char& c : out)
            if (static_cast<unsigned char>(c) > 127) c = '?';
        return out;
    }
    case WireEncoding::Charset: return convertText(local, "UTF-8", settings_.charset);
    }
    return local;
}

std::string FtpClient::fromWire(const std::string& wire) const {
    if (settings_.encoding == WireEncoding::Charset) return convertText(wire, settings_.charset, "UTF-8");
    return settings_.encoding == WireEncoding::Cp1250 ? common::cp1250ToUtf8(wire) : wire;
}

std::string FtpClient::url(const std::string& absPath, bool isDir) const {
    // Through a firewall, libcurl's connection goes to the firewall.
    const bool firewall = settings_.firewall != FirewallLogin::None;
    if (firewall && settings_.firewallHost.empty()) throw FtpError("no firewall address to log in through");
    const std::string server = "ftp://" + (firewall ? settings_.firewallHost : settings_.host) + ":" +
                               std::to_string(firewall ? settings_.firewallPort : settings_.port);
    // Commands sent as quotes carry absolute paths: no CWD needed.
    if (absPath.empty()) return server + "/";
    if (hasControlByte(absPath))
        throw FtpError(shownEscaped(absPath) + ": a control character in the name; nothing is sent");
    // An absolute server path: "%2F" keeps the leading "/" through curl's CWD.
    std::string u = server + "/%2F";
    const std::string wire = toWire(absPath);
    std::size_t start = 1;
    bool first = true;
    while (start <= wire.size()) {
        std::size_t end = wire.find('/', start);
        if (end == std::string::npos) end = wire.size();
        // Skips empty parts, as for the root. A length of 0 would also make curl_easy_escape()
        // measure the string itself and take in the rest.
        if (end > start) {
            char* esc = curl_easy_escape(handle(curl_), wire.data() + start, static_cast<int>(end - start));
            if (!first) u += '/';
            u += esc;
            curl_free(esc);
            first = false;
        }
        start = end + 1;
    }
    if (isDir) u += '/';
    return u;
}

int FtpClient::onXfer(void* self, long long, long long, long long, long long) {
    return static_cast<FtpClient*>(self)->abort_.load() ? 1 : 0;
}

int FtpClient::onDebug(void*, int type, char* data, size_t size, void* selfp) try {
    auto* self = static_cast<FtpClient*>(selfp);
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT && type != CURLINFO_TEXT) return 0;
    std::string line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Kept even without a trace, since perform() builds its error text from the last answer.
    if (type == CURLINFO_HEADER_IN && !line.empty()) self->lastReply_ = line;
    if (!self->trace_) return 0;
    // libcurl's own status texts (connecting, connected, closing, failures).
    if (type == CURLINFO_TEXT) {
        const auto text = line.find_first_not_of(' ');
        if (text != std::string::npos) self->trace_("** " + line.substr(text));
        return 0;
    }
    // The password never reaches the trace.
    if (type == CURLINFO_HEADER_OUT)
        self->trace_("-> " + self->masker_.client(line));
    else
        self->trace_("<- " + self->masker_.server(line));
    return 0;
} catch (...) {
    return 0; // a trace line less; nothing may cross libcurl's frames
}

void FtpClient::prepare(const std::string& absPath, bool isDir) {
    if (!refusal_.empty()) throw FtpError(refusal_);
    CURL* c = handle(curl_);
    // Forgets the options of the previous operation but keeps live connections, so the login is
    // not repeated each time. Callers therefore add their own options after prepare().
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url(absPath, isDir).c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.empty() ? "anonymous" : settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
    // FirewallHooks::open() knows the firewall by an IPv4 address, and with EPSV and EPRT off
    // below, data connections use PASV or PORT.
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    if (!settings_.passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.readTimeoutMs));
    // Whole seconds, rounded up: 1500 ms gives 2, and 1 ms gives 1 where cutting would give 0.
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((settings_.readTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpClient::onXfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FtpClient::onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    // libcurl writes here during the transfer, so the buffer is a member that outlasts this call.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    if (settings_.firewall != FirewallLogin::None) {
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &FirewallHooks::open);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &FirewallHooks::sockopt);
        curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
    }
    errorBuffer_[0] = 0;
    lastReply_.clear();
    loginError_.clear();
}

// Logs in to the firewall if it has a user, then names the server and logs in there. Runs inside
// libcurl's open callback, on the same thread as perform().
void FtpClient::firewallLogin(int fd, const void* address, unsigned addressLength) {
    Dialogue d(fd, settings_.readTimeoutMs, abort_, [this](const std::string& line, bool out) {
        if (!out) lastReply_ = line;
        if (trace_) trace_(out ? "-> " + masker_.client(line) : "<- " + masker_.server(line));
    });
    const std::string firewall = settings_.firewallHost + ":" + std::to_string(settings_.firewallPort);
    d.connect(static_cast<const sockaddr*>(address), static_cast<socklen_t>(addressLength), firewall);
    if (trace_) trace_("-- connected to the firewall " + firewall);
    const auto refused = [](const std::string& what, const Reply& r) {
        return FtpError(what + ": refused (" + r.text() + ")");
    };
    if (const Reply r = d.reply(); r.code != 220) throw refused("the firewall " + firewall, r);
    if (!settings_.firewallUser.empty()) {
        d.send("USER " + settings_.firewallUser);
        Reply r = d.reply();
        if (r.code == 331) {
            d.send("PASS " + settings_.firewallPassword);
            r = d.reply();
        }
        if (r.code / 100 != 2) throw refused("the firewall's login as " + settings_.firewallUser, r);
    }
    // The firewall learns the server's port only from this name.
    const std::string server = settings_.host + (settings_.port == 21 ? "" : ":" + std::to_string(settings_.port));
    // With user "joe", host "h" and port 2121, Site sends "SITE h:2121" and then "USER joe"; the
    // other kinds send "USER joe@h:2121".
    std::string user = settings_.user.empty() ? "anonymous" : settings_.user;
    if (settings_.firewall == FirewallLogin::Site) {
        d.send("SITE " + server);
        if (const Reply r = d.reply(); r.code / 100 != 2) throw refused("SITE " + server, r);
    } else {
        user += "@" + server;
    }
    // libcurl reads the server's "230" as its greeting and goes on logged in.
    const auto loggedIn = [](int code) { return code == 230; };
    d.send("USER " + user);
    Reply r = d.reply(loggedIn);
    // A 331 is taken off the socket, while the 230 that follows a good password is left there.
    if (r.code == 331) {
        d.send("PASS " + settings_.password);
        r = d.reply(loggedIn);
    }
    if (r.code != 230) throw refused("the login as " + user, r);
}

void FtpClient::perform(const std::string& what) {
    if (abort_.load()) throw FtpError(what + ": aborted");
    const CURLcode rc = curl_easy_perform(handle(curl_));
    // The caller's SList is freed after this returns or throws; the handle must not keep pointers
    // to it.
    curl_easy_setopt(handle(curl_), CURLOPT_QUOTE, nullptr);
    curl_easy_setopt(handle(curl_), CURLOPT_PREQUOTE, nullptr);
    if (rc == CURLE_OK) {
        connected_ = true;
        return;
    }
    switch (rc) {
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // connected_ is cleared before the callback, so a loss is reported once, and not at all
        // when there was no session.
        if (connected_) {
            connected_ = false;
            if (disconnected_) disconnected_();
        }
        throw FtpError(kConnectionClosed);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_LOGIN_DENIED:
    case CURLE_OPERATION_TIMEDOUT: connected_ = false; break;
    // A refused command lands here and leaves the connection counted as open.
    default: break;
    }
    if (!loginError_.empty()) {
        connected_ = false;
        throw FtpError(what + ": " + loginError_);
    }
    // The server's own words say most about a refused command; libcurl's
    // error text may be left from an earlier, harmless step of the same
    // transfer, so it stands only where the server refused nothing.
    const bool refused = !lastReply_.empty() && (lastReply_[0] == '4' || lastReply_[0] == '5');
    // In active mode that earlier step's text is "sa_addr inet_ntop()
    // failed ...": an abort and a time-out are named by what they are.
    if (!refused && rc == CURLE_ABORTED_BY_CALLBACK) throw FtpError(what + ": aborted");
    if (!refused && (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_FTP_ACCEPT_TIMEOUT))
        throw FtpError(what + ": " + curl_easy_strerror(rc));
    const std::string text = refused ? fromWire(lastReply_) : errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
    throw FtpError(what + ": " + text);
}

// Logs in by entering the root folder without a listing. cwd_ is left alone, so after a reconnect
// relative paths mean what they did before.
void FtpClient::connect() {
    prepare("/", true);
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    perform("connect to " + settings_.host);
}

void FtpClient::disconnect() {
    // Closing the handle sends QUIT on a live connection.
    curl_easy_cleanup(handle(curl_));
    curl_ = curl_easy_init();
    if (connected_) {
        connected_ = false;
        if (disconnected_) disconnected_();
    }
}

void FtpClient::changeDir(const std::string& path) {
    const std::string target = absolute(path);
    prepare(target, true);
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    perform("CWD " + target);
    // Set after the server has accepted the folder; a failure leaves the old one.
    cwd_ = target;
}

void FtpClient::changeDirUp() {
    const auto slash = cwd_.rfind('/');
    // From "/pub/in" to "/pub", from "/pub" to "/".
    changeDir(slash == 0 || slash == std::string::npos ? "/" : cwd_.substr(0, slash));
}

std::vector<std::string> FtpClient::list() {
    prepare(cwd_, true);
    std::string body;
    gwshared::BoundedText collected{&body, kMaxListingBytes};
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEFUNCTION, &gwshared::appendBounded);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEDATA, &collected);
    // A listing over the bound comes out of perform() as an ordinary failure; the flag tells it
    // apart.
    try {
        perform("LIST " + cwd_);
    } catch (const FtpError&) {
        if (collected.tooLarge)
            throw TooLargeError("LIST " + cwd_ + ": longer than " + std::to_string(kMaxListingBytes) + " bytes");
        throw;
    }
    std::vector<std::string> lines;
    // Cleared after the transfer, so a failed listing leaves the names of the previous one in
    // place.
    listedNames_.clear();
    listedTwice_.clear();
    listedDir_ = cwd_ == "/" ? std::string() : cwd_;
    // The bytes each decoded name was first listed with.
    std::map<std::string, std::string> firstBytes;
    // The name of a LIST line: what follows the time ("12:34 name").
    const auto nameOf = [](const std::string& line) {
        // Four characters are skipped from the colon on: itself, two digits of minutes and a
        // space. A line without a colon gives no name and is passed on as it is.
        const auto colon = line.find(':');
        return colon == std::string::npos || colon + 4 > line.size() ? std::string() : line.substr(colon + 4);
    };
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        std::string decoded = fromWire(line);
        const std::string raw = nameOf(line), name = nameOf(decoded);
        if (!raw.empty() && !name.empty()) {
            // A lossy decoding ("?" for a byte it cannot read) can give two
            // files one name; the name is the first one's, or a command for
            // one would reach the other.
            if (const auto [first, isNew] = firstBytes.emplace(name, raw); !isNew && first->second != raw) {
                listedTwice_.push_back({name, std::move(decoded), raw});
                continue;
            }
            if (encoded(name) != raw) listedNames_.emplace(name, raw);
        }
        lines.push_back(std::move(decoded));
    }
    return lines;
}

void FtpClient::put(const std::filesystem::path& local, const std::string& remote, bool noopFirst) {
    const std::string target = absolute(remote);
    File f(std::fopen(local.c_str(), "rb"));
    if (!f) throw FtpError("cannot open " + local.string());
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    prepare(target, false);
    SList quote;
    if (noopFirst) {
        // Goes out ahead of the transfer; when the server refuses it, libcurl gives up before
        // STOR.
        quote.add("NOOP");
        curl_easy_setopt(handle(curl_), CURLOPT_QUOTE, quote.list);
    }
    curl_easy_setopt(handle(curl_), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle(curl_), CURLOPT_READFUNCTION, &readFile);
    curl_easy_setopt(handle(curl_), CURLOPT_READDATA, f.get());
    curl_easy_setopt(handle(curl_), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size < 0 ? 0 : size));
    if (beforeTransfer_) beforeTransfer_();
    try {
        perform("STOR " + target);
    } catch (...) {
        if (afterTransfer_) afterTransfer_();
        throw;
    }
    if (afterTransfer_) afterTransfer_();
}

void FtpClient::get(const std::string& remote, const std::filesystem::path& local, std::size_t most) {
    const std::string target = absolute(remote);
    // The staging file only: a link or a pipe at its name is never written through.
    const int fd = ::open(local.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) throw LocalFileError("cannot write " + local.string() + ": " + std::strerror(errno));
    // The flags turn a link away; a device, or a pipe with a reader, could still open and is
    // caught here. An existing file is already emptied by now, also when the download later fails.
    if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw LocalFileError("cannot write " + local.string() + ": not a regular file");
    }
    File f(::fdopen(fd, "wb"));
    if (!f) {
        ::close(fd);
        throw LocalFileError("cannot write " + local.string() + ": " + std::strerror(errno));
    }
    Sink sink{f.get(), 0, most};
    const auto cannotWrite = [&](int err) {
        return LocalFileError("cannot write " + local.string() + ": " + std::strerror(err));
    };
    prepare(target, false);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEDATA, &sink);
    if (beforeTransfer_) beforeTransfer_();
    try {
        perform("RETR " + target);
    } catch (...) {
        if (afterTransfer_) afterTransfer_();
        // The disk refused the bytes, not the server.
        if (sink.error != 0) throw cannotWrite(sink.error);
        if (sink.tooLarge) throw TooLargeError("RETR " + target + ": longer than " + std::to_string(most) + " bytes");
        throw;
    }
    if (afterTransfer_) afterTransfer_();
    // fwrite() buffers, so a full disk may not show before this flush.
    if (std::fflush(f.get()) != 0) throw cannotWrite(errno ? errno : EIO);
}

void FtpClient::remove(const std::string& remote) {
    const std::string target = absolute(remote);
    // Two texts are passed: the first holds the server's bytes, the second the readable name for
    // errors.
    command("DELE " + toWire(target), "DELE " + target);
}

void FtpClient::makeDir(const std::string& remote) {
    const std::string target = absolute(remote);
    command("MKD " + toWire(target), "MKD " + target);
}

void FtpClient::removeDir(const std::string& remote) {
    const std::string target = absolute(remote);
    command("RMD " + toWire(target), "RMD " + target);
}

void FtpClient::command(const std::string& wire, const std::string& what) {
    // libcurl sends a quoted command as it stands: a line break in a name
    // would make the rest of it a command of its own.
    if (hasControlByte(wire)) throw FtpError(shownEscaped(what) + ": a control character in the name; nothing is sent");
    // The empty path gives the server's root URL, as the command itself names an absolute path.
    prepare("", true);
    SList quote;
    quote.add(wire);
    curl_easy_setopt(handle(curl_), CURLOPT_QUOTE, quote.list);
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    perform(what);
}

// Like other commands, this opens a connection and logs in when none is live.
void FtpClient::noop() { command("NOOP", "NOOP"); }

} // namespace webdrop
