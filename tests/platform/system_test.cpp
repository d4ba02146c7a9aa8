/*
 * Checks the platform helpers in two ways: name mappings run through tables of literal input and
 * expected result, while file operations run on real files. Tests that read the environment hold
 * each variable in an EnvGuard and change it step by step, so every expectation there depends on
 * the settings made before it. Each file test works in its own QTemporaryDir, so names such as
 * "sendrail" can recur without clashing.
 */
#include "platform/system.h"

#include "support/files.h"
#include "support/env.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using platform::comPortDevice;
using platform::resolveStoredExe;
using support::EnvGuard;

namespace {} // namespace

// The encoding or modifier after the name plays no part: "pl_PL.UTF-8", "pl_PL" and "pl" all give
// 1045. A region without an id of its own takes its language's usual one (de_AT gives 1031 like
// de_DE), and an unknown or empty name ends at 1033.
TEST(LocaleId, NamesMapToWindowsIds) {
    const struct {
        const char* locale;
        int lcid;
    } cases[] = {
        {"en_US.UTF-8", 1033},
        {"en_GB.UTF-8", 2057},
        {"pl_PL.UTF-8", 1045},
        {"pl_PL", 1045},
        {"de_DE@euro", 1031},
        {"fr_FR", 1036},
        {"cs_CZ.ISO-8859-2", 1029},
        {"sk_SK", 1051},
        {"ru_RU.KOI8-R", 1049},
        {"it_IT", 1040},
        {"es_ES", 3082},
        {"nl_NL", 1043},
        {"hu_HU", 1038},
        {"uk_UA", 1058},
        {"de_AT.UTF-8", 1031},
        {"en_AU", 1033},
        {"pl", 1045},
        {"C", 1033},
        {"POSIX", 1033},
        {"C.UTF-8", 1033},
        {"xx_YY", 1033},
        {"", 1033},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::windowsLocaleIdFor(c.locale), c.lcid) << c.locale;
}

TEST(LocaleId, EnvironmentOrderIsAllThenMessagesThenLang) {
    EnvGuard all("LC_ALL"), msg("LC_MESSAGES"), lang("LANG");
    // Both higher-ranking variables are cleared first, since a value inherited from the shell
    // would hide LANG.
    all.set(nullptr);
    msg.set(nullptr);
    lang.set("de_DE.UTF-8");
    EXPECT_EQ(platform::windowsLocaleId(), 1031);
    msg.set("pl_PL.UTF-8");
    EXPECT_EQ(platform::windowsLocaleId(), 1045);
    all.set("fr_FR.UTF-8");
    EXPECT_EQ(platform::windowsLocaleId(), 1036);
    all.set(""); // set but empty counts as unset
    EXPECT_EQ(platform::windowsLocaleId(), 1045);
    // LC_ALL is still the empty string here, so no variable gives a name and the default 1033
    // applies.
    msg.set(nullptr);
    lang.set(nullptr);
    EXPECT_EQ(platform::windowsLocaleId(), 1033);
}

