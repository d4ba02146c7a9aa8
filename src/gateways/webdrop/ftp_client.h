#pragma once
// The FTP side of webdrop over libcurl. One thread drives the client; any
// thread may call abort() to end a transfer that hangs.
#include "gateways/shared/trace.h"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace webdrop {

// Failure of one FTP operation; what() is the text the log shows.
class FtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A download whose local file could not be written (a full disk): the
// server and the connection are fine.
class LocalFileError : public FtpError {
public:
    using FtpError::FtpError;
};

// A listing or a download longer than its bound: cut off there, the remote
// file left as it is.
class TooLargeError : public FtpError {
public:
    using FtpError::FtpError;
};

// A LIST line is under 100 bytes a file: over ten thousand files a folder.
inline constexpr std::size_t kMaxListingBytes = std::size_t(1) << 20;
// An event file holds a few lines of events; a megabyte is thousands.
inline constexpr std::size_t kMaxEventFileBytes = std::size_t(1) << 20;

// The text a server's closing of the control connection is reported with.
inline constexpr const char* kConnectionClosed = "Connection Closed Gracefully";

// How names travel on the control connection. Local names are the bytes the
// file system holds (UTF-8 on Linux).
enum class WireEncoding { Cp1250, Utf8, Ascii, Charset };

// "\" as "/" and no doubled "/".
std::string slashes(std::string path);

// True when the text holds a control byte (below 0x20) or DEL: such a byte
// in a command would end it early and start another.
bool hasControlByte(std::string_view text);
// A name or line from a server as a log line may show it: control bytes and
// DEL as \xHH, "\" as "\\", the rest as it is.
std::string shownEscaped(std::string_view bytes);

// A LIST line list() left out: its name, decoded, reads as the name of a
// file listed before it in the same listing.
struct ListedTwice {
    std::string name, line;
    std::string raw; // the name's bytes as listed
};

// How the control connection reaches the server through an FTP firewall.
enum class FirewallLogin {
    None,     // straight to the server
    UserSite, // at the firewall: USER user@host
    Site,     // at the firewall: SITE host, then USER user
};

struct FtpSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    bool passive = false;
    int readTimeoutMs = 60000; // connect and server answers
    WireEncoding encoding = WireEncoding::Cp1250;
    std::string charset; // WireEncoding::Charset: the converter's name
    FirewallLogin firewall = FirewallLogin::None;
    std::string firewallHost;
    int firewallPort = 21;
    // When a firewall user is set, the firewall's own login comes first.
    std::string firewallUser, firewallPassword;
};

class FtpClient {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    void setSettings(const FtpSettings& settings);
    const FtpSettings& settings() const { return settings_; }
    // Why these settings cannot be sent at all (a control byte in a name, an
    // address or a password), empty when they can. While it is not empty,
    // every operation fails with it before anything is sent.
    const std::string& settingsRefusal() const { return refusal_; }
    // The control dialogue, PASS arguments masked; empty: no trace.
    void setTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    // Called before each store or retrieval and after it ends, either way.
    void setTransferHooks(std::function<void()> before, std::function<void()> after);
    // The connection went away: closed by the server or by disconnect().
    void setDisconnectedHook(std::function<void()> hook) { disconnected_ = std::move(hook); }

    // Logs in and checks the server answers.
    void connect();
    bool connected() const { return connected_; }
    void disconnect();

    // Paths without a leading "/" are taken relative to the current directory.
    void changeDir(const std::string& path);
    void changeDirUp();
    const std::string& currentDir() const { return cwd_; }
    // Lines of LIST for the current directory, in the local name bytes;
    // TooLargeError past kMaxListingBytes. A decoded name stands for one
    // file: a later line whose name decodes alike from other bytes is left
    // out, and kept in listedTwice().
    std::vector<std::string> list();
    // The bytes the last listing gave for a name it holds (as sent back in
    // commands for it).
    std::string listedBytes(const std::string& name) const;
    // The lines the last listing left out, in the order listed.
    const std::vector<ListedTwice>& listedTwice() const { return listedTwice_; }
    void put(const std::filesystem::path& local, const std::string& remote, bool noopFirst = false);
    // TooLargeError when the file is longer than `most` bytes; the local
    // file then holds a part.
    void get(const std::string& remote, const std::filesystem::path& local, std::size_t most);
    void remove(const std::string& remote);
    void makeDir(const std::string& remote);
    void removeDir(const std::string& remote);
    void noop();

    // Ends the operation in progress (and every later one until resetAbort)
    // with an error; safe from any thread.
    void abort() { abort_.store(true); }
    void resetAbort() { abort_.store(false); }
    bool aborting() const { return abort_.load(); }

    // "/a/b" from a path relative to the current directory, "\" read as "/".
    std::string absolute(const std::string& path) const;

private:
    friend struct FirewallHooks;
    // The login through the firewall on the socket libcurl is about to use,
    // up to the server's "230", which is left for libcurl to read.
    void firewallLogin(int fd, const void* address, unsigned addressLength);
    void prepare(const std::string& absPath, bool isDir);
    void perform(const std::string& what);
    // One command on the control connection, no transfer; `what` names it
    // in errors.
    void command(const std::string& wire, const std::string& what);
    std::string url(const std::string& absPath, bool isDir) const;
    std::string toWire(const std::string& local) const;
    std::string encoded(const std::string& local) const;
    std::string fromWire(const std::string& wire) const;
    static int onXfer(void* self, long long, long long, long long, long long);
    static int onDebug(void*, int type, char* data, size_t size, void* self);

    void* curl_ = nullptr;
    FtpSettings settings_;
    std::string cwd_ = "/";
    // The names of the last listing whose bytes the encoding does not give
    // back, by their decoded form, and its folder ("" for the root).
    std::map<std::string, std::string> listedNames_;
    std::string listedDir_;
    std::vector<ListedTwice> listedTwice_;
    bool connected_ = false;
    std::atomic<bool> abort_{false};
    std::string lastReply_;
    gwshared::TraceMasker masker_;
    std::function<void(const std::string&)> trace_;
    std::function<void()> beforeTransfer_, afterTransfer_, disconnected_;
    char errorBuffer_[256] = {};
    std::string loginError_; // why the firewall login failed
    std::string refusal_;    // settingsRefusal()
    int loginSocket_ = -1;   // logged in and handed to libcurl, connected

};

} // namespace webdrop
