#include "domora/status/views.h"

#include "common/names.h"
#include "common/textfile.h"
#include "domora/engine/globals.h"
#include "domora/engine/messages.h"
#include "domora/engine/results.h"
#include "domora/status/status.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

namespace domora {
namespace {

std::string upper(std::string_view s) {
    std::string u(s);
    for (auto& c : u) c = char(common::upperCp1250(static_cast<unsigned char>(c)));
    return u;
}

// One folder whose names are looked up without regard to case. The exact
// spelling is tried first; the folder is listed only when that misses, and
// then once per composition.
class Folder {
public:
    explicit Folder(fs::path dir) : dir_(std::move(dir)) {}
    const fs::path& dir() const { return dir_; }
    fs::path find(const std::string& name) {
        fs::path exact = dir_ / name;
        struct stat st;
        if (::stat(exact.c_str(), &st) == 0) return exact;
        if (!listed_) {
            listed_ = true;
            std::error_code ec;
            for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string n = it->path().filename().native();
                auto [pos, fresh] = names_.emplace(upper(n), n);
                if (!fresh && common::caseInsensitiveLess(n, pos->second)) pos->second = n;
            }
        }
        const auto it = names_.find(upper(name));
        return it == names_.end() ? exact : dir_ / it->second;
    }

private:
    fs::path dir_;
    bool listed_ = false;
    std::unordered_map<std::string, std::string> names_;
};

// The lock file of a view exists exactly while the view is rewritten.
struct ViewLock {
    fs::path file;
    ~ViewLock() {
        std::error_code ec;
        fs::remove(file, ec);
    }
};

std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

} // namespace

HeatingValues heatingValues(const StatusDecoder& d) {
    return {d.kom_level, d._recu_mode, d.recu_speed, d.recu_temperature, d.current_program, d.HADC};
}

std::vector<std::string> viewNames(const fs::path& base) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path views = common::findCaseInsensitive(base, "views");
    for (fs::directory_iterator it(views, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec)) names.push_back(it->path().filename().native());
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return common::caseInsensitiveLess(a, b); });
    if (names.size() > 20) names.resize(20);
    return names;
}

void replacebuff(char* buff, std::string_view froms, std::size_t siz, std::string_view tos) {
    const std::string alias = "%" + std::string(froms) + "%";
    std::string s(tos);
    if (s.size() < alias.size()) s.resize(alias.size(), ' ');
    const std::string_view hay(buff, siz);
    std::size_t p = hay.find(alias);
    while (p != std::string_view::npos) {
        std::memcpy(buff + p, s.data(), alias.size());
        p = hay.find(alias, p + alias.size());
    }
}

ViewComposer::ViewComposer(Registry& registry, const Globals& globals) : reg_(registry), g_(globals) {}

void ViewComposer::attach(StatusHooks& hooks) {
    hooks.encodeStatus = [this](const std::string& view, int slot) { encode_status(view, slot); };
    hooks.visualisationtherm = [this](const std::string& in, const std::string& out, bool replacealias) {
        visualisationtherm(in, out, replacealias);
    };
}

// Working name, then rename: a visualisation program or the audio player
// never sees half a file. No fsync: a view is rewritten with every status.
bool ViewComposer::copy(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const fs::path tmp = to.native() + ".~new";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), to.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    ++files_;
    return true;
}

