// The tool and the registration script as copies in the temporary directory: written from the
// program's resources unless an equal copy is there, and removed at close.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/environment.h"
#include "app/files.h"

namespace kestrune {

// The temporary directory from TEMP, else TMP, always ending in a path separator.
std::string ResolveTempDir(const std::optional<std::string>& temp,
                           const std::optional<std::string>& tmp);

class ToolFiles {
 public:
  ToolFiles(IFiles& files, const IEnvironment& environment);

  // Takes the directory from the environment; the copies go there from now on.
  void PlaceInTempDir();
  const std::string& directory() const { return TempDir; }

  // Writes the resource `NameRessource` to `DestFileName` in the directory unless the file there
  // is already exactly that. Throws Failure when the resource is missing or cannot be written.
  void DeployUnlessCurrent(const std::string& NameRessource, const std::string& DestFileName);
  void DeployTool();
  void DeployToolAndScript();
  // Removes the script and the tool where they are; one still in use stays.
  void RemoveBoth();

 private:
  void EntpackeRessource(const std::string& NameRessource, const std::string& DestFileName);

  IFiles& files_;
  const IEnvironment& environment_;
  std::string TempDir;
  // The tool's and the script's stamps when they were last found equal to ours: an unchanged
  // stamp spares reading the whole tool again before every Connect.
  std::map<std::string, IFiles::FileStamp> Verified;
};

}  // namespace kestrune
