/*
 * Holds the message log and the state built at start-up. State's constructor reads the hub address
 * and the key material from the base folder, then makes the scramblers and the pairing from that
 * material; a part that fails stays unset while the rest goes on, and keyError takes the error.
 * MessageLog gives a message to the memo first and then adds it, with its time, to a file.
 */
#include "common/fsx.h"
#include "nodeplan/start/state.h"

#include "common/codepage.h"
#include "common/names.h"
#include "common/textfile.h"
#include "common/logrotate.h"

#include <QDateTime>

#include <system_error>

namespace fs = common::fsx;

namespace nodeplan {

MessageLog::MessageLog(fs::path base, std::string suffix, Clock clock)
    : base_(std::move(base)), suffix_(std::move(suffix)), clock_(std::move(clock)) {
    // Calling an empty std::function throws, so logtcpevent relies on a clock being set here.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

fs::path MessageLog::path() const { return common::findCaseInsensitive(base_, "logs/tcpevents" + suffix_ + ".logs"); }

void MessageLog::logtcpevent(const QString& message, bool flag) {
    if (!flag) return;
    if (memo_) memo_(message);
    const auto now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_().time_since_epoch()).count());
    const QString line = now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" :    ") + message;
    std::error_code ec;
    fs::create_directories(common::findCaseInsensitive(base_, "logs"), ec);
    const fs::path p = path();
    auto r = common::writeWhole(p, common::toCp1250(line) + "\r\n",
                                fs::exists(p, ec) ? common::WriteMode::Append : common::WriteMode::Create);
    // Goes straight to the memo: sent through logtcpevent, the error would be written to the same
    // failing file again.
    if (!r && memo_) memo_(QString::fromStdString(r.error));
}

std::string MessageLog::rotate() { return common::rotatelog(path(), kMessageLogLimit); }

State::State(fs::path b, StartOptions o, BuildTraits t) : base(std::move(b)), options(std::move(o)), build(t) {
    hub = readHubAddress(base);
    material = common::loadKeyMaterial(base);
    std::string error;
    scrambler = common::Scrambler::create(material, base, &error);
    // The earliest error is the one kept: the later steps fill keyError only while it is empty.
    if (!scrambler) keyError = error;
    images = common::ImageScramblers::create(material, &error);
    if (!images && keyError.empty()) keyError = error;
    if (auto pairing = common::tcplink::loadPairing(material, &error))
        key.pairing = *pairing;
    else if (keyError.empty())
        keyError = error;
}

bool State::loadhashkey(std::string_view suffix) {
    if (!scrambler) return false;
    return scrambler->readHashTable(key.table, suffix);
}

std::string State::root() const {
    std::string r = base.string();
    // The emptiness test comes first because back() on an empty string is undefined.
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

fs::path State::file(std::string_view name) const { return common::findCaseInsensitive(base, name); }

} // namespace nodeplan