void ViewComposer::encode_status(const std::string& view, int ind) {
    if (!common::isSafeName(view) || ind < 0 || ind > ZONAR_COUNT) return;
    an rec;
    if (recordOf) {
        rec = recordOf(ind);
    } else {
        std::lock_guard lock(reg_.mutex);
        rec = reg_.zn[ind];
    }
    const std::string& dev = rec.devname;
    if (!common::isSafeName(dev)) return;

    std::lock_guard lock(mutex_);
    const fs::path base(g_.path);
    ViewLock guard{base / (view + ".blk")};
    crfile(g_.path, view + ".blk");
    ++files_;

    Folder graphics(common::findCaseInsensitive(common::findCaseInsensitive(base, "all graphics"), view));
    Folder composed(common::findCaseInsensitive(common::findCaseInsensitive(base, "views"), view));
    Folder audios(common::findCaseInsensitive(base, "audios"));
    Folder toPlay(common::findCaseInsensitive(base, "audio to play"));
    const std::string& ext = g_.audioext;

    const auto object = [&](bool state, const std::string& obj) {
        const std::string name = dev + " - " + obj;
        // Object names come from the device files: they stay in their folder.
        if (!common::isSafeName(name + ".asc")) return;
        const std::string st = state ? " (1)" : " (0)";
        copy(graphics.find(name + st + ".asc"), composed.find(name + ".asc"));
        copy(audios.find(name + st + ext), toPlay.find(name + ext));
    };
    for (int i = 0; i < 32; ++i) object(rec.out[i], rec.outn[i]);
    for (int i = 0; i < 8; ++i) object(rec.int_[i], rec.intn[i]);
    for (int i = 0; i < 8; ++i) object(rec.in[i], rec.inn[i]);
}

void ViewComposer::visualisationtherm(const std::string& inputfname, const std::string& outputfname, bool replacealias) {
    if (!g_.obsolete || !visualisation_enabled) return;
    if (!common::isSafeName(inputfname) || !common::isSafeName(outputfname)) return;
    std::lock_guard lock(mutex_);
    const fs::path base(g_.path);
    const fs::path graphics = common::findCaseInsensitive(base, "all graphics");
    const fs::path views = common::findCaseInsensitive(base, "views");
    const HeatingValues h = heatingSource ? heatingSource() : HeatingValues{};

    // Every empty slot names the folders themselves; they give the same
    // file, so it is written once.
    std::vector<std::string> viewSlots;
    bool root = false;
    for (std::size_t v = 0; v < 20; ++v) {
        const std::string name = v < widoki.size() ? widoki[v] : std::string();
        if (name.empty()) {
            if (!root) viewSlots.push_back(name);
            root = true;
        } else if (common::isSafeName(name)) {
            viewSlots.push_back(name);
        }
    }
    for (const auto& v : viewSlots) {
        const fs::path idir = v.empty() ? graphics : common::findCaseInsensitive(graphics, v);
        const fs::path odir = v.empty() ? views : common::findCaseInsensitive(views, v);
        const fs::path ifname = common::findCaseInsensitive(idir, inputfname);
        const fs::path ofname = common::findCaseInsensitive(odir, outputfname);
        if (!replacealias) {
            copy(ifname, ofname);
            continue;
        }
        std::error_code ec;
        if (!fs::is_regular_file(ifname, ec)) continue;
        const auto bytes = common::readFile(ifname);
        if (!bytes) throw std::runtime_error("Error reading " + ifname.string());
        if (bytes->size() > TEMPLATE_BUFFER) {
            admem("Heating view template longer than " + std::to_string(TEMPLATE_BUFFER) +
                      " bytes, not filled: " + ifname.string(),
                  LineColor::Red);
            continue;
        }
        std::string buf = *bytes;
        replacebuff(buf.data(), "KOMSTAT", buf.size(), std::to_string(h.kom_level));
        replacebuff(buf.data(), "RECUPERATOR_MODE", buf.size(), h._recu_mode);
        replacebuff(buf.data(), "RECUPERATOR_SPEED", buf.size(), std::to_string(h.recu_speed));
        replacebuff(buf.data(), "RECUPERATOR_TEMP", buf.size(), std::to_string(h.recu_temperature));
        replacebuff(buf.data(), "PROGRAM", buf.size(), std::to_string(h.current_program));
        for (int n = 0; n < 16; ++n)
            replacebuff(buf.data(), "TEMP" + std::to_string(n), buf.size(), fixed2(h.HADC[std::size_t(n)]));
        const auto res = common::replaceFileAtomically(ofname, buf);
        if (!res) throw std::runtime_error(res.error);
        ++files_;
    }
}

} // namespace domora
