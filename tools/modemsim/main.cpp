// modemsim: a GSM modem on a pty for tests and the demo.
//   modemsim --link PATH [--script FILE] [--sent FILE]
// PATH becomes a symbolic link to the pty; textrelay's "sms.cfg" names it.
// Sent messages are appended to FILE as "argument<TAB>body" lines.

#include "modemsim.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
} // namespace

int main(int argc, char** argv) {
    std::string link, scriptFile, sentFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--link")
            link = argv[i + 1];
        else if (a == "--script")
            scriptFile = argv[i + 1];
        else if (a == "--sent")
            sentFile = argv[i + 1];
    }
    if (link.empty()) {
        std::fprintf(stderr, "usage: modemsim --link PATH [--script FILE] [--sent FILE]\n");
        return 2;
    }
    std::string text;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    modemsim::Modem modem(modemsim::parseScript(text));
    modemsim::PtyServer server(modem);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "modemsim: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(server.slavePath(), link, ec);
    if (ec) {
        std::fprintf(stderr, "modemsim: cannot link %s: %s\n", link.c_str(), ec.message().c_str());
        return 1;
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::printf("%s\n", server.slavePath().c_str());
    std::fflush(stdout);
    std::size_t recorded = 0;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto sent = modem.sent();
        if (!sentFile.empty() && sent.size() > recorded) {
            std::ofstream out(sentFile, std::ios::binary | std::ios::app);
            for (; recorded < sent.size(); ++recorded)
                out << sent[recorded].argument << '\t' << sent[recorded].body << '\n';
        }
    }
    server.stop();
    std::filesystem::remove(link, ec);
    return 0;
}
