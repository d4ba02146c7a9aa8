#pragma once
// A file that names an upload while it runs: written (durably) before the
// first block goes to the device and removed when the upload ends, however
// it ends. A start that finds it knows the program stopped mid-upload and
// that the device may hold the upload only in part.
#include "common/textfile.h"

#include <filesystem>
#include <optional>
#include <string>

namespace common {

struct UploadMarker {
    std::string what;    // what was uploaded
    std::string device;  // the device's name
    std::string address; // where the device is
    // An earlier upload to the device was cut and is not settled: however
    // this one ends short of delivery, the marker stays for that one.
    bool earlier = false;
};

IoResult markUpload(const std::filesystem::path& file, const UploadMarker& marker);
void clearUploadMarker(const std::filesystem::path& file);
// The marker left by a cut upload, nullopt when there is none.
std::optional<UploadMarker> cutUpload(const std::filesystem::path& file);

} // namespace common
