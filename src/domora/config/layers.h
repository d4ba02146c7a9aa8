#pragma once
// "layers-gen.txt": every drawable object of the installation for the
// outside drawing tool, one a line (a label, or a label, the byte 19 and
// the event's eleven fields).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "domora/config/model.h"

namespace domora {

// Loads room controller `dev`, whose device file is `file` (listed bytes), into the
// configuration form and returns what the form then holds; nullptr when it
// could not be loaded.
using LoadDevice = std::function<ZonarModel*(const std::string& dev, const std::string& file)>;

struct LayerList {
    std::vector<std::string> lines;
    std::string error; // what could not be read; nothing is written then
};

// The list, built from the installation's files and the form.
LayerList layerLines(const std::filesystem::path& base, bool smalvisual, const LoadDevice& load);
// Button6Click: builds the list and writes it; returns the error or "".
std::string generateLayers(const std::filesystem::path& base, bool smalvisual, const LoadDevice& load);

} // namespace domora
