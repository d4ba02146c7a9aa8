#include "common/snapshotfiles.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SnapshotFilesTest : public ::testing::Test {
protected:
    void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
    static std::string bytesOf(const fs::path& p) { return common::readFile(p).value_or("<missing>"); }
    static ino_t inodeOf(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static void ageAnHour(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) - std::chrono::hours(1)); }

    support::TempDir tmp_{"snapshotfiles"};
    fs::path dir_ = tmp_.path();
    common::SnapshotFiles files_;
};

// The same bytes on a file nobody touched: no new inode, but the time moves
// on as a write would move it (watchdogs and readers go by the time).
TEST_F(SnapshotFilesTest, SameBytesOnAnUntouchedFileOnlyMoveItsTime) {
    using Write = std::function<common::SnapshotFiles::Outcome(const fs::path&, std::string_view)>;
    const std::pair<const char*, Write> writers[] = {
        {"replace", [&](const fs::path& p, std::string_view b) { return files_.replace(p, b); }},
        {"rewrite", [&](const fs::path& p, std::string_view b) { return files_.rewrite(p, b); }},
    };
    for (const auto& [how, write] : writers) {
        SCOPED_TRACE(how);
        const fs::path p = dir_ / (std::string(how) + ".txt");
        ASSERT_TRUE(write(p, "21.5\r\n").written);
        const ino_t first = inodeOf(p);
        const auto before = fs::last_write_time(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

        const auto again = write(p, "21.5\r\n");
        ASSERT_TRUE(again.result) << again.result.error;
        EXPECT_FALSE(again.written);
        EXPECT_EQ(inodeOf(p), first);
        EXPECT_GT(fs::last_write_time(p), before);
        EXPECT_EQ(bytesOf(p), "21.5\r\n");

        // A file whose time someone else set is no longer the one written.
        ageAnHour(p);
        EXPECT_TRUE(write(p, "21.5\r\n").written);
        EXPECT_FALSE(write(p, "21.5\r\n").written);
        EXPECT_TRUE(write(p, "21.6\r\n").written);
        EXPECT_EQ(bytesOf(p), "21.6\r\n");
    }
}

// Whatever someone else did to the file since, the writer's bytes end up in it.
TEST_F(SnapshotFilesTest, AFileChangedByAnyoneElseIsWrittenAgain) {
    const std::pair<const char*, std::function<void(const fs::path&)>> meddlers[] = {
        {"removed", [](const fs::path& p) { fs::remove(p); }},
        {"replaced by another file of the same size",
         [&](const fs::path& p) {
             const fs::path other = p.string() + ".new";
             put(other, "99.9\r\n");
             fs::rename(other, p);
         }},
        {"rewritten in place, longer", [&](const fs::path& p) { put(p, "99.99\r\n"); }},
        // At once: within the same tick of the kernel's clock as the write.
        {"rewritten in place at once, same size", [&](const fs::path& p) { put(p, "99.9\r\n"); }},
        {"emptied", [&](const fs::path& p) { put(p, ""); }},
    };
    for (const auto& [what, meddle] : meddlers) {
        SCOPED_TRACE(what);
        for (const bool inPlace : {false, true}) {
            const fs::path p = dir_ / (std::string(inPlace ? "w_" : "r_") + what + ".txt");
            auto write = [&] { return inPlace ? files_.rewrite(p, "21.5\r\n") : files_.replace(p, "21.5\r\n"); };
            ASSERT_TRUE(write().written);
            meddle(p);
            const auto out = write();
            ASSERT_TRUE(out.result) << out.result.error;
            EXPECT_TRUE(out.written);
            EXPECT_EQ(bytesOf(p), "21.5\r\n");
        }
    }
}

// A working file written in place keeps no tail of a longer earlier text.
TEST_F(SnapshotFilesTest, InPlaceRewriteCutsAnEarlierLongerText) {
    const fs::path p = dir_ / "heater.txtt";
    put(p, "a much longer report than the next one\r\n");
    ASSERT_TRUE(files_.rewrite(p, "short\r\n").written);
    EXPECT_EQ(bytesOf(p), "short\r\n");
    ASSERT_TRUE(files_.rewrite(p, "longer again\r\n").written);
    EXPECT_EQ(bytesOf(p), "longer again\r\n");
    ASSERT_TRUE(common::writeWhole(p, "x", common::WriteMode::Create));
    EXPECT_EQ(bytesOf(p), "x");
}

TEST_F(SnapshotFilesTest, AFailedWriteSaysWhyAndForgetsTheFile) {
    const fs::path p = dir_ / "missing folder" / "v.txt";
    const auto out = files_.replace(p, "1\r\n");
    EXPECT_FALSE(out.result);
    EXPECT_FALSE(out.written);
    EXPECT_NE(out.result.error.find("missing folder"), std::string::npos) << out.result.error;
    EXPECT_EQ(files_.remembered(), 0u);
}

// Every change is a new file renamed over the name, and nothing of the
// writing is left beside it. Each value is exactly the bytes written: a
// shorter one never keeps a tail of a longer one before it.
TEST_F(SnapshotFilesTest, EveryChangeIsANewFileHoldingJustItsValue) {
    const std::vector<std::vector<std::string>> rows{
        {"-12.5\r\n", "100\r\n", "7\r\n", "1\r\n", "\r\n", ""},
        {"a long status line of the heating\r\n", "short\r\n", "x\r\n", "y\r\n"},
        {"12345678\r\n", "1\r\n", "1234\r\n", "12\r\n", "123456789012\r\n", "3\r\n"},
    };
    int row = 0;
    for (const auto& values : rows) {
        const fs::path p = dir_ / ("Sensor " + std::to_string(++row) + ".txt");
        ino_t before = 0;
        for (const std::string& v : values) {
            const auto out = files_.replace(p, v);
            ASSERT_TRUE(out.result) << out.result.error;
            EXPECT_TRUE(out.written);
            EXPECT_EQ(bytesOf(p), v) << "row " << row;
            EXPECT_NE(inodeOf(p), before) << "row " << row;
            before = inodeOf(p);
        }
    }
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_TRUE(e.path().filename().string().starts_with("Sensor ") && e.path().extension() == ".txt") << e.path();
}

// A file that once had the name is never written again: a reader that holds
// it open or mapped, or another name for it, keeps the value it saw, and a
// link that stood in the file's place is never followed.
TEST_F(SnapshotFilesTest, AFileThatHadTheNameIsNeverWrittenAgain) {
    auto changes = [&](const fs::path& p, int from, int to) {
        for (int i = from; i <= to; ++i) {
            const std::string v = std::to_string(i) + "\r\n";
            const auto out = files_.replace(p, v);
            ASSERT_TRUE(out.result) << out.result.error;
            ASSERT_EQ(bytesOf(p), v);
        }
    };
    {
        SCOPED_TRACE("a reader holds the old file open");
        for (const char* name : {"read.txt", "earlier.txt"}) {
            const fs::path p = dir_ / name;
            if (std::string(name) == "earlier.txt") put(p, "0\r\n"); // a file from before the writer
            changes(p, 1, 2);
            const int fd = ::open(p.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            changes(p, 3, 6);
            char buf[16] = {};
            EXPECT_EQ(std::string(buf, std::size_t(::pread(fd, buf, sizeof buf, 0))), "2\r\n") << name;
            ::close(fd);
        }
    }
    {
        SCOPED_TRACE("a reader maps the old file and lets the descriptor go");
        const fs::path p = dir_ / "mapped.txt";
        changes(p, 1, 8);
        const int fd = ::open(p.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        void* map = ::mmap(nullptr, 16, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        changes(p, 9, 14);
        EXPECT_EQ(std::string(static_cast<const char*>(map), 3), "8\r\n");
        ::munmap(map, 16);
    }
    {
        SCOPED_TRACE("another name links to the old file");
        const fs::path p = dir_ / "linked.txt", other = dir_ / "kept.txt";
        changes(p, 1, 2);
        fs::create_hard_link(p, other);
        changes(p, 3, 6);
        EXPECT_EQ(bytesOf(other), "2\r\n");
    }
    {
        SCOPED_TRACE("a link stood in the file's place");
        const fs::path p = dir_ / "symlinked.txt", outside = dir_ / "outside.txt";
        put(outside, "keep\r\n");
        fs::create_symlink(outside, p);
        changes(p, 1, 4);
        EXPECT_EQ(bytesOf(outside), "keep\r\n");
        EXPECT_FALSE(fs::is_symlink(p));
    }
}

// Whatever stands at a name stays in this folder: a folder someone put
// there is left alone with what it holds and the write fails, saying so; a
// pipe or a link is replaced by the value, as by any atomic replace; nothing
// is moved under another name.
TEST_F(SnapshotFilesTest, WhatStandsAtANameStaysThereOrIsReplaced) {
    const std::pair<const char*, std::function<void(const fs::path&)>> things[] = {
        {"folder",
         [&](const fs::path& p) {
             fs::create_directory(p);
             put(p / "inside.txt", "kept\r\n");
         }},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& [what, make] : things) {
        SCOPED_TRACE(what);
        support::TempDir tmp{"snapshotfiles-at"};
        const fs::path p = tmp.path() / "Kitchen Sensor 2.txt";
        ASSERT_TRUE(files_.replace(p, "1\r\n").written);
        ASSERT_TRUE(files_.replace(p, "2\r\n").written);
        fs::remove(p);
        make(p);
        const auto out = files_.replace(p, "3\r\n");
        if (std::string(what) == "folder") {
            EXPECT_FALSE(out.result);
            EXPECT_NE(out.result.error.find("Kitchen Sensor 2.txt"), std::string::npos) << out.result.error;
            ASSERT_TRUE(fs::is_directory(p));
            EXPECT_EQ(bytesOf(p / "inside.txt"), "kept\r\n");
            fs::remove_all(p);
            ASSERT_TRUE(files_.replace(p, "4\r\n").written) << "once the folder is gone";
            EXPECT_EQ(bytesOf(p), "4\r\n");
        } else {
            ASSERT_TRUE(out.result) << out.result.error;
            EXPECT_EQ(bytesOf(p), "3\r\n");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
    }
}

// Permission bits someone gives a name stay with it through the changes after.
TEST_F(SnapshotFilesTest, ANameKeepsThePermissionBitsSomeoneGaveIt) {
    const fs::path p = dir_ / "Kitchen Sensor 3.txt";
    auto modeOf = [&] { return fs::status(p).permissions() & fs::perms::mask; };
    int value = 0;
    auto change = [&] {
        const std::string v = std::to_string(++value) + "\r\n";
        const auto out = files_.replace(p, v);
        ASSERT_TRUE(out.result) << out.result.error;
        ASSERT_TRUE(out.written);
        ASSERT_EQ(bytesOf(p), v);
    };
    change();
    change();
    for (const fs::perms given : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
        fs::permissions(p, given);
        for (int i = 0; i < 3; ++i) {
            change();
            EXPECT_EQ(modeOf(), given) << "change " << value;
        }
    }
}

// What a reader writes into a file it held open never shows at the name.
TEST_F(SnapshotFilesTest, WhatAReaderWritesToAnOldFileNeverShows) {
    const fs::path p = dir_ / "Kitchen Sensor 4.txt";
    ASSERT_TRUE(files_.replace(p, "1\r\n").written);
    ASSERT_TRUE(files_.replace(p, "2\r\n").written);
    const int fd = ::open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(files_.replace(p, "3\r\n").written);
    const std::string longer = "a much longer text than any value\r\n";
    ASSERT_EQ(::pwrite(fd, longer.data(), longer.size(), 0), ssize_t(longer.size()));
    ::close(fd);
    for (const char* v : {"4\r\n", "5\r\n", "6\r\n"}) {
        ASSERT_TRUE(files_.replace(p, v).written);
        EXPECT_EQ(bytesOf(p), v);
    }
}


// One file changes as fast as the writer can while readers of every kind
// read it: each read is one whole value that was written, a descriptor, a
// map or a hard link keeps the bytes it first showed, and a non-blocking
// open of the name (as the project's reader does it) never fails.
TEST_F(SnapshotFilesTest, EveryReaderSeesAWholeValueWhileTheFileChangesAsFastAsItCan) {
    // Values of many lengths, each telling which it is, so a cut, a mix or
    // an old tail never passes for a value.
    auto value = [](long i) {
        const std::string n = std::to_string(i);
        return n + " " + std::string(std::size_t(20 + (i * 37) % 300), char('a' + i % 26)) + " " + n + "\r\n";
    };
    auto whole = [&](const std::string& bytes) {
        const long i = std::atol(bytes.c_str());
        return i > 0 && bytes == value(i);
    };
    const fs::path p = dir_ / "Heating Sensor 7.txt", links = dir_ / "links";
    fs::create_directory(links);
    ASSERT_TRUE(files_.replace(p, value(1)).written);

    std::atomic<bool> done{false};
    std::atomic<long> bad{0};
    std::mutex m;
    std::map<std::string, std::pair<long, std::string>> faults; // what: how often, an example
    auto fault = [&](const std::string& what, const std::string& example = {}) {
        ++bad;
        std::lock_guard lock(m);
        auto& [count, first] = faults[what];
        if (!count++) first = example;
    };
    auto check = [&](const char* how, const std::string& bytes) {
        if (!whole(bytes))
            fault(std::string(how) + ": not a whole value",
                  "\"" + bytes.substr(0, 60) + "\" (" + std::to_string(bytes.size()) + " bytes)");
    };
    auto readAll = [](int fd) {
        std::string bytes;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, std::size_t(n));
        return bytes;
    };
    auto preadAll = [](int fd) {
        char buf[4096];
        const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
        return std::string(buf, std::size_t(std::max<ssize_t>(n, 0)));
    };
    // Hard links, each read when made and all read again at the end.
    std::vector<std::pair<fs::path, std::string>> linked;
    std::atomic<long> linkCount{0};
    using Reader = std::function<void()>;
    const Reader kinds[] = {
        [&] { // open and read to the end
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return fault(std::string("open: ") + std::strerror(errno));
            check("open+read", readAll(fd));
            ::close(fd);
        },
        [&] { // non-blocking, as the project's own reader opens
            const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return fault(std::string("non-blocking open: ") + std::strerror(errno));
            check("non-blocking open", readAll(fd));
            ::close(fd);
            std::string error;
            const auto bytes = common::readFile(p, &error);
            if (!bytes) return fault("readFile: " + error);
            check("readFile", *bytes);
        },
        [&] { // a map, checked now and again after more changes
            std::deque<std::pair<void*, std::string>> maps;
            while (!done) {
                const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return fault(std::string("open: ") + std::strerror(errno));
                struct stat st {};
                ::fstat(fd, &st);
                void* map = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
                ::close(fd);
                if (map == MAP_FAILED) return fault(std::string("mmap: ") + std::strerror(errno));
                std::string seen(static_cast<const char*>(map), std::size_t(st.st_size));
                check("mmap", seen);
                maps.emplace_back(map, std::move(seen));
                if (maps.size() > 8 || done) {
                    auto& [old, bytes] = maps.front();
                    if (std::string(static_cast<const char*>(old), bytes.size()) != bytes)
                        fault("a map changed under its reader");
                    ::munmap(old, bytes.size());
                    maps.pop_front();
                }
            }
            for (auto& [old, bytes] : maps) ::munmap(old, bytes.size());
        },
        [&] { // a descriptor kept open and read again later
            std::deque<std::pair<int, std::string>> held;
            while (!done) {
                const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return fault(std::string("open: ") + std::strerror(errno));
                std::string seen = preadAll(fd);
                check("held descriptor", seen);
                held.emplace_back(fd, std::move(seen));
                if (held.size() > 8) {
                    auto& [old, bytes] = held.front();
                    if (preadAll(old) != bytes) fault("bytes changed under an open descriptor");
                    ::close(old);
                    held.pop_front();
                }
            }
            for (auto& [fd, bytes] : held) ::close(fd);
        },
        [&] { // a descriptor that only names the file (O_PATH): opened again and linked through it later
            std::deque<std::pair<int, std::string>> named;
            auto viaProc = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
            while (!done) {
                const int fd = ::open(p.c_str(), O_PATH | O_CLOEXEC);
                if (fd < 0) return fault(std::string("O_PATH open: ") + std::strerror(errno));
                const int r = ::open(viaProc(fd).c_str(), O_RDONLY | O_CLOEXEC);
                if (r < 0) return fault(std::string("open again: ") + std::strerror(errno));
                std::string seen = readAll(r);
                ::close(r);
                check("named descriptor", seen);
                named.emplace_back(fd, std::move(seen));
                if (named.size() > 8) {
                    auto& [old, bytes] = named.front();
                    if (const int again = ::open(viaProc(old).c_str(), O_RDONLY | O_CLOEXEC); again >= 0) {
                        if (readAll(again) != bytes) fault("a file named by a descriptor changed its bytes");
                        ::close(again);
                    }
                    // A file that still has a name (not removed yet) gets one more.
                    const fs::path l = links / ("named-" + std::to_string(old) + "-" + std::to_string(++linkCount));
                    if (::linkat(AT_FDCWD, viaProc(old).c_str(), AT_FDCWD, l.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                        std::lock_guard lock(m);
                        linked.emplace_back(l, bytes);
                    }
                    ::close(old);
                    named.pop_front();
                }
            }
            for (auto& [fd, bytes] : named) ::close(fd);
        },
    };
    auto linker = [&](int who) {
        for (int k = 0; !done && k < 2000; ++k) {
            const fs::path l = links / (std::to_string(who) + "-" + std::to_string(k));
            if (::link(p.c_str(), l.c_str()) != 0) continue; // the file went between lookup and link
            const auto bytes = common::readFile(l);
            check("hard link", bytes.value_or(""));
            std::lock_guard lock(m);
            linked.emplace_back(l, bytes.value_or(""));
        }
    };
    std::vector<std::thread> readers;
    for (int copy = 0; copy < 2; ++copy) {
        for (const Reader& kind : kinds)
            readers.emplace_back([&] {
                while (!done) kind();
            });
        readers.emplace_back(linker, copy);
    }
    // Bounded by count and time; a value now and then is written twice, so
    // the time-only path runs among the changes too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    long writes = 0;
    std::string failed;
    for (long i = 2; i < 200000 && failed.empty() && std::chrono::steady_clock::now() < until; ++i) {
        for (int twice = 0; twice < (i % 7 == 0 ? 2 : 1); ++twice, ++writes)
            if (const auto out = files_.replace(p, value(i)); !out.result) failed = out.result.error;
    }
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failed, "");
    for (const auto& [l, bytes] : linked)
        if (bytesOf(l) != bytes) fault("a hard link changed its bytes", l.filename().string());
    EXPECT_EQ(bad.load(), 0) << [&] {
        std::string all = std::to_string(writes) + " writes, " + std::to_string(linked.size()) + " links";
        for (const auto& [what, seen] : faults)
            all += "\n  " + what + " (" + std::to_string(seen.first) + " times) " + seen.second;
        return all;
    }();
}

} // namespace
