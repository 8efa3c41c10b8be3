// Folders reached beneath a root without following links, on real folders.
#include "platform/folder_handle.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Builds a real tree for each test: root/a holds a folder b, a file, a link to a folder outside
// the root and a link to the file. handle_ holds the root opened as a folder.
class FolderHandle : public ::testing::Test {
 protected:
  FolderHandle() {
    fs::create_directories(root_ / "a/b");
    fs::create_directories(outside_ / "c");
    write_file(root_ / "a/file", "x");
    fs::create_directory_symlink(outside_.path(), root_ / "a/link");
    fs::create_symlink(root_ / "a/file", root_ / "a/file-link");
    auto root = platform::open_folder(root_.path());
    EXPECT_TRUE(root);
    // On a failed open the expectation above fails and handle_ stays default-constructed.
    if (root) handle_ = std::move(*root);
  }

  // The folder a descriptor stands for, by its inode.
  static ino_t inode_of(const int fd) {
    // fstat reports on the open descriptor itself, so the inode is that of the folder actually
    // reached.
    struct stat info {};
    EXPECT_EQ(::fstat(fd, &info), 0);
    return info.st_ino;
  }
  static ino_t inode_of(const fs::path& path) {
    struct stat info {};
    // lstat does not follow a link, so a path that is a link yields the link's own inode.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_ino;
  }

  TempFolder root_;
  TempFolder outside_;
  FileDescriptor handle_;
};

TEST_F(FolderHandle, OpensFoldersAndRefusesLinksFilesAndMissingOnes) {
  struct Case {
    const char* relative;
    std::optional<std::string> opens;  // relative to the root; none: refused
    int error;
  };
  // Every link on the way refuses with ELOOP, even as a middle part. A file refuses with ENOTDIR.
  // A ".." and an empty part refuse with EINVAL even where the path would resolve.
  const std::vector<Case> cases = {
      {"", "", 0},
      {"a", "a", 0},
      {"a/b", "a/b", 0},
      {"a/link", std::nullopt, ELOOP},
      {"a/link/c", std::nullopt, ELOOP},
      {"a/file-link", std::nullopt, ELOOP},
      {"a/file", std::nullopt, ENOTDIR},
      {"a/file/d", std::nullopt, ENOTDIR},
      {"a/none", std::nullopt, ENOENT},
      {"a/none/d", std::nullopt, ENOENT},
      {"a/../a", std::nullopt, EINVAL},
      {"a//b", std::nullopt, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    for (const bool make : {false, true}) {
      // Making a missing path would create it, so ENOENT cases are only opened.
      if (make && c.error == ENOENT) continue;
      const auto opened = make ? platform::make_folders_beneath(handle_.get(), c.relative)
                               : platform::open_folder_beneath(handle_.get(), c.relative);
      if (c.opens) {
        ASSERT_TRUE(opened) << opened.error();
        // Matching inodes show the handle reached that very folder.
        EXPECT_EQ(inode_of(opened->get()), inode_of(root_ / *c.opens));
      } else {
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), c.error);
      }
    }
  }
  // Nothing was made through the link into the outside folder.
  EXPECT_TRUE(fs::is_empty(outside_ / "c"));
}

TEST_F(FolderHandle, MakesMissingFoldersButNeverThroughALink) {
  const auto made = platform::make_folders_beneath(handle_.get(), "a/new/deeper");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(inode_of(made->get()), inode_of(root_ / "a/new/deeper"));

  const auto refused = platform::make_folders_beneath(handle_.get(), "a/link/new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ELOOP);
  // The refusal left no folder behind in the link's target.
  EXPECT_FALSE(fs::exists(outside_ / "new"));
}

}  // namespace
}  // namespace launcher
