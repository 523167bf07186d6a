// The system functions' files, choosers and addresses: names of the game (the file manager:
// archives, loose files, "mem:" files, "save:" entries) and of the disk (relative ones under the
// game's folder; absolute ones in the game's form, "\home\...", as the choosers give them), the
// desktop's file and folder choosers, and its address handler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/bigstreams.h"
#include "common/vrfiles.h"
#include "player/params/sysfuncs.h"

namespace vell {

class TSysFiles : public ISysFiles, public ISysDialogs {
 public:
  struct TEnv {
    // The game's folder (host path, trailing '/'): where "game.dat" lies.
    std::function<std::string()> GameFolder;
    // Stores a "save:" file in the saved-game data; false when it cannot be written.
    std::function<bool(const std::string& name, const TMemoryStream& data)> StoreSaveFile;
    // The caption of the overwrite question (the game's title).
    std::function<std::string()> Title;
  };
  TSysFiles(TVrFileManager& files, TEnv env) : files_(files), env_(std::move(env)) {}

  bool FileExists(const AnsiString& file) override;
  bool ReadFile(const AnsiString& file, AnsiString& contents) override;
  bool CopyFile(const AnsiString& source, const AnsiString& dest) override;
  bool ExtractFile(const std::vector<AnsiString>& files, bool confirm, const AnsiString* folder) override;
  bool OpenUrl(const AnsiString& url) override;

  bool SelectOpenFile(const AnsiString& filter, AnsiString& file) override;
  bool SelectSaveFile(const AnsiString& filter, AnsiString& file) override;
  bool SelectDirectory(AnsiString& folder) override;

  // The host path of a disk name: absolute game paths as they say, relative ones under the
  // game's folder, "{Desktop}" and "{MyDocuments}" (alone or before "\...") in the user's
  // folders. False for an empty name.
  bool DiskPath(const std::string& name, std::string& host) const;

 private:
  bool ReadSource(const std::string& name, std::string& data, std::string& why);
  bool WriteTarget(const std::string& name, const std::string& data, std::string& why);
  bool Select(int kind, const std::string& filter, AnsiString& value);

  TVrFileManager& files_;
  TEnv env_;
};

// "mem:" names (any letter case); "save:" names are told by IsSaveFileName (savedata.h).
bool IsMemoryFileName(const std::string& name);

// Whether a game file name matches a pattern of '*' (any run) and '?' (one character; a
// Shift-JIS character is one), ASCII letters compared without regard to case.
bool MatchGameWildcard(const std::string& pattern, const std::string& name);

// Why an entry name may not be extracted into a folder (Shift-JIS cause), or "" when it may:
// an absolute name, a drive, a "." or ".." component.
std::string UnsafeEntryName(const std::string& name);

// Why host_path (a file to be written in folder, both host paths) would lead out of that
// folder, or "" when it does not: it is a symbolic link (or sits under one) whose target lies
// outside.
std::string LeadsOutOf(const std::string& host_folder, const std::string& host_path);

}  // namespace vell
