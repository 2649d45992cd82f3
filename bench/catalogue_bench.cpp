// Building the catalogue over home directories of 24 and of 10,000 bulletins, and over one of
// 100,000 files of which 10,000 are bulletins, each beside a plain listing of the same folder
// (`ls -f` to /dev/null) in the same run. Read the median rows.
//
// The folders are made once under $TAVLIN_BENCH_DIR (default: a fresh folder in /tmp, removed
// at the end).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/catalogue.h"
#include "support/share.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& content, std::time_t modified) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  const timespec times[2] = {{modified, 0}, {modified, 0}};
  futimens(fd, times);
  close(fd);
}

// A home directory with `bulletins` bulletins among `files` files, a title file included.
std::string MakeHome(const std::string& parent, int bulletins, int files) {
  std::string dir = parent + "/home-" + std::to_string(bulletins) + "-of-" + std::to_string(files);
  if (fs::exists(dir + "/.complete")) {
    return dir;
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteFile(dir + "/Tavlin.TTL", "Bulletins of the benchmark\r\n", 820000000);
  const std::time_t base = 820000000;  // 1995
  for (int i = 0; i < files; ++i) {
    char name[32];
    const bool bulletin = i % (files / bulletins) == 0;
    std::snprintf(name, sizeof name, bulletin ? "B%07d.BUL" : "F%07d.DAT", i);
    // Stamps spread over years, some equal: a realistic mix for the selection and the sort.
    WriteFile(dir + "/" + name, bulletin ? "   Weekly news and more\r\nbody\r\n" : "",
              base + static_cast<std::time_t>((i * 7919L) % 100000) * 600);
  }
  WriteFile(dir + "/.complete", "", base);
  return dir;
}

void BuildOver(benchmark::State& state, const std::string& dir) {
  tavlin::HomeDir = dir;
  for ([[maybe_unused]] auto iteration : state) {
    tavlin::BuildCatalogue();
    benchmark::DoNotOptimize(tavlin::Catalogue.Count);
  }
  state.counters["rows"] = tavlin::Catalogue.Count;
}

void ListFolder(benchmark::State& state, const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "ls";
  std::string flag = "-f";
  std::string folder = dir;
  char* argv[] = {program.data(), flag.data(), folder.data(), nullptr};
  for ([[maybe_unused]] auto iteration : state) {
    pid_t child = 0;
    if (posix_spawnp(&child, "ls", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("ls did not start");
      break;
    }
    int status = 0;
    waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* given = std::getenv("TAVLIN_BENCH_DIR");
  std::string parent;
  bool removeAtEnd = false;
  if (given != nullptr && *given != '\0') {
    parent = given;
    fs::create_directories(parent);
  } else {
    char pattern[] = "/tmp/tavlin-catalogue-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    parent = pattern;
    removeAtEnd = true;
  }
  tavlin::InitShareRetry();

  struct Home {
    const char* Label;
    int Bulletins;
    int Files;
  };
  for (const Home& home : {Home{"24 bulletins", 24, 24}, Home{"10000 bulletins", 10000, 10000},
                           Home{"10000 of 100000 files", 10000, 100000}}) {
    const std::string dir = MakeHome(parent, home.Bulletins, home.Files);
    benchmark::RegisterBenchmark((std::string("BuildCatalogue/") + home.Label).c_str(), BuildOver,
                                 dir)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ls -f/") + home.Label).c_str(), ListFolder, dir)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (removeAtEnd) {
    fs::remove_all(parent);
  }
  return 0;
}
