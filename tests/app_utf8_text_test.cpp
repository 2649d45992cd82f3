// Bulletins and titles written in UTF-8 reach a code page 437 caller as the same bytes as the
// same text written in code page 437: the menu, the header and the text lines, with centring
// and indentation counting characters.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/catalogue.h"
#include "app/door_app.h"
#include "app/menu.h"
#include "app/viewer.h"
#include "door/door_state.h"
#include "tests/door_io_fixture.h"
#include "tests/temp_dir.h"

namespace tavlin {
namespace {

// One text in both spellings.
struct Spelled {
  std::string Utf8;
  std::string Cp437;
};

// "Café ╔═╗ ▒" and a character the page has no glyph for (the euro sign), which a code page
// 437 writer would have spelled "?".
const Spelled Title = {"Caf\xC3\xA9 \xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xE2\x96\x92 \xE2\x82\xAC",
                       "Caf\x82 \xC9\xCD\xBB \xB1 ?"};
const Spelled Description = {"  Men\xC3\xBC \xC3\xA0 la carte", "  Men\x81 \x85 la carte"};
// A line whose 80 characters take 160 bytes in UTF-8: under the indent it loses its last 4.
const Spelled Wide = {[] {
                        std::string s;
                        for (int i = 0; i < 80; ++i) {
                          s += "\xE2\x94\x80";  // ─
                        }
                        return s;
                      }(),
                      std::string(80, '\xC4')};
const Spelled Centred = {"\xC2\xBD \xC3\xB1", "\xAB \xA4"};  // ½ ñ

class Utf8TextTest : public DoorIoTest {
 protected:
  void SetUp() override {
    DoorIoTest::SetUp();
    HomeDir = dir_.Path();
    Catalogue = BulletinCatalogue{};
    QuitRequested = false;
    SelectedBulletin = 0;
    Door.AnsiEnabled = true;
  }
  void Write(const std::string& name, const std::string& bytes) { dir_.Write(name, bytes); }

  // Everything a caller receives from the menu and the bulletin written in one spelling.
  std::string Visit(std::string Spelled::*spelling) {
    Write("Tavlin.TTL", Title.*spelling + "\r\n");
    Write("NEWS.BUL", Description.*spelling + "\r\n" + "|G4\r\n" + Wide.*spelling + "\r\n" +
                          "|YC\r\n" + Centred.*spelling + "\r\n");
    BuildCatalogue();
    pc::SimInject(1, "A\r");
    RunMenu();
    EXPECT_EQ(SelectedBulletin, 1);
    ShowBulletin();
    return Sent();
  }

  TempDir dir_{"utf8"};
};

TEST_F(Utf8TextTest, AUtf8BulletinAndTitleReachTheCallerAsCodePage437) {
  const std::string fromUtf8 = Visit(&Spelled::Utf8);
  const std::string fromCp437 = Visit(&Spelled::Cp437);
  EXPECT_EQ(fromUtf8, fromCp437);

  // And that is the layout counted in characters: the title centred in 71 columns, the
  // description trimmed and centred in 64, the indented line cut to 80, the centred one in 79.
  EXPECT_EQ(Catalogue.Title.Str(), Title.Cp437);
  EXPECT_EQ(Catalogue.Entries[1].Description.Str(), Description.Cp437.substr(2));
  EXPECT_NE(fromUtf8.find(std::string(4, ' ') + std::string(76, '\xC4') + "\r\n"),
            std::string::npos);
  EXPECT_NE(fromUtf8.find(std::string(38, ' ') + Centred.Cp437 + std::string(38, ' ') + "\r\n"),
            std::string::npos);
  // Nothing of the UTF-8 spelling reaches the caller.
  EXPECT_EQ(fromUtf8.find('\xC3'), std::string::npos);
  EXPECT_EQ(fromUtf8.find('\xE2'), std::string::npos);
}

}  // namespace
}  // namespace tavlin
