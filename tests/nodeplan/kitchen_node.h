#pragma once
// Controller 000201 "Kitchen Node" for the Event Creator's tests: a main
// device folder with the outputs Lamp and Fan, and the program started for it.
#include "nodeplan/app/app.h"

#include "fixture.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>

namespace nodeplantest {

// Its entry under devs/ and its folder: the output events with their codes,
// the output names and states, and the rows of its events matrix.
inline void writeKitchenNode(const std::filesystem::path& base, const std::string& events, const std::string& codes,
                             const std::string& matrix) {
    writeText(base / "devs/000201.cfg", "000201\r\nKitchen Node\r\nEZN\r\n");
    const std::filesystem::path dev = base / "000201";
    writeText(dev / "Outputs.evt", events);
    writeText(dev / "Outputs.dxt", codes);
    writeText(dev / "OutputNames.txt", "Lamp\r\nFan\r\n");
    writeText(dev / "OutputChange.txt", "N/A\r\nON\r\nOFF\r\n");
    writeText(dev / "eventsmatrix.cfg", matrix);
}

// The program started for it; what it tells the user is dropped.
inline std::unique_ptr<nodeplan::App> startKitchenNode(const std::filesystem::path& base) {
    return std::make_unique<nodeplan::App>(base, QStringList{"/a:000201"}, nodeplan::BuildTraits::current(),
                                           [](const QString&) {});
}

} // namespace nodeplantest
