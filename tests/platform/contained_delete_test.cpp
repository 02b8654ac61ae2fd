// Deleting through the layer: only entries inside the machine root, named by
// a plain absolute path, and a link is deleted itself, never its target;
// however the folders on the way changed since they were looked up, a
// removal never leaves the root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/contained_delete.h"
#include "platform/files.h"
#include "platform/folder_cache.h"
#include "platform/text.h"
#include "support/cleaner_root.h"

namespace fs = std::filesystem;
using testing_support::CleanerRoot;

TEST(ContainedDelete, RefusesEveryPathThatIsNotOneEntryInsideTheRoot) {
  CleanerRoot root;
  root.AddFile(L"C:\\data\\a.txt", "a");
  root.AddFile(L"C:\\data\\*.txt", "a file named with a star");
  root.AddFolder(L"C:\\data\\empty");
  const auto before = root.RootContents();
  const auto decoys = root.DecoyContents();
  const wchar_t* refused[] = {
      L"",
      L"data\\a.txt",                      // relative
      L"\\data\\a.txt",                    // no drive
      L"C:data\\a.txt",                    // relative to the drive's folder
      L"\\\\server\\share\\a.txt",         // UNC
      L"\\\\?\\C:\\data\\a.txt",           // extended-length form
      L"\\\\.\\C:\\data\\a.txt",           // device form
      L"C:\\data\\*.txt",                  // a wildcard, even where such a name exists
      L"C:\\data\\a.tx?",
      L"C:\\data\\..\\data\\a.txt",        // ".." in any place
      L"C:\\..\\user.reg",
      L"C:\\",                             // drive roots
      L"C:",
      L"C:\\.",
      L"Z:\\",
      L"Z:\\etc\\hosts.log",               // a drive that leads out of the root
  };
  for (const wchar_t* path : refused) {
    SCOPED_TRACE(plat::toUtf8(path));
    EXPECT_FALSE(plat::DeleteFileAt(path));
    EXPECT_FALSE(plat::RemoveDirectoryAt(path));
  }
  // Through a folder link that leads out of the root.
  const std::wstring profile = L"C:\\users\\" + root.temp().root().userName();
  EXPECT_FALSE(plat::DeleteFileAt(profile + L"\\Documents\\thesis.doc"));
  EXPECT_FALSE(plat::DeleteFileAt(profile + L"\\Desktop\\Temp\\keep.tmp"));
  EXPECT_FALSE(plat::RemoveDirectoryAt(profile + L"\\Desktop\\Temp"));
  EXPECT_EQ(root.RootContents(), before);
  EXPECT_EQ(root.DecoyContents(), decoys);
  // The plain paths themselves are deleted.
  EXPECT_TRUE(plat::DeleteFileAt(L"c:\\DATA\\A.TXT"));
  EXPECT_FALSE(plat::DeleteFileAt(L"C:\\data\\empty"));  // a folder is no file
  EXPECT_TRUE(plat::RemoveDirectoryAt(L"C:\\data\\empty\\"));
  EXPECT_FALSE(plat::RemoveDirectoryAt(L"C:\\data"));  // not empty
}

