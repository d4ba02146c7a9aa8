#include "gateways/postlink/mailnet.h"

#include "common/numbers.h"
#include "common/textfile.h"
#include "gateways/shared/boundedtext.h"
#include "gateways/shared/trace.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include <sys/socket.h>

namespace postlink {

namespace {

struct TraceState {
    NetHooks* hooks;
    gwshared::TraceMasker masker;
    // SMTP: DATA was answered 354, and the last line the server sent since
    // (its reply to the end of the message).
    bool dataOpen = false;
    std::string afterData;
    // The address of the RCPT TO waiting for its reply, and those refused.
    std::string rcpt;
    std::vector<std::pair<std::string, std::string>> refused;
    bool open = false; // "Connected to" said, its close not yet
    std::string lastReply; // the server's last status line in this transfer
};

// The reply line without its line end.
std::string replyLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return std::string(line);
}

int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) try {
    auto* state = static_cast<TraceState*>(user);
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
    std::string_view text(data, size);
    // One callback may carry several lines.
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
        text.remove_prefix(line.size());
        if (type == CURLINFO_TEXT) {
            std::string text = replyLine(line);
            while (!text.empty() && text.front() == ' ') text.erase(0, 1);
            if (state->hooks->status && !text.empty()) state->hooks->status(text);
            if (text.starts_with("Connected to ") && !state->open) {
                state->open = true;
                if (state->hooks->connected) state->hooks->connected();
            } else if (text.starts_with("Closing connection") && state->open) {
                state->open = false;
                if (state->hooks->closed) state->hooks->closed();
            }
        }
        if (type == CURLINFO_HEADER_OUT && line.starts_with("DATA")) {
            state->dataOpen = false;
            if (state->hooks->dataBegins) state->hooks->dataBegins();
        }
        if (type == CURLINFO_HEADER_OUT && line.starts_with("RCPT TO:")) {
            std::string address = replyLine(line.substr(8));
            if (address.size() >= 2 && address.front() == '<') address = address.substr(1, address.find('>') - 1);
            state->rcpt = address;
        }
        if (type == CURLINFO_HEADER_IN) {
            state->lastReply = replyLine(line);
            if (state->dataOpen) state->afterData = replyLine(line);
            if (line.starts_with("354")) state->dataOpen = true;
            if (!state->rcpt.empty() && (line.starts_with("4") || line.starts_with("5"))) {
                state->refused.emplace_back(state->rcpt, replyLine(line));
                if (state->hooks->recipientRefused) state->hooks->recipientRefused(state->rcpt, replyLine(line));
            }
            state->rcpt.clear();
        }
        if (!state->hooks->trace) continue;
        std::string shown;
        if (type == CURLINFO_HEADER_OUT)
            shown = "> " + state->masker.client(line);
        else if (type == CURLINFO_HEADER_IN)
            shown = "< " + state->masker.server(line);
        else {
            shown = "* " + std::string(line);
            while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
        }
        state->hooks->trace(shown);
    }
    return 0;
} catch (...) {
    // No exception may cross libcurl's frames; a trace line less is no harm.
    return 0;
}

int progressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) try {
    auto* hooks = static_cast<NetHooks*>(user);
    return hooks->aborted && hooks->aborted() ? 1 : 0;
} catch (...) {
    return 1;
}

struct Reader {
    const std::string* data;
    size_t pos = 0;
};

size_t readCallback(char* buffer, size_t size, size_t n, void* user) {
    auto* r = static_cast<Reader*>(user);
    const size_t room = size * n;
    const size_t left = r->data->size() - r->pos;
    const size_t take = left < room ? left : room;
    std::memcpy(buffer, r->data->data() + r->pos, take);
    r->pos += take;
    return take;
}

// The trace state must outlive the handle's transfers.
TraceState* traceOf(CURL* curl) {
    char* p = nullptr;
    curl_easy_getinfo(curl, CURLINFO_PRIVATE, &p);
    return reinterpret_cast<TraceState*>(p);
}

CURL* newHandle(NetHooks* hooks) {
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    auto* state = new TraceState{.hooks = hooks};
    curl_easy_setopt(curl, CURLOPT_PRIVATE, state);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debugCallback);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, hooks);
    // Plain TCP, as configured; only loopback in tests.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    return curl;
}

