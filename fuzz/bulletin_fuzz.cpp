// A bulletin of any content through the text reader and the viewer's control lines, in a
// local visit that has ended (so the prompts answer at once): it must show to its end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/catalogue.h"
#include "app/door_app.h"
#include "app/viewer.h"
#include "door/door_state.h"
#include "platform/local/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/tavlin-bulletin-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) {
      std::abort();
    }
    return std::string(made) + "/FUZZ.BUL";
  }();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  close(fd);

  tavlin::DoorInit();
  tavlin::SetLocalDefaults();
  tavlin::Door.VisitEnded = true;
  tavlin::Catalogue.Count = 1;
  tavlin::Catalogue.Entries[1].Path = path;
  tavlin::Catalogue.Entries[1].Description = "Fuzz";
  tavlin::SelectedBulletin = 1;
  tavlin::ShowBulletin();

  const tavlin::pc::TextConsole& screen = tavlin::pc::Console();
  if (screen.CursorColumn < 1 || screen.CursorColumn > tavlin::pc::ScreenColumns ||
      screen.CursorRow < 1 || screen.CursorRow > tavlin::pc::ScreenRows) {
    std::abort();
  }
  return 0;
}
