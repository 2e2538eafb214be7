// The tool and the registration script as copies in the temporary directory.
#include "app/tool_files.h"

#include "base/failure.h"
#include "base/messages.h"
#include "base/text.h"
#include "sshtool/plink.h"

namespace kestrune {

namespace {

// Keeps copies of the program's embedded resources in the temporary directory and rewrites one
// only when it differs. PlaceInTempDir has to run first, since every path is TempDir with a file
// name put straight behind it. Deploying then goes from cheap to costly: compare the file's stamp,
// compare its bytes, write it anew.
bool Missing(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace

std::string ResolveTempDir(const std::optional<std::string>& temp,
                           const std::optional<std::string>& tmp) {
  const std::optional<std::string>& chosen = Missing(temp) ? tmp : temp;
  // With neither variable set, the copies go to the root of the current drive.
  if (Missing(chosen)) return "\\";
  std::string dir = *chosen;
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

ToolFiles::ToolFiles(IFiles& files, const IEnvironment& environment)
    : files_(files), environment_(environment) {}

void ToolFiles::PlaceInTempDir() {
  TempDir = ResolveTempDir(environment_.GetEnv("TEMP"), environment_.GetEnv("TMP"));
}

void ToolFiles::DeployTool() { DeployUnlessCurrent(PLINK_RESOURCE, EXE_PLINK_FILENAME); }

void ToolFiles::DeployToolAndScript() {
  DeployUnlessCurrent(PLINK_RESOURCE, EXE_PLINK_FILENAME);
  DeployUnlessCurrent(SCRIPT_RESOURCE, SCRIPT_PLINK_FILENAME);
}

void ToolFiles::RemoveBoth() {
  const std::string script = TempDir + SCRIPT_PLINK_FILENAME;
  if (files_.FileExists(script)) files_.RemoveFile(script);
  const std::string tool = TempDir + EXE_PLINK_FILENAME;
  if (files_.FileExists(tool)) files_.RemoveFile(tool);
}

void ToolFiles::EntpackeRessource(const std::string& NameRessource,
                                  const std::string& DestFileName) {
  const std::optional<std::string_view> data = environment_.Resource(NameRessource);
  if (!data) throw Failure(ResourceNotFoundMessage(NameRessource));
  const std::string path = TempDir + DestFileName;
  try {
    files_.SaveFile(path, *data, IFiles::Durability::kScratch);
  } catch (const OsError& error) {
    // At kWrite the file could already be created, so a message about creating it would mislead;
    // the other stages get that one, with path and reason.
    if (error.stage() == OsError::Stage::kWrite) throw Failure(StreamWriteErrorMessage());
    throw Failure(CreateFileFailedMessage(path, error.what()));
  }
}

// A file already there is kept only when it is exactly ours: a half-written or foreign file under
// the tool's name would otherwise be run at every Connect.
void ToolFiles::DeployUnlessCurrent(const std::string& NameRessource,
                                    const std::string& DestFileName) {
  const std::string path = TempDir + DestFileName;
  const std::optional<IFiles::FileStamp> before = files_.Stamp(path);
  const auto known = Verified.find(path);
  if (before && known != Verified.end() && known->second == *before) return;
  // Dropped before the write, which can throw: a failed deploy leaves no old stamp behind, and the
  // next call compares the bytes again.
  Verified.erase(path);

  const std::optional<std::string_view> data = environment_.Resource(NameRessource);
  bool current = false;
  if (data) {
    std::optional<std::string> existing;
    try {
      existing = files_.LoadFile(path);
    } catch (const OsError&) {
      // Unreadable counts as different; writing it then reports why.
    }
    current = existing && *existing == *data;
  }
  // A missing resource also arrives here with `current` false, and EntpackeRessource then throws
  // for it.
  if (!current) EntpackeRessource(NameRessource, DestFileName);
  if (const std::optional<IFiles::FileStamp> after = files_.Stamp(path)) Verified[path] = *after;
}

}  // namespace kestrune
