#pragma once
// The infrared unit of one nodeplan run: the loaded timing table, the
// built-in remote table, the capture state and the analysis of a capture
// frame. It lives for the run and is shared by all devices: selecting
// another device keeps the entries its files do not supply.
#include "nodeplan/ir/decode.h"
#include "nodeplan/ir/remotes.h"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace nodeplan::image {
class DeviceImage;
}

namespace nodeplan::ir {

// The capture buttons of the infrared form, whose code field gets the result.
enum class CaptureButton { None = -1, StandardButtons = 0, UserFunctions = 1, ControlSignals = 2 };

inline constexpr const char* kUnknownRemote = "Unknown Remote Type";

class InfraredUnit {
public:
    // `deviceCode` names the device whose timing set is read and learned
    // into, asked each time: an address change takes the unit along.
    InfraredUnit(std::filesystem::path base, bool sharedTimings, std::function<std::string()> deviceCode);

    // Makes sure the device set exists (seeded from the template set and the
    // built-in table), then loads it into the image. Returns the messages.
    std::vector<std::string> createirtable(const std::string& name, image::DeviceImage& image);
    // Loads the device set of the current device and writes the timing tables
    // into the image (loading the layout first when it is not there). An
    // empty `name` does nothing.
    std::vector<std::string> updateirtimeings(const std::string& name, image::DeviceImage& image);
    bool read_ir_remote_type(int type);

    // Armed by a capture button; cleared by the first frame that arrives.
    void arm(CaptureButton by) {
        armed_ = true;
        armedBy_ = by;
    }
    bool armed() const { return armed_; }

    struct Result {
        bool analysed = false;          // false: ignored (not armed, form hidden, refused)
        std::vector<std::string> lines; // for the result window, which is cleared first
        std::string irresultat;         // "$<type>#<code>", empty when not recognised
        CaptureButton button = CaptureButton::None;
    };
    // A capture frame from the link. `learn` is "Learn Code"; learning
    // reloads the timings into `image`.
    Result ired(std::span<const std::uint8_t> frame, bool formVisible, bool learn, const std::string& name,
                image::DeviceImage& image);

    std::vector<RemoteTiming> loaded = std::vector<RemoteTiming>(kLoadedEntries);
    RemoteTable builtin = builtinRemotes();
    int maxirtimingcount = 0;
    DtaTable dta;
    int remoteType = 255;
    std::string irresultat;
    Capture lastCapture;

private:
    std::filesystem::path base_;
    bool shared_;
    std::function<std::string()> code_;
    bool armed_ = false;
    CaptureButton armedBy_ = CaptureButton::None;
};

} // namespace nodeplan::ir