// COM numbers count from 1 and ttyS numbers from 0, so "com12" becomes /dev/ttyS11 and COM0 has no
// device. Case is ignored, but a trailing space is not. A path passes through unchanged only if it
// names something below /dev without climbing out by "..".
TEST(ComPort, NamesAndPaths) {
    const struct {
        const char* name;
        const char* device;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM3", "/dev/ttyS2"},
        {"com12", "/dev/ttyS11"},
        {"Com2", "/dev/ttyS1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/7", "/dev/pts/7"},
        {"COM0", ""},
        {"COM", ""},
        {"COM-1", ""},
        {"COM3 ", ""},
        {"COMx", ""},
        {"ttyS0", ""},
        {"/etc/passwd", ""},
        {"/dev/../etc/passwd", ""},
        {"/dev/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(comPortDevice(c.name, &error), c.device) << c.name;
        // The device's first character is 0 only for the refused rows, so a message is required
        // exactly there and forbidden elsewhere.
        EXPECT_EQ(error.empty(), *c.device != 0) << c.name << ": " << error;
    }
}

// One .exe ending is dropped in either case, so "a.exe.exe" keeps its first. Names that could
// leave bin, with a slash, a backslash or "..", give an empty path, as do a line break and a name
// with nothing before the ending.
TEST(StoredExe, ResolvesToProgramInBin) {
    const fs::path base = "/opt/domora";
    const struct {
        const char* stored;
        const char* resolved;
    } cases[] = {
        {"postlink.exe", "/opt/domora/bin/postlink"},
        {"reaper.EXE", "/opt/domora/bin/reaper"},
        {"webdrop", "/opt/domora/bin/webdrop"},
        {"my tool.exe", "/opt/domora/bin/my tool"},
        {"a.exe.exe", "/opt/domora/bin/a.exe"},
        {".exe", ""},
        {"", ""},
        {"../x.exe", ""},
        {"..", ""},
        {"sub/x.exe", ""},
        {"..\\x.exe", ""},
        {"/bin/sh", ""},
        {"a\nb", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(resolveStoredExe(base, c.stored), fs::path(c.resolved)) << c.stored;
}

TEST(DeviceAddress, RealOrLoopback) {
    EnvGuard loop("DOMORA_LOOPBACK_DEVICES");
    loop.set(nullptr);
    EXPECT_EQ(platform::deviceAddress(1, 2), "192.168.1.2");
    EXPECT_EQ(platform::deviceAddress(0, 255), "192.168.0.255");
    loop.set("1");
    EXPECT_EQ(platform::deviceAddress(1, 2), "127.168.1.2");
    EXPECT_EQ(platform::deviceAddress(255, 0), "127.168.255.0");
    // "0" switches it off, so the variable merely being set is not enough.
    loop.set("0");
    EXPECT_EQ(platform::deviceAddress(1, 2), "192.168.1.2");
}

TEST(Files, CopyNoOverwriteKeepsExistingTarget) {
    QTemporaryDir tmp;
    const fs::path d = tmp.path().toStdString();
    support::writeText(d / "nodeplan", "program");
    support::writeText(d / "firerail", "older copy");

    EXPECT_TRUE(platform::copyNoOverwrite(d / "nodeplan", d / "sendrail"));
    EXPECT_EQ(support::readText(d / "sendrail"), "program");

    std::string error;
    EXPECT_FALSE(platform::copyNoOverwrite(d / "nodeplan", d / "firerail", &error));
    EXPECT_EQ(support::readText(d / "firerail"), "older copy");
    EXPECT_FALSE(error.empty());

    EXPECT_FALSE(platform::copyNoOverwrite(d / "missing", d / "other", &error));
    EXPECT_FALSE(fs::exists(d / "other"));

    // No working copies are left behind.
    int files = 0;
    // The three are nodeplan, firerail and sendrail.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(d)) ++files;
    EXPECT_EQ(files, 3);
}

// A file that takes the target's name while the copy is made is kept: the
// copy gets the name only where none is there. The copy is held as it opens
// its source, and the other file appears then.
TEST(Files, CopyNoOverwriteKeepsAFileMadeWhileItCopies) {
    QTemporaryDir tmp;
    const fs::path d = tmp.path().toStdString();
    support::writeText(d / "nodeplan", "program");
    // Permission events need a content class group, and the kernel grants that only to privileged
    // users, hence the skip.
    const int fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fan < 0) GTEST_SKIP() << "fanotify is not there for this user";
    // The mark comes after nodeplan is written, or the test's own open would wait for an answer.
    // It covers that one file, so writing sendrail below is not held.
    ASSERT_EQ(::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, (d / "nodeplan").c_str()), 0);
    std::string error;
    bool copied = true;
    // The copy needs its own thread because its open of the source blocks until this one answers.
    std::thread copier([&] { copied = platform::copyNoOverwrite(d / "nodeplan", d / "sendrail", &error); });
    alignas(fanotify_event_metadata) char buffer[4096];
    // Blocks until the copier opens nodeplan.
    const ssize_t got = ::read(fan, buffer, sizeof buffer);
    ASSERT_GE(got, static_cast<ssize_t>(sizeof(fanotify_event_metadata)));
    const auto* opened = reinterpret_cast<const fanotify_event_metadata*>(buffer);
    // The copier is still held in its open, so a look at the target made before that point cannot
    // have seen this file.
    support::writeText(d / "sendrail", "made meanwhile");
    const fanotify_response allow{opened->fd, FAN_ALLOW};
    EXPECT_EQ(::write(fan, &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
    ::close(opened->fd);
    // Whatever else opens the source goes on unheld.
    ::close(fan);
    // The copier writes both results, so they may be read only after the join.
    copier.join();
    EXPECT_FALSE(copied);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(support::readText(d / "sendrail"), "made meanwhile");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"nodeplan", "sendrail"})) << "a working copy is left";
}

TEST(Files, CopyKeepsExecutableBit) {
    QTemporaryDir tmp;
    const fs::path d = tmp.path().toStdString();
    support::writeText(d / "webdrop", "#!/bin/sh\n");
    fs::permissions(d / "webdrop", fs::perms::owner_all);
    ASSERT_TRUE(platform::copyNoOverwrite(d / "webdrop", d / "webdropev"));
    EXPECT_NE(fs::status(d / "webdropev").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST(Files, MoveRefusesToReplace) {
    QTemporaryDir tmp;
    const fs::path d = tmp.path().toStdString();
    support::writeText(d / "a.log", "new");
    support::writeText(d / "b.log", "old");
    std::string error;
    EXPECT_FALSE(platform::moveFile(d / "a.log", d / "b.log", &error));
    EXPECT_EQ(support::readText(d / "b.log"), "old");
    EXPECT_TRUE(fs::exists(d / "a.log"));
    // The same source moves once the name is free, so the refusal above came from the existing
    // target.
    EXPECT_TRUE(platform::moveFile(d / "a.log", d / "c.log"));
    EXPECT_FALSE(fs::exists(d / "a.log"));
    EXPECT_EQ(support::readText(d / "c.log"), "new");
    EXPECT_FALSE(platform::moveFile(d / "missing", d / "d.log"));
}

TEST(Files, WriteTimeRoundTrip) {
    QTemporaryDir tmp;
    const fs::path f = fs::path(tmp.path().toStdString()) / "event.run";
    support::writeText(f, "x");
    // A due time in the future, as scheduled event files carry.
    const auto due = std::chrono::system_clock::now() + std::chrono::hours(48) + std::chrono::milliseconds(250);
    ASSERT_TRUE(platform::setLastWriteTime(f, due));
    const auto read = platform::lastWriteTime(f);
    ASSERT_TRUE(read.has_value());
    // Allows for rounding between clocks, while a time cut to whole seconds would almost surely
    // miss.
    EXPECT_LT(std::chrono::abs(*read - due), std::chrono::microseconds(1));
    EXPECT_FALSE(platform::lastWriteTime(f.parent_path() / "missing").has_value());
    EXPECT_FALSE(platform::setLastWriteTime(f.parent_path() / "missing", due));
}

TEST(System, ComputerNameIsHostName) {
    char buf[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the name is cut.
    ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(platform::computerName(), buf);
}