TEST(ContainedDelete, ALinkIsDeletedItselfNeverWhatItPointsTo) {
  CleanerRoot root;
  root.AddLink(L"C:\\temp\\to-document.txt", root.decoys() / "home" / "Documents" / "thesis.doc");
  root.AddLink(L"C:\\temp\\to-folder", root.decoys() / "home" / "Desktop");
  root.AddFile(L"C:\\temp\\inside.txt", "inside");
  root.AddLink(L"C:\\temp\\to-inside.txt", root.temp().Host(L"C:\\temp\\inside.txt"));
  const auto decoys = root.DecoyContents();
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-document.txt"));
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-folder"));
  EXPECT_TRUE(plat::DeleteFileAt(L"C:\\temp\\to-inside.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.temp().Host(L"C:\\temp\\to-folder"))));
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_EQ(plat::ReadWholeFile(L"C:\\temp\\inside.txt"), "inside");
  // The profile's own links into the home folder go the same way: the link, not the home.
  const std::wstring profile = L"C:\\users\\" + root.temp().root().userName();
  EXPECT_TRUE(plat::DeleteFileAt(profile + L"\\Documents"));
  EXPECT_EQ(root.DecoyContents(), decoys);
}

namespace {

// The kernel a removal runs on: today's, or one without openat2 (before
// Linux 5.6, or a sandbox that refuses it), where the folders on the way are
// opened one by one instead.
struct Kernel {
  const char* name;
  bool openat2;
};
const Kernel kKernels[] = {{"with_openat2", true}, {"without_openat2", false}};

// Runs `body` on a thread of its own whose openat2 calls fail with ENOSYS,
// as on a kernel that lacks it; the filter binds that thread only.
void WithoutOpenat2(const std::function<void()>& body) {
  std::thread([&] {
    sock_filter refuseOpenat2[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(refuseOpenat2)), refuseOpenat2};
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program), 0) << std::strerror(errno);
    ASSERT_EQ(::syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0), -1);
    ASSERT_EQ(errno, ENOSYS);
    body();
  }).join();
}

void OnKernel(const Kernel& kernel, const std::function<void()>& body) {
  if (kernel.openat2) {
    body();
  } else {
    WithoutOpenat2(body);
  }
}

