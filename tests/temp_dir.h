// A fresh directory of a test's own under the system's temporary directory ($TMPDIR or /tmp),
// removed with everything in it when the test ends. A fixture keeps one as a member:
//
//   class CatalogueTest : public ::testing::Test {
//     TempDir dir_{"catalogue"};
//   };
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tavlin {

class TempDir {
 public:
  // The directory is named tavlin-<tag>-XXXXXX, so a leftover shows which test made it.
  explicit TempDir(std::string_view tag = "test") {
    // A death test's child runs the test again from the start and leaves by _Exit, past every
    // destructor: its directory goes beside its parent's (<parent's>-child-XXXXXX), and the
    // parent removes it with its own. The variable holds pid:path of the newest directory.
    const std::string self = std::to_string(getpid());
    const char* made = std::getenv(MadeVariable);
    const std::string_view last = made != nullptr ? made : "";
    const std::size_t colon = last.find(':');
    const bool inChild = colon != std::string_view::npos && last.substr(0, colon) != self;
    std::string pattern =
        inChild
            ? std::string(last.substr(colon + 1)) + "-child-XXXXXX"
            : (std::filesystem::temp_directory_path() / ("tavlin-" + std::string(tag) + "-XXXXXX"))
                  .string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("TempDir: mkdtemp");
      std::abort();  // no test can run without its directory
    }
    path_ = pattern;
    if (!inChild) {
      setenv(MadeVariable, (self + ":" + path_).c_str(), 1);
    }
  }
  ~TempDir() {
    std::error_code ignored;
    const std::filesystem::path path(path_);
    const std::string children = path.filename().string() + "-child-";
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored)) {
      if (entry.path().filename().string().rfind(children, 0) == 0) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of name inside the directory.
  std::string PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes bytes to the file name inside the directory (replacing it); returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const {
    std::string path = PathOf(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Removes everything inside, keeping the directory: a fresh start for the next case of a
  // table.
  void Clear() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      std::filesystem::remove_all(entry.path());
    }
  }

 private:
  // pid:path of the newest directory a test process made, for the children it starts.
  static constexpr const char* MadeVariable = "TAVLIN_TEST_TEMP_DIR";
  std::string path_;
};

}  // namespace tavlin
