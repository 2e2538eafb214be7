// What the window logic needs of the file system: its settings, the tool's copies, the key file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune {

class IFiles {
 public:
  virtual ~IFiles() = default;

  // `path` made absolute against the current directory; unchanged when it already is.
  virtual std::string FullPath(const std::string& path) const = 0;
  // True when the drive with this letter (upper case) is one of this computer's own: a fixed,
  // removable, CD-ROM or RAM disk. Anything else (a network drive, a letter with no drive, a kind
  // the system cannot tell) may put a file on another computer. Asks about the drive only, never
  // about a file on it.
  virtual bool LocalDrive(char letter) const = 0;
  // True when a part of `path`, a full path on a local drive, is a reparse point (a symbolic
  // link, a junction, a mount point), which may lead to another computer. Each part is looked at
  // without following it, from the drive down; a part that does not exist ends the look. Throws
  // OsError (kOpen) when a part cannot be looked at.
  virtual bool ThroughLink(const std::string& path) const = 0;
  virtual bool FileExists(const std::string& path) const = 0;
  // Only the result tells whether it worked.
  virtual bool RemoveFile(const std::string& path) = 0;
  // What changes whenever a file is written or replaced: its size and its last write time.
  struct FileStamp {
    std::uint64_t size = 0;
    std::uint64_t written = 0;
    bool operator==(const FileStamp&) const = default;
  };
  // nullopt when there is no such file (or it cannot be asked about).
  virtual std::optional<FileStamp> Stamp(const std::string& path) const = 0;
  // The whole file; nullopt when there is none. Throws OsError (kOpen) when it cannot be read.
  virtual std::optional<std::string> LoadFile(const std::string& path) const = 0;
  // How much a saved file must survive. kFlushed: a crash or power cut right after the save
  // leaves it whole (the settings). kScratch: it may then be lost or torn, because it is
  // compared with its source before each use and written again (the tool and the script).
  enum class Durability { kFlushed, kScratch };
  // Puts `bytes` under `path` in one step: a failure at any point leaves the previous file, or
  // none, under that name. Throws OsError (kCreate or kWrite).
  virtual void SaveFile(const std::string& path, std::string_view bytes, Durability durability) = 0;
};

}  // namespace kestrune
