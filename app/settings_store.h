// The settings file beside the program: every entry read at show, the address and user saved at
// close.
#pragma once

#include <string>

#include "app/environment.h"
#include "app/files.h"
#include "app/raspi_data.h"
#include "settings/ini_document.h"
#include "sshtool/login.h"
#include "sshtool/target.h"

namespace kestrune {

// Every entry the program reads from a settings file, trimmed; a missing one reads as empty. The
// one table of entries: the window reads through it, and so does the installer's preview.
void ReadEntries(const IniDocument& ini, TRaspiData& data, TargetSettings& target,
                 LoginSettings& login);

class SettingsStore {
 public:
  SettingsStore(IFiles& files, const IEnvironment& environment);

  // Named after the program; the messages that ask to change an entry name it.
  std::string FileName() const;
  // Every entry, trimmed; an absent file or entry reads as empty. Throws Failure when the file is
  // there but cannot be read.
  void Read(TRaspiData& data, TargetSettings& target, LoginSettings& login) const;
  // The address and the user name; the other entries stay as they are. Throws Failure.
  void Write(const TRaspiData& data);

 private:
  IFiles& files_;
  const IEnvironment& environment_;
};

}  // namespace kestrune
