#include "common/folderwatch.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool has(const common::FolderWatch::Changes& c, const std::string& name) {
    return std::find(c.names.begin(), c.names.end(), name) != c.names.end();
}

// A caller that keeps a listing relies on this: every kind of change names
// its file, and whatever cannot be told by name asks for a whole new look.
TEST(FolderWatch, NamesEveryChangeAndAsksForAWholeLookWhenItCannot) {
    support::TempDir tmp("folderwatch");
    const fs::path dir = tmp.path() / "emails";
    common::FolderWatch w(dir);
    EXPECT_TRUE(w.take().whole) << "a folder that does not exist yet";
    fs::create_directory(dir);
    EXPECT_TRUE(w.take().whole) << "the first look at it";
    EXPECT_FALSE(w.take().any()) << "nothing changed";

    std::ofstream(dir / "a.run") << "x";
    auto c = w.take();
    EXPECT_FALSE(c.whole);
    EXPECT_TRUE(has(c, "a.run"));

    std::ofstream(dir / "b.tmp") << "y";
    fs::rename(dir / "b.tmp", dir / "b.run");
    std::ofstream(dir / "a.run", std::ios::app) << "more";
    c = w.take();
    EXPECT_TRUE(has(c, "b.run") && has(c, "b.tmp") && has(c, "a.run"));

    fs::last_write_time(dir / "b.run", fs::file_time_type::clock::now() + std::chrono::hours(1));
    fs::remove(dir / "a.run");
    c = w.take();
    EXPECT_TRUE(has(c, "b.run") && has(c, "a.run"));
    EXPECT_FALSE(w.take().any());

    // The folder replaced by another of the same name.
    fs::rename(dir, tmp.path() / "old");
    fs::create_directory(dir);
    EXPECT_TRUE(w.take().whole);
    std::ofstream(dir / "c.run") << "z";
    c = w.take();
    EXPECT_FALSE(c.whole);
    EXPECT_TRUE(has(c, "c.run"));
    std::ofstream(tmp.path() / "old" / "d.run") << "not watched any more";
    EXPECT_FALSE(w.take().any());

    // A link re-pointed tells the folder nothing: the folder it leads to is
    // another all the same.
    const fs::path a = tmp.path() / "a", b = tmp.path() / "b", link = tmp.path() / "linked";
    fs::create_directory(a);
    fs::create_directory(b);
    fs::create_directory_symlink(a, link);
    common::FolderWatch lw(link);
    EXPECT_TRUE(lw.take().whole);
    EXPECT_FALSE(lw.take().any());
    fs::remove(link);
    fs::create_directory_symlink(b, link);
    EXPECT_TRUE(lw.take().whole);
    std::ofstream(b / "e.run") << "e";
    EXPECT_TRUE(has(lw.take(), "e.run"));
}

// A caller that only needs to know which names appeared (made, moved in,
// linked) is told those and nothing of the writes to the files already there.
TEST(FolderWatch, AppearingNamesOnly) {
    support::TempDir tmp("folderwatch");
    const fs::path dir = tmp.path() / "flags";
    fs::create_directory(dir);
    std::ofstream(dir / "value.txt") << "1";
    common::FolderWatch w(dir, common::FolderWatch::kAppearing);
    EXPECT_TRUE(w.take().whole);

    std::ofstream(dir / "value.txt", std::ios::app) << "2";
    fs::last_write_time(dir / "value.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
    std::ofstream(tmp.path() / "outside.tmp") << "x";
    fs::rename(dir / "value.txt", tmp.path() / "gone.txt");
    EXPECT_FALSE(w.take().any()) << "writes, times and names leaving are not reported";

    std::ofstream(dir / "made.txt") << "1";
    fs::rename(tmp.path() / "outside.tmp", dir / "moved.txt");
    fs::create_hard_link(tmp.path() / "gone.txt", dir / "linked.txt");
    const auto c = w.take();
    EXPECT_FALSE(c.whole);
    for (const char* name : {"made.txt", "moved.txt", "linked.txt"}) EXPECT_TRUE(has(c, name)) << name;

    fs::rename(dir, tmp.path() / "old");
    fs::create_directory(dir);
    EXPECT_TRUE(w.take().whole) << "the folder itself replaced";
}

} // namespace
