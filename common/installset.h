// The install settings record "install.dat": what one game medium carries and, once
// installed, what the installation holds. Shared by the player and the installer; the key
// store (the registry) is reached through an interface so this file stays free of the platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/bigstreams.h"

namespace vell {

// Per-user values under key paths relative to the user's "Software" key.
class IInstallKeyStore {
 public:
  virtual ~IInstallKeyStore() = default;
  // False when the key or the value is missing.
  virtual bool ReadString(const std::string& key, const std::string& value_name, std::string& out) = 0;
  // Creates the key when missing.
  virtual void WriteString(const std::string& key, const std::string& value_name, const std::string& value) = 0;
  // Deletes the key with everything below it; false when it did not exist.
  virtual bool DeleteKey(const std::string& key) = 0;
  // True when the key exists and has neither sub-keys nor values.
  virtual bool KeyIsEmpty(const std::string& key) = 0;
};

// Sizes of one medium (or of the whole set), in bytes.
struct TInstallSizes {
  int64_t Program = 0;
  int64_t Data = 0;
  int64_t Sound = 0;
  int64_t Movie = 0;
  bool operator==(const TInstallSizes&) const = default;
};

class TVellInstallSet {
 public:
  static constexpr int32_t kVersion = 108;

  int32_t DiscNumber = 0;
  std::string Title;
  std::string RightLabel;
  std::string DefaultFolder;
  std::string ReadmeFile;
  uint8_t OpenReadme = 0;
  std::string BackImage;
  uint8_t BackMode = 0;  // 0 centred, 1 stretched, 2 tiled
  std::string ProgramFile;
  int32_t ImageKey = 0;
  uint8_t OfferRuntimes = 0;
  uint8_t Reserved = 0;
  std::string MediumNoun;
  std::string RegistryKey;
  std::vector<TInstallSizes> DiscSizes;  // one per medium (DiscCount entries)
  TInstallSizes TotalSizes;
  uint8_t Uninstall = 0;
  uint8_t Update = 0;
  std::vector<std::string> InstalledFiles;
  uint8_t FullInstall = 0;
  uint8_t InstallType = 0;  // 0 the user chooses, 1 everything, 2 into the Windows folder
  uint8_t LooseFiles = 0;
  std::vector<std::string> InstallList;
  std::string SetupCaptionText;
  std::string WelcomeText;
  std::string LicenceText;
  // The version the last read found (kVersion for a new record).
  int32_t LoadedVersion = kVersion;

  int32_t DiscCount() const { return static_cast<int32_t>(DiscSizes.size()); }
  // Stores n and resizes the per-medium sizes; a negative n counts as 0.
  void SetDiscCount(int32_t n);

  // Parses the record from the stream's position. A truncated stream raises EReadError; a
  // version tag above the current version raises "このバージョンには対応していません".
  void Read(TStream& s);
  void Write(TStream& s) const;
  // Host paths.
  void LoadFromFile(const std::string& host_path);
  void SaveToFile(const std::string& host_path) const;

  // Key-store operations on Software\<registry key>.
  std::string RegistryRead(IInstallKeyStore& keys, const std::string& value_name,
                           const std::string& default_value = std::string()) const;
  void RegistryWrite(IInstallKeyStore& keys, const std::string& value_name, const std::string& value) const;
  void RegistryDelete(IInstallKeyStore& keys) const;
  // "InstallPath" is set and folder + program file exists (host check given by the caller:
  // the folder is the stored Shift-JIS path).
  bool IsInstalled(IInstallKeyStore& keys, bool (*file_exists)(const std::string& path_sjis)) const;

  void AddInstalled(const std::string& name);
  int32_t CountInstalled() const { return static_cast<int32_t>(InstalledFiles.size()); }
  std::string Installed(int32_t i) const;
  int32_t IndexOfInstalled(const std::string& name) const;
  bool InInstallList(const std::string& name) const;
  std::string SetupCaption() const;

  // The key path below Software (leading backslash dropped).
  std::string KeyPath() const;
};

}  // namespace vell
