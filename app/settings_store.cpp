// The settings file beside the program, read and saved through one table of its entries.
#include "app/settings_store.h"

#include <utility>

#include "base/failure.h"
#include "base/messages.h"
#include "base/settings_keys.h"
#include "base/text.h"
#include "settings/ini_document.h"
#include "settings/settings_file.h"

namespace kestrune {

namespace {

// An absent file is an empty document; one that exists but cannot be read is a failure.
IniDocument OpenSettings(const IFiles& files, const std::string& name) {
  std::optional<std::string> bytes;
  try {
    bytes = files.LoadFile(name);
  } catch (const OsError& error) {
    throw Failure(OpenFileFailedMessage(name, error.what()));
  }
  return bytes ? IniDocument::Parse(*bytes) : IniDocument();
}

}  // namespace

void ReadEntries(const IniDocument& ini, TRaspiData& data, TargetSettings& target,
                 LoginSettings& login) {
  const std::pair<const char*, std::string*> entries[] = {
      {kKeyIp, &data.Host_IP},
      {kKeyUsername, &data.Username},
      {kKeyNasIp, &target.nasip},
      {kKeyNasPort, &target.nasport},
      {kKeyNasScheme, &target.nasscheme},
      {kKeyLocalPort, &target.localport},
      {kKeyKeyFile, &login.keyfile},
      {kKeyHostKey, &login.hostkey},
  };
  for (const auto& [key, value] : entries) *value = Trim(ini.Read(kSettingsSection, key, ""));
}

SettingsStore::SettingsStore(IFiles& files, const IEnvironment& environment)
    : files_(files), environment_(environment) {}

std::string SettingsStore::FileName() const { return SettingsFileName(environment_.ProgramPath()); }

void SettingsStore::Read(TRaspiData& data, TargetSettings& target, LoginSettings& login) const {
  ReadEntries(OpenSettings(files_, FileName()), data, target, login);
}

void SettingsStore::Write(const TRaspiData& data) {
  const std::string name = FileName();
  IniDocument ini = OpenSettings(files_, name);
  const std::pair<const char*, const std::string*> entries[] = {
      {kKeyIp, &data.Host_IP},
      {kKeyUsername, &data.Username},
  };
  // Each value is saved on its own, so a failure on the second leaves the first one saved.
  for (const auto& [key, value] : entries) {
    ini.Write(kSettingsSection, key, Trim(*value));
    try {
      files_.SaveFile(name, ini.Serialize(), IFiles::Durability::kFlushed);
    } catch (const OsError& error) {
      throw Failure(CreateFileFailedMessage(name, error.what()));
    }
  }
}

}  // namespace kestrune
