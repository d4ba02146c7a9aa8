#include "gateways/webdrop/ftp_client.h"
#include "common/diskname.h"

#include "gateways/webdrop/charset.h"

#include "common/codepage.h"
#include "gateways/shared/boundedtext.h"
#include "gateways/shared/trace.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <mutex>

namespace webdrop {
namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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
    if (size * n > sink->most - sink->written) {
        sink->tooLarge = true;
        return 0;
    }
    const size_t written = std::fwrite(data, size, n, sink->file) * size;
    sink->written += written;
    if (written != size * n && sink->error == 0) sink->error = errno ? errno : EIO;
    return written;
}

size_t readFile(char* data, size_t size, size_t n, void* f) {
    return std::fread(data, size, n, static_cast<std::FILE*>(f)) * size;
}

// As slashes(), with no trailing "/" (except the root) and a leading one.
std::string normalise(std::string path) {
    std::string out = slashes(std::move(path));
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
    return out;
}

struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

} // namespace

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
    if (settings.host != settings_.host || settings.port != settings_.port || settings.user != settings_.user ||
        settings.password != settings_.password)
        connected_ = false;
    settings_ = settings;
}

void FtpClient::setTransferHooks(std::function<void()> before, std::function<void()> after) {
    beforeTransfer_ = std::move(before);
    afterTransfer_ = std::move(after);
}

std::string FtpClient::absolute(const std::string& path) const {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.empty() || p[0] != '/') p = cwd_ + "/" + p;
    return normalise(p);
}

std::string FtpClient::toWire(const std::string& local) const {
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
    // Commands sent as quotes carry absolute paths: no CWD needed.
    if (absPath.empty()) return "ftp://" + settings_.host + ":" + std::to_string(settings_.port) + "/";
    // An absolute server path: "%2F" keeps the leading "/" through curl's CWD.
    std::string u = "ftp://" + settings_.host + ":" + std::to_string(settings_.port) + "/%2F";
    const std::string wire = toWire(absPath);
    std::size_t start = 1;
    bool first = true;
    while (start <= wire.size()) {
        std::size_t end = wire.find('/', start);
        if (end == std::string::npos) end = wire.size();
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
    if (type == CURLINFO_HEADER_IN && !line.empty()) self->lastReply_ = line;
    if (!self->trace_ || type == CURLINFO_TEXT) return 0;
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
    CURL* c = handle(curl_);
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, url(absPath, isDir).c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.empty() ? "anonymous" : settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password.c_str());
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, CURLFTPMETHOD_SINGLECWD);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPRT, 0L);
    if (!settings_.passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.readTimeoutMs));
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>((settings_.readTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpClient::onXfer);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &FtpClient::onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    errorBuffer_[0] = 0;
    lastReply_.clear();
}

void FtpClient::perform(const std::string& what) {
    if (abort_.load()) throw FtpError(what + ": aborted");
    const CURLcode rc = curl_easy_perform(handle(curl_));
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
        if (connected_) {
            connected_ = false;
            if (disconnected_) disconnected_();
        }
        throw FtpError(kConnectionClosed);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_LOGIN_DENIED:
    case CURLE_OPERATION_TIMEDOUT: connected_ = false; break;
    default: break;
    }
    std::string text = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
    // The server's own words say most about a refused command.
    if (!lastReply_.empty() && (lastReply_[0] == '4' || lastReply_[0] == '5'))
        text += " (" + fromWire(lastReply_) + ")";
    throw FtpError(what + ": " + text);
}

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
    cwd_ = target;
}

void FtpClient::changeDirUp() {
    const auto slash = cwd_.rfind('/');
    changeDir(slash == 0 || slash == std::string::npos ? "/" : cwd_.substr(0, slash));
}

std::vector<std::string> FtpClient::list() {
    prepare(cwd_, true);
    std::string body;
    gwshared::BoundedText collected{&body, kMaxListingBytes};
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEFUNCTION, &gwshared::appendBounded);
    curl_easy_setopt(handle(curl_), CURLOPT_WRITEDATA, &collected);
    try {
        perform("LIST " + cwd_);
    } catch (const FtpError&) {
        if (collected.tooLarge)
            throw TooLargeError("LIST " + cwd_ + ": longer than " + std::to_string(kMaxListingBytes) + " bytes");
        throw;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(fromWire(line));
        start = end + 1;
    }
    return lines;
}

void FtpClient::put(const std::filesystem::path& local, const std::string& remote, bool noopFirst) {
    const std::string target = absolute(remote);
    File f(std::fopen(common::diskPath(local).c_str(), "rb"));
    if (!f) throw FtpError("cannot open " + local.string());
    std::fseek(f.get(), 0, SEEK_END);
    const long size = std::ftell(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    prepare(target, false);
    SList quote;
    if (noopFirst) {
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
    File f(std::fopen(common::diskPath(local).c_str(), "wb"));
    if (!f) throw LocalFileError("cannot write " + local.string() + ": " + std::strerror(errno));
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
    if (std::fflush(f.get()) != 0) throw cannotWrite(errno ? errno : EIO);
}

void FtpClient::remove(const std::string& remote) {
    const std::string target = absolute(remote);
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
    prepare("", true);
    SList quote;
    quote.add(wire);
    curl_easy_setopt(handle(curl_), CURLOPT_QUOTE, quote.list);
    curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
    perform(what);
}

void FtpClient::noop() { command("NOOP", "NOOP"); }

} // namespace webdrop
