#pragma once
// The main window on a fresh installation that holds the Ethernet
// controllers' program files, started for one device folder (offscreen).
#include "nodeplan/app/app.h"

#include "common/textfile.h"
#include "fixture.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "support/testpaths.h"

namespace nodeplantest {

class MainWindowTest : public Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        const std::filesystem::path data = std::filesystem::path(testpaths::sourceDir()) / "data";
        for (const char* f : {"comp_ethernet.bin", "Linkora.bin", "comp_eth.cfg"})
            std::filesystem::copy_file(data / f, base_ / f);
    }
    // The program for the device `code`, its window activated; shown first
    // when `shown`.
    std::unique_ptr<nodeplan::App> start(const char* code, bool shown = false) {
        auto app =
            std::make_unique<nodeplan::App>(base_, QStringList{QString("/a:") + code}, nodeplan::BuildTraits::current(),
                                            [this](const QString& m) { messages_ << m; });
        if (shown) app->form().show();
        app->form().activate();
        return app;
    }
    // The lines of `file` in the installation; "<missing>" alone when it cannot be read.
    std::vector<std::string> lines(const std::string& file) {
        return common::readLines(base_ / file).value_or(std::vector<std::string>{"<missing>"});
    }

    QStringList messages_; // what the program told the user
};

} // namespace nodeplantest
