#pragma once
// Analogue inputs: the sensor types, the calibration of each type and input
// (ADCS/<type> <n>.cfg), the 1024 value texts of each (ADCS/<type> <n>.txt)
// and the tables in use (ADCS/Adc <n>.txt) that the level lists show.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nodeplan::pages {

inline constexpr int kAdcInputs = 16;
inline constexpr int kAdcValues = 1024;
// Types past the built-in ones (added to the file by hand) get no files.
inline const std::vector<std::string> kSensorTypes = {"LM335", "LM35", "Voltage", "%", "% Inv", "MCP9700", "MCP9701"};

// `ADCCALIBRATION`.
struct AdcCalibration {
    double factor = 0;
    double offset = 0;
    double vcc = 0;
    int precision = 0;
    int option = 0;
    std::string suffix;
};

// The built-in calibration of type position t (0..6) at this reference.
AdcCalibration builtinCalibration(int type, double vcc);
// The six lines of a calibration file.
std::vector<std::string> calibrationLines(const AdcCalibration& c);
AdcCalibration loadadccalibration(const std::filesystem::path& file);
// Raw reading to value: scaled, offset, rounded to `precision` places.
double adccalibrate(int raw, const AdcCalibration& c);
// The value as general number text with its suffix.
std::string adcvaluetext(int raw, const AdcCalibration& c);

// "VCC.CFG" in millivolts; written with 3300 mV when missing.
double readVcc(const std::filesystem::path& folder, std::string* error = nullptr);
// "ADCSensorTypes.txt", written with the built-in list when missing.
std::vector<std::string> loadSensorTypes(const std::filesystem::path& folder, std::string* error = nullptr);

std::filesystem::path calibrationFile(const std::filesystem::path& folder, const std::string& type, int input);
std::filesystem::path valueTableFile(const std::filesystem::path& folder, const std::string& type, int input);
std::filesystem::path tableInUse(const std::filesystem::path& folder, int input);

// The calibration files that are missing and every value table of the
// built-in types; then each missing table in use is a copy of `firstType`'s
// table of its input. Returns the errors.
std::vector<std::string> createadcdefaults(const std::filesystem::path& folder, const std::vector<std::string>& types,
                                           const std::string& firstType);
// The 1024 lines of a table in use; nothing when it is missing.
std::optional<std::vector<std::string>> readTableInUse(const std::filesystem::path& folder, int input);

// "AdcConfig.cfg": the type position of each input, "0" for none.
std::array<int, 16> readAdcConfig(const std::filesystem::path& folder);
std::string writeAdcConfig(const std::filesystem::path& folder, const std::array<int, 16>& types);

} // namespace nodeplan::pages
