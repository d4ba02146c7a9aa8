#include "common/fdio.h"
#include "common/textfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Two programs append lines to one log; one of them cannot grow the file
// (a file size limit stands in for its full disk), so each of its appends
// fails and is cut back. The other's lines all stay, each once and whole.
TEST(AppendOrNothingTest, ACutBackNeverCutsAnotherWritersLine) {
    support::TempDir dir("fdio");
    const fs::path log = dir.path() / "ftp.logs";
    ASSERT_EQ(common::appendOrNothing(log, "start\r\n"), 0);
    constexpr int kLines = 3000;
    auto writer = [&](char who, bool limited) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        if (limited) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{7, 7}; // the file holds that much already
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        int failed = 0;
        for (int i = 0; i < kLines; ++i)
            failed += common::appendOrNothing(log, std::string(1, who) + " line " + std::to_string(i) + "\r\n") != 0;
        ::_exit(limited ? failed != kLines : failed != 0);
    };
    const pid_t full = writer('A', true);
    const pid_t free = writer('B', false);
    for (pid_t pid : {full, free}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << (pid == full ? "A" : "B");
    }
    const auto text = common::readFile(log);
    ASSERT_TRUE(text);
    std::map<std::string, int> seen;
    for (const auto& line : common::splitLines(*text)) ++seen[line];
    EXPECT_EQ(seen.size(), std::size_t(kLines) + 1) << "no line lost, none torn, none of A's";
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(seen["B line " + std::to_string(i)], 1) << i;
    EXPECT_EQ(text->substr(text->size() - 2), "\r\n");
}

// Working files of a process that no longer runs are removed; those of a
// running one (this test, or pid 1) and names of another form stay.
TEST(WorkingFilesTest, OnlyThoseOfEndedProcessesGo) {
    support::TempDir dir("fdio");
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string d = std::to_string(dead), me = std::to_string(::getpid());
    fs::create_directories(dir.path() / "sub");
    const std::vector<std::string> gone{"a.txt.~" + d + "-0", ".~" + d + "-17", "sub/b.cfg.~" + d + "-3"};
    const std::vector<std::string> kept{"a.txt",      "c.txt.~" + me + "-2", "d.txt.~1-0",  "e.txt~" + d + "-1",
                                        "f.~" + d,    "g.~" + d + "-",       "h.~x-1",      "i.~" + d + "-1a",
                                        "a.txt.~" + d + "-0.run"};
    for (const auto& name : gone) std::ofstream(dir.path() / name) << "half";
    for (const auto& name : kept) std::ofstream(dir.path() / name) << "keep";
    fs::create_directory(dir.path() / ("dir.~" + d + "-5"));

    common::removeDeadWorkingFiles(dir.path());
    EXPECT_TRUE(fs::exists(dir.path() / ("sub/b.cfg.~" + d + "-3"))) << "not below unless asked";
    common::removeDeadWorkingFiles(dir.path(), true);
    for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ("dir.~" + d + "-5")));
}

} // namespace
