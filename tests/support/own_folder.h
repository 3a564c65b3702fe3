// A folder of the test process's own, for the files a test writes: made
// under the system's temporary folder with a name no other process holds,
// and removed with everything in it when the process ends. A fixed name in
// the shared temporary folder would meet the files another user's run left
// there, which this user may not overwrite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace test_support {

class OwnFolder {
 public:
  // The folder, made on the first call.
  static const std::filesystem::path& Path() {
    static const OwnFolder folder;
    return folder.path_;
  }

  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;

 private:
  OwnFolder() {
    const std::filesystem::path base = testing::TempDir();
    std::random_device seed;
    std::mt19937_64 draw((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    // create_directory makes the folder only where no file of that name is:
    // a name another process holds is drawn again.
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = base / ("alloca64-test-" + std::to_string(draw()));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) {
        path_ = candidate;
        return;
      }
    }
    ADD_FAILURE() << "no folder of this test's own could be made in " << base;
    path_ = base;
  }
  ~OwnFolder() {
    if (path_ == std::filesystem::path(testing::TempDir())) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }

  std::filesystem::path path_;
};

// A file of that name in the process's own folder.
inline std::string OwnFile(const std::string& name) { return (OwnFolder::Path() / name).string(); }

}  // namespace test_support
