/*
 * Checks that the base directory is the path up to the last component equal to "bin" in any letter
 * case, or the whole path when there is none, with one closing slash either way.
 */
#include "common/basedir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(BaseDirectory, ParentOfLastBinComponent) {
    // "/a/bin/b" gives "/a/", while "binary" and "Cabinet" do not count, since a component must
    // match as a whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/robin/inst/bin", "/home/robin/inst/"},
        {"/home/robin/inst/bin/", "/home/robin/inst/"},
        {"/x/BIN", "/x/"},
        {"/a/bin/b/bin", "/a/bin/b/"},
        {"/a/bin/b", "/a/"},
        {"/c/Cabinet/bin", "/c/Cabinet/"},
        {"/bin", "/"},
        {"/home/robin/x", "/home/robin/x/"},
        {"/home/robin/x/", "/home/robin/x/"},
        {"/opt/binary/robin", "/opt/binary/robin/"},
    };
    for (const auto& [cwd, expected] : cases) {
        SCOPED_TRACE(cwd);
        EXPECT_EQ(common::baseDirectory(cwd), expected);
    }
}

TEST(BaseDirectory, CurrentDirectory) {
    const auto old = std::filesystem::current_path();
    const auto root = std::filesystem::temp_directory_path() / ("basedir-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "Bin");
    std::filesystem::current_path(root / "Bin");
    const std::string base = common::currentBaseDirectory();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(root);
    // The system reports the working directory with symbolic links resolved, so the expected path
    // needs canonical() too.
    EXPECT_EQ(base, std::filesystem::canonical(std::filesystem::temp_directory_path()).native() + "/basedir-" +
                        std::to_string(::getpid()) + "/");
}

} // namespace
