#pragma once
// The program-wide state of one nodeplan run: base directory, the device
// and modes of the command line, the hub address, the key material and the
// key bytes of the TCP link. One object, owned by the app, so a test can
// make a fresh one.
#include "common/diskname.h"
#include "common/imagescrambler.h"
#include "common/keymaterial.h"
#include "common/scrambler.h"
#include "common/tcplink.h"
#include "nodeplan/start/build.h"
#include "nodeplan/start/startup.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace nodeplan {

inline constexpr std::uintmax_t kMessageLogLimit = 10000;

// logs/tcpevents<suffix>.logs: "YYYY-MM-dd HH:nn:ss :    message" lines.
class MessageLog {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Memo = std::function<void(const QString&)>;

    MessageLog(std::filesystem::path base, std::string suffix, Clock clock = {});
    void setMemo(Memo memo) { memo_ = std::move(memo); }

    std::filesystem::path path() const;
    // Nothing when flag is false; otherwise a memo line and a log line.
    void logtcpevent(const QString& message, bool flag);
    // Once at start; the error text of a failed move, empty otherwise.
    std::string rotate();

private:
    std::filesystem::path base_;
    std::string suffix_;
    Clock clock_;
    Memo memo_;
};

struct State {
    State(std::filesystem::path base, StartOptions options, BuildTraits build = BuildTraits::current());

    std::filesystem::path base;
    StartOptions options;
    BuildTraits build;
    HubAddress hub;
    common::KeyMaterial material;
    std::optional<common::Scrambler> scrambler;
    std::optional<common::ImageScramblers> images;
    common::tcplink::LinkKey key;
    // Why the key material could not be used, empty when it could.
    std::string keyError;

    // Key bytes from "hsh.cfg<suffix>"; a missing file leaves them as they are.
    bool loadhashkey(std::string_view suffix = {});
    // The base directory as text, ending with "/".
    std::string root() const;
    // The device this run works on is options.code/adrh/adrl: everything
    // that reads or writes the device's files asks here, and an address
    // change switches only this.
    void setDevice(const std::string& code, int adrh, int adrl) {
        options.code = code;
        options.adrh = adrh;
        options.adrl = adrl;
    }
    std::filesystem::path deviceFolder() const { return common::partPath(base, options.code); }
    // While an address change waits for its upload, or to be settled, the
    // device's files stand at both addresses and one of them goes: an edit
    // that would write them now is refused with this line, and the window
    // shows the files again. Empty when they may be written.
    std::function<std::string()> filesHeld;
    std::string heldLine() const { return filesHeld ? filesHeld() : std::string(); }
    std::filesystem::path file(std::string_view name) const;
};

} // namespace nodeplan