void freeHandle(CURL*& curl) {
    if (!curl) return;
    TraceState* state = traceOf(curl);
    curl_easy_cleanup(curl); // sends QUIT on an open connection (traced)
    // libcurl closes a kept connection without a word to this handle.
    if (state->open && state->hooks->closed) try {
            state->hooks->closed();
        } catch (...) {
        }
    delete state;
    curl = nullptr;
}

std::string hostUrl(const char* scheme, const Account& a) {
    std::string host = a.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return std::string(scheme) + "://" + host + ":" + std::to_string(a.port);
}

NetError errorOf(CURL* curl, CURLcode code, const char* errbuf, bool aborted) {
    NetError e;
    if (code == CURLE_OK) return e;
    e.text = aborted && code == CURLE_ABORTED_BY_CALLBACK ? std::string("run limit reached")
                                                          : (errbuf && *errbuf ? errbuf : curl_easy_strerror(code));
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &e.responseCode);
    e.refused = code == CURLE_WEIRD_SERVER_REPLY;
    e.connectFailed = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                      code == CURLE_OPERATION_TIMEDOUT || code == CURLE_LOGIN_DENIED;
    e.loginRefused = code == CURLE_LOGIN_DENIED;
    return e;
}

} // namespace

void initNetwork() {
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Pop3Session::Pop3Session(Account account, NetHooks hooks) : account_(std::move(account)), hooks_(std::move(hooks)) {
    initNetwork();
}

Pop3Session::~Pop3Session() { close(); }

void Pop3Session::close() {
    if (lost_ && curl_) {
        // The login that replaced the lost one must not make its one command
        // final: numbers may mean other messages there.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
    }
    freeHandle(curl_);
}

NetError Pop3Session::perform(const std::string& path, const char* command, bool noBody, std::string* into,
                              std::size_t most) {
    if (lost_) return {"the connection to the server was lost", false, 0};
    if (!curl_) {
        curl_ = newHandle(&hooks_);
        if (!curl_) return {"cannot create a connection handle", true, 0};
        curl_easy_setopt(curl_, CURLOPT_USERNAME, account_.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, account_.password.c_str());
    }
    const std::string url = hostUrl("pop3", account_) + "/" + path;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(curl_, CURLOPT_NOBODY, noBody ? 1L : 0L);
    gwshared::BoundedText sink{into, most};
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, gwshared::appendBounded);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
    if (TraceState* trace = traceOf(curl_)) trace->lastReply.clear();
    const CURLcode code = curl_easy_perform(curl_);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    if (sink.tooLarge) {
        // libcurl drops a connection whose transfer was cut: what this login
        // deleted is not final, and the next call must not log in again.
        lost_ = true;
        if (into) into->clear();
        NetError e{"more than " + std::to_string(most) + " bytes", false, 0};
        e.tooLarge = true;
        return e;
    }
    NetError e = errorOf(curl_, code, errbuf, hooks_.aborted && hooks_.aborted());
    if (!used_ && e && e.responseCode == 0) e.connectFailed = true;
    // libcurl logs in again by itself when the line was lost; the new login
    // has not seen the deletions of the old one, so the session ends here.
    long connects = 0;
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &connects);
    if (used_ && connects > 0) {
        lost_ = true;
        return {"the connection to the server was lost", false, 0};
    }
    if (used_ && (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING)) lost_ = true;
    if (!e) used_ = true;
    return e;
}

NetError Pop3Session::list(std::vector<Listed>& messages) {
    std::string listing;
    NetError e = perform("", nullptr, false, &listing, kMaxListingBytes);
    messages.clear();
    if (e) return e;
    for (const auto& line : common::splitLines(listing)) {
        // "number size"; a size that cannot be read is taken as none.
        const auto blank = line.find(' ');
        const int n = common::chkint(std::string_view(line).substr(0, blank), 1, 10000000, 0);
        if (n <= 0) continue;
        std::uint64_t size = 0;
        if (blank != std::string::npos)
            for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                size = std::min<std::uint64_t>(size * 10 + std::uint64_t(line[i] - '0'), std::uint64_t(1) << 60);
        messages.push_back({n, size});
    }
    return e;
}