std::string TestName(std::string_view text) {
  std::string name;
  for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Which folder on the way to C:\junk\a\b\f.tmp is put aside after the
// lookups and replaced by a link, and where that link leads.
struct Swap {
  const char* name;
  const wchar_t* folder;
  bool outOfTheRoot;
};

const Swap kSwaps[] = {
    {"the file's own folder, out of the root", L"C:\\junk\\a\\b", true},
    {"a folder higher up, out of the root", L"C:\\junk\\a", true},
    {"the top folder, out of the root", L"C:\\junk", true},
    {"the file's own folder, to another folder of the root", L"C:\\junk\\a\\b", false},
    {"a folder higher up, to another folder of the root", L"C:\\junk", false},
};

void PrintTo(const Swap& swap, std::ostream* out) { *out << swap.name; }

// The lookups of a clean check each folder once (a batch); a folder that
// turned into a link after that check is not followed by a removal, wherever
// the link leads and at whatever depth it lies.
void ExpectNoRemovalThroughTheLink(const Swap& swap) {
  CleanerRoot root;
  root.AddFile(L"C:\\junk\\a\\b\\f.tmp", "junk");
  root.AddFile(L"C:\\junk\\a\\b\\g.tmp", "junk");
  // Where the link leads holds the same names below it.
  std::string below = plat::toUtf8(std::wstring(L"C:\\junk\\a\\b\\f.tmp").substr(std::wcslen(swap.folder)));
  std::replace(below.begin(), below.end(), '\\', '/');
  const fs::path target = swap.outOfTheRoot ? root.decoys() / "swapped" : root.temp().Host(L"C:\\elsewhere");
  const fs::path same = target.string() + below;
  fs::create_directories(same.parent_path());
  std::ofstream(same) << "keep";
  const auto decoys = root.DecoyContents();
  {
    plat::LookupBatch batch;
    ASSERT_TRUE(plat::DeleteFileAt(L"C:\\junk\\a\\b\\g.tmp"));  // the folders are checked now
    const fs::path host = root.temp().Host(swap.folder);
    fs::rename(host, host.string() + ".aside");
    fs::create_directory_symlink(target, host);
    EXPECT_FALSE(plat::DeleteFileAt(L"C:\\junk\\a\\b\\f.tmp"));
    EXPECT_FALSE(plat::RemoveDirectoryAt(L"C:\\junk\\a\\b"));
  }
  EXPECT_EQ(root.DecoyContents(), decoys);
  EXPECT_TRUE(fs::exists(same));
  // Looked up afresh, a link out of the root is refused; one to another
  // folder of the root is a way into the root like any other.
  EXPECT_EQ(plat::DeleteFileAt(L"C:\\junk\\a\\b\\f.tmp"), !swap.outOfTheRoot);
  EXPECT_EQ(root.DecoyContents(), decoys);
}

class SwappedFolder : public ::testing::TestWithParam<std::tuple<Swap, Kernel>> {};

TEST_P(SwappedFolder, ARemovalNeverFollowsAFolderThatBecameALink) {
  const auto& [swap, kernel] = GetParam();
  OnKernel(kernel, [&swap] { ExpectNoRemovalThroughTheLink(swap); });
}

INSTANTIATE_TEST_SUITE_P(Folders, SwappedFolder, ::testing::Combine(::testing::ValuesIn(kSwaps), ::testing::ValuesIn(kKernels)),
                         [](const auto& info) {
                           return TestName(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// The removal itself, below a folder it was given as a descriptor.
void ExpectOneEntryRemovedBelowTheStart() {
  CleanerRoot root;
  const fs::path start = root.path() / "start";
  fs::create_directories(start / "sub" / "empty");
  fs::create_directories(start / "sub" / "full");
  std::ofstream(start / "sub" / "full" / "f") << "f";
  std::ofstream(start / "sub" / "file") << "file";
  std::ofstream(start / "top") << "top";
  fs::create_directory_symlink(start / "sub", start / "inner-link");
  fs::create_directory_symlink(root.decoys(), start / "outer-link");
  fs::create_symlink(root.decoys() / "home", start / "sub" / "to-home");
  std::ofstream(start.parent_path() / "beside") << "beside the start";
  const int fd = plat::OpenRemovalRoot(start.c_str());
  ASSERT_GE(fd, 0);
  const auto decoys = root.DecoyContents();
  struct Refused {
    const char* folder;
    const char* name;
    bool isFolder;
    int error;
  };
  const Refused refused[] = {
      {"sub", "", false, EINVAL},        {"sub", ".", false, EINVAL},
      {"sub", "..", true, EINVAL},       {"sub", "full/f", false, EINVAL},
      {"..", "beside", false, EINVAL},   {"sub/../sub", "file", false, EINVAL},
      {"/", "beside", false, EINVAL},    {"sub//full", "f", false, EINVAL},
      {"inner-link", "file", false, ELOOP},  // a link on the way, even one that stays below
      {"outer-link/home", "Documents", true, ELOOP},
      {"sub", "full", true, ENOTEMPTY},  {"sub", "empty", false, EISDIR},
      {"sub", "file", true, ENOTDIR},    {"sub", "missing", false, ENOENT},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::string(r.folder) + " | " + r.name);
    errno = 0;
    EXPECT_FALSE(plat::RemoveBeneath(fd, r.folder, r.name, r.isFolder));
    EXPECT_EQ(errno, r.error);
  }
  EXPECT_TRUE(fs::exists(start.parent_path() / "beside"));
  EXPECT_TRUE(fs::exists(start / "sub" / "file"));
  EXPECT_EQ(root.DecoyContents(), decoys);
  // A file, a link itself and an empty folder go; the folder's status after
  // the removal is handed back.
  struct stat sub {};
  ASSERT_EQ(::stat((start / "sub").c_str(), &sub), 0);
  const auto after = plat::RemoveBeneath(fd, "sub", "file", false);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->st_ino, sub.st_ino);
  EXPECT_TRUE(plat::RemoveBeneath(fd, "sub", "to-home", false));
  EXPECT_TRUE(plat::RemoveBeneath(fd, "sub", "empty", true));
  EXPECT_TRUE(plat::RemoveBeneath(fd, "", "top", false));
  EXPECT_TRUE(plat::RemoveBeneath(fd, "", "outer-link", false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(start / "sub" / "to-home")));
  EXPECT_FALSE(fs::exists(start / "sub" / "empty"));
  EXPECT_FALSE(fs::exists(start / "top"));
  EXPECT_EQ(root.DecoyContents(), decoys);
  ::close(fd);
}

class RemoveBeneath : public ::testing::TestWithParam<Kernel> {};

TEST_P(RemoveBeneath, RemovesOneEntryOfARealFolderBelowTheStartAndNothingElse) {
  OnKernel(GetParam(), ExpectOneEntryRemovedBelowTheStart);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RemoveBeneath, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
