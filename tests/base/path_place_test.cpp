// Which paths lead to a local drive, to another computer or into the device namespace.
#include "base/path_place.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrune {
namespace {

TEST(ClassifyPathTest, TellsDrivesFromSharesAndDevicesWhateverTheSlashes) {
  using Kind = PathPlace::Kind;
  struct Case {
    const char* path;
    Kind kind;
    char drive;
  } cases[] = {
      // Local drives, in every spelling the Win32 path functions accept.
      {"C:\\Users\\me\\pi.ppk", Kind::kDrive, 'C'},
      {"d:/keys/pi.ppk", Kind::kDrive, 'D'},
      {"C:\\keys/mixed\\pi.ppk", Kind::kDrive, 'C'},
      {"C:pi.ppk", Kind::kDrive, 'C'},  // drive-relative: still that drive
      {"\\\\?\\C:\\keys\\pi.ppk", Kind::kDrive, 'C'},
      {"\\\\?\\z:", Kind::kDrive, 'Z'},
      {"//?/C:/keys/pi.ppk", Kind::kDrive, 'C'},
      {"\\??\\C:\\keys\\pi.ppk", Kind::kDrive, 'C'},
      // Shares on another computer.
      {"\\\\nas\\keys\\pi.ppk", Kind::kNetwork, 0},
      {"//nas/keys/pi.ppk", Kind::kNetwork, 0},
      {"\\/nas\\keys", Kind::kNetwork, 0},
      {"/\\nas/keys", Kind::kNetwork, 0},
      {"\\\\10.0.0.5\\c$\\pi.ppk", Kind::kNetwork, 0},
      {"\\\\nas", Kind::kNetwork, 0},
      {"\\\\.nas\\keys\\pi.ppk", Kind::kNetwork, 0},  // a host name that begins with a dot
      {"\\\\?x\\keys", Kind::kNetwork, 0},
      {"\\\\?\\UNC\\nas\\keys\\pi.ppk", Kind::kNetwork, 0},
      {"\\\\?\\unc/nas/keys", Kind::kNetwork, 0},
      {"\\??\\UNC\\nas\\keys", Kind::kNetwork, 0},
      // The device namespace.
      {"\\\\.\\pipe\\keys", Kind::kDevice, 0},
      {"//./pipe/keys", Kind::kDevice, 0},
      {"\\\\.\\C:\\keys\\pi.ppk", Kind::kDevice, 0},
      {"\\\\.", Kind::kDevice, 0},
      {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\pi.ppk", Kind::kDevice, 0},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\nas\\keys", Kind::kDevice, 0},
      {"\\\\?\\C:pi.ppk", Kind::kDevice, 0},  // not a drive path without its separator
      {"\\\\?\\UNCX\\keys", Kind::kDevice, 0},
      {"\\\\?\\", Kind::kDevice, 0},
      {"\\??\\pipe\\keys", Kind::kDevice, 0},
      // Nothing says where these are: the current directory's place decides.
      {"keys\\pi.ppk", Kind::kRelative, 0},
      {"\\keys\\pi.ppk", Kind::kRelative, 0},
      {"/keys/pi.ppk", Kind::kRelative, 0},
      {"1:\\keys", Kind::kRelative, 0},
      {"", Kind::kRelative, 0},
  };
  for (const Case& c : cases) {
    const PathPlace place = ClassifyPath(c.path);
    EXPECT_EQ(place.kind, c.kind) << c.path;
    EXPECT_EQ(place.drive, c.drive) << c.path;
  }
}

}  // namespace
}  // namespace kestrune