NetError Pop3Session::uids(std::map<int, std::string>& ids) {
    std::string listing;
    ids.clear();
    NetError e = perform("", "UIDL", false, &listing, kMaxListingBytes);
    if (e) return e;
    for (const auto& line : common::splitLines(listing)) {
        const auto blank = line.find(' ');
        if (blank == std::string::npos || blank == 0) continue;
        const int n = common::chkint(std::string_view(line).substr(0, blank), 1, 10000000, 0);
        std::string id = line.substr(blank + 1);
        while (!id.empty() && (id.back() == '\r' || id.back() == ' ')) id.pop_back();
        if (n > 0 && !id.empty()) ids[n] = id;
    }
    return e;
}

NetError Pop3Session::retrieve(int number, std::string& message) {
    message.clear();
    NetError e = perform(std::to_string(number), nullptr, false, &message, kMaxMailBytes);
    // A line that closes in the middle of a message ends the transfer as if
    // the message were whole; only a live line after it vouches for it.
    if (!e) e = perform("", "NOOP", true, nullptr);
    if (e) message.clear();
    return e;
}

NetError Pop3Session::quit() {
    if (!curl_ || !used_) {
        close();
        return {"no open session", false, 0};
    }
    NetError e = perform("", "QUIT", true, nullptr);
    // libcurl ends a connection whose command was refused with a QUIT of its
    // own, and that one's failed read fills the error text: the reason is the
    // server's answer to ours.
    if (const TraceState* trace = traceOf(curl_); e.refused && trace && trace->lastReply.starts_with("-ERR"))
        e.text = trace->lastReply;
    // The session ends here: no command of ours goes out on this connection again.
    lost_ = true;
    close();
    return e;
}

NetError Pop3Session::remove(int number) { return perform(std::to_string(number), "DELE", true, nullptr); }

SmtpSession::SmtpSession(Account account, std::string helo, NetHooks hooks)
    : account_(std::move(account)), helo_(std::move(helo)), hooks_(std::move(hooks)) {
    initNetwork();
}

SmtpSession::~SmtpSession() { close(); }

void SmtpSession::close() { freeHandle(curl_); }

NetError SmtpSession::send(const SmtpEnvelope& mail) {
    if (!curl_) {
        curl_ = newHandle(&hooks_);
        if (!curl_) return {"cannot create a connection handle", true, 0};
        if (!account_.user.empty()) {
            curl_easy_setopt(curl_, CURLOPT_USERNAME, account_.user.c_str());
            curl_easy_setopt(curl_, CURLOPT_PASSWORD, account_.password.c_str());
        }
    }
    // The path of an SMTP URL is the name given in EHLO/HELO.
    const std::string url = hostUrl("smtp", account_) + "/" + (helo_.empty() ? std::string("localhost") : helo_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    const std::string from = "<" + mail.from + ">";
    curl_easy_setopt(curl_, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* rcpt = nullptr;
    for (const auto& to : mail.to) rcpt = curl_slist_append(rcpt, ("<" + to + ">").c_str());
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, rcpt);
    Reader reader{&mail.data, 0};
    curl_easy_setopt(curl_, CURLOPT_READFUNCTION, readCallback);
    curl_easy_setopt(curl_, CURLOPT_READDATA, &reader);
    curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf);
    TraceState* trace = traceOf(curl_);
    trace->dataOpen = false;
    trace->afterData.clear();
    trace->rcpt.clear();
    trace->refused.clear();
    const CURLcode code = curl_easy_perform(curl_);
    refusedRecipients_ = trace->refused;
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl_, CURLOPT_MAIL_RCPT, nullptr);
    curl_slist_free_all(rcpt);
    NetError e = errorOf(curl_, code, errbuf, hooks_.aborted && hooks_.aborted());
    if (e && e.responseCode == 0) e.connectFailed = true;
    // libcurl takes only 250 to the end of the message; any 2xx, or a reply
    // whose text begins with "Accepted", says the server took it.
    if (e && !trace->afterData.empty()) {
        const std::string& reply = trace->afterData;
        const std::string words = reply.size() > 4 ? reply.substr(4) : std::string();
        if ((reply.size() >= 3 && reply[0] == '2' && std::isdigit(static_cast<unsigned char>(reply[1])) &&
             std::isdigit(static_cast<unsigned char>(reply[2]))) ||
            words.starts_with("Accepted")) {
            close();
            return {};
        }
        // The server's own words say more than libcurl's.
        e.text = reply;
    }
    // A refused transaction may leave the session mid-way (MAIL accepted,
    // RCPT refused); the next message starts on a fresh connection.
    if (e) close();
    return e;
}

} // namespace postlink
