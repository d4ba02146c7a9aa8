// Stands in for domora in the sideset tests: appends one line to
// "<base>domora-runs.txt" with its working folder, its arguments and what
// sideset had written before it ran, then ends.
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(argv[0]).parent_path().parent_path();
    std::string line = "cwd=" + fs::current_path().string() + "|args=";
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    std::string sms;
    std::getline(std::ifstream(base / "mobilesms.cfg"), sms);
    if (!sms.empty() && sms.back() == '\r') sms.pop_back();
    line += "|mobilesms=" + sms + "|mobile.cfg=" + (fs::exists(base / "mobile.cfg") ? "yes" : "no");
    std::ofstream(base / "domora-runs.txt", std::ios::app) << line << "\n";
    // "domora-exit.txt" names the exit code of a run that fails.
    int code = 0;
    std::ifstream(base / "domora-exit.txt") >> code;
    return code;
}
