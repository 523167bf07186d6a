/*
 * Serialises the install settings record to and from streams and files, and reaches the key store
 * under Software\<RegistryKey>. Read accepts an optional five-byte tag, "is" plus three digits; an
 * untagged record counts as version 0 and each later field is read only when the version is past
 * the one that added it. Write always emits the current tag and every field, with 64-bit sizes.
 * The installed-file and install-list helpers compare names without regard to case through
 * AnsiSameText.
 */
#include "common/installset.h"

#include <algorithm>

#include "common/hash.h"
#include "common/header.h"

namespace vell {

// Negative counts become 0, so DiscSizes never gets an invalid size.
void TVellInstallSet::SetDiscCount(int32_t n) { DiscSizes.resize(static_cast<size_t>(std::max(n, 0))); }

namespace {

// Records before version 100 store sizes as 32-bit integers.
int64_t ReadSize(TStream& s, bool wide) { return wide ? ReadInt64(s) : ReadInt(s); }

TInstallSizes ReadSizes(TStream& s, bool wide) {
  TInstallSizes z;
  z.Program = ReadSize(s, wide);
  z.Data = ReadSize(s, wide);
  z.Sound = ReadSize(s, wide);
  z.Movie = ReadSize(s, wide);
  return z;
}

// Always 64-bit, matching the wide layout the written tag declares.
void WriteSizes(TStream& s, const TInstallSizes& z) {
  WriteInt64(s, z.Program);
  WriteInt64(s, z.Data);
  WriteInt64(s, z.Sound);
  WriteInt64(s, z.Movie);
}

// A count read from the file; a negative one counts as none.
int32_t NonNegativeCount(TStream& s, int32_t n, int64_t min_entry) {
  // min_entry is the least number of bytes one entry takes, e.g. 16 for four 32-bit sizes or 32
  // for four 64-bit ones.
  return s.CheckedCount(std::max(n, 0), min_entry);
}

}  // namespace

void TVellInstallSet::Read(TStream& s) try {
  *this = TVellInstallSet();
  int64_t start = s.Position();
  int32_t version = 0;
  char tag[5];
  // E.g. "is105" gives version 105; a tag with a non-digit gives version 0, with its five bytes
  // consumed.
  if (s.Read(tag, 5) == 5 && tag[0] == 'i' && tag[1] == 's') {
    bool digits = true;
    int32_t v = 0;
    for (int i = 2; i < 5; ++i) {
      if (tag[i] < '0' || tag[i] > '9') digits = false;
      v = v * 10 + (tag[i] - '0');
    }
    version = digits ? v : 0;
  } else {
    // No tag: rewind so the first field is read from where the record starts.
    s.SetPosition(start);
  }
  if (version > kVersion) throw Exception(SJ("このバージョンには対応していません"));
  LoadedVersion = version;
  DiscNumber = ReadInt(s);
  Title = ReadString(s);
  RightLabel = ReadString(s);
  DefaultFolder = ReadString(s);
  ReadmeFile = ReadString(s);
  OpenReadme = ReadByte(s);
  BackImage = ReadString(s);
  BackMode = ReadByte(s);
  // The count comes here, but the per-medium sizes follow RegistryKey.
  int32_t discs = ReadInt(s);
  ProgramFile = ReadString(s);
  ImageKey = ReadInt(s);
  OfferRuntimes = ReadByte(s);
  Reserved = ReadByte(s);
  MediumNoun = ReadString(s);
  RegistryKey = ReadString(s);
  // Version 100 and later store 64-bit sizes.
  bool wide = version > 99;
  discs = NonNegativeCount(s, discs, wide ? 32 : 16);
  SetDiscCount(discs);
  for (auto& z : DiscSizes) z = ReadSizes(s, wide);
  TotalSizes = ReadSizes(s, wide);
  Uninstall = ReadByte(s);
  if (version > 100) Update = ReadByte(s);
  if (version > 101) {
    int32_t n = NonNegativeCount(s, ReadInt(s), 4);
    for (int32_t i = 0; i < n; ++i) {
      std::string name = ReadString(s);
      // Empty names are dropped, so the loaded list can be shorter than the stored count.
      if (!name.empty()) InstalledFiles.push_back(std::move(name));
    }
  }
  if (version > 102) FullInstall = ReadByte(s);
  if (version > 103) InstallType = ReadByte(s);
  if (version > 104) LooseFiles = ReadByte(s);
  if (version > 105) {
    int32_t n = NonNegativeCount(s, ReadInt(s), 4);
    for (int32_t i = 0; i < n; ++i) InstallList.push_back(ReadString(s));
  }
  if (version > 106) SetupCaptionText = ReadString(s);
  if (version > 107) {
    WelcomeText = ReadString(s);
    LicenceText = ReadString(s);
  }
} catch (const std::bad_alloc&) {
  RaiseReadOutOfMemory();
}

void TVellInstallSet::Write(TStream& s) const {
  // Always the current version, so an older record read and written again is upgraded.
  s.WriteBuffer("is108", 5);
  WriteInt(s, DiscNumber);
  WriteString(s, Title);
  WriteString(s, RightLabel);
  WriteString(s, DefaultFolder);
  WriteString(s, ReadmeFile);
  WriteByte(s, OpenReadme);
  WriteString(s, BackImage);
  WriteByte(s, BackMode);
  // Written at the same place Read takes it, ahead of the sizes.
  WriteInt(s, DiscCount());
  WriteString(s, ProgramFile);
  WriteInt(s, ImageKey);
  WriteByte(s, OfferRuntimes);
  WriteByte(s, Reserved);
  WriteString(s, MediumNoun);
  WriteString(s, RegistryKey);
  for (auto& z : DiscSizes) WriteSizes(s, z);
  WriteSizes(s, TotalSizes);
  WriteByte(s, Uninstall);
  WriteByte(s, Update);
  WriteInt(s, CountInstalled());
  for (auto& n : InstalledFiles) WriteString(s, n);
  WriteByte(s, FullInstall);
  WriteByte(s, InstallType);
  WriteByte(s, LooseFiles);
  WriteInt(s, static_cast<int32_t>(InstallList.size()));
  for (auto& n : InstallList) WriteString(s, n);
  WriteString(s, SetupCaptionText);
  WriteString(s, WelcomeText);
  WriteString(s, LicenceText);
}

void TVellInstallSet::LoadFromFile(const std::string& host_path) {
  TMemoryStream m;
  m.LoadFromFile(host_path);
  Read(m);
}

void TVellInstallSet::SaveToFile(const std::string& host_path) const {
  TMemoryStream m;
  Write(m);
  m.SaveToFile(host_path);
}

std::string TVellInstallSet::KeyPath() const {
  std::string k = RegistryKey;
  // One leading backslash is dropped, e.g. "\Maker\Game" gives "Maker\Game".
  if (!k.empty() && k[0] == '\\') k.erase(0, 1);
  return k;
}

std::string TVellInstallSet::RegistryRead(IInstallKeyStore& keys, const std::string& value_name,
                                          const std::string& default_value) const {
  std::string k = KeyPath();
  if (k.empty()) return default_value;
  std::string v;
  // Without a key path every read gives default_value.
  if (keys.ReadString("Software\\" + k, value_name, v)) return v;
  return default_value;
}

void TVellInstallSet::RegistryWrite(IInstallKeyStore& keys, const std::string& value_name,
                                    const std::string& value) const {
  std::string k = KeyPath();
  if (k.empty()) return;
  keys.WriteString("Software\\" + k, value_name, value);
}

void TVellInstallSet::RegistryDelete(IInstallKeyStore& keys) const {
  std::string k = KeyPath();
  while (!k.empty() && k.back() == '\\') k.pop_back();
  if (k.empty()) return;
  keys.DeleteKey("Software\\" + k);
  // Walk up: empty parents go too; Software itself is never touched.
  for (;;) {
    // E.g. "Maker\Game": Software\Maker\Game is deleted, then Software\Maker only if it is now
    // empty.
    int64_t p = SjisLastBackslash(k);
    if (p <= 0) break;
    k.resize(static_cast<size_t>(p));
    std::string path = "Software\\" + k;
    if (!keys.KeyIsEmpty(path)) break;
    keys.DeleteKey(path);
  }
}

bool TVellInstallSet::IsInstalled(IInstallKeyStore& keys, bool (*file_exists)(const std::string&)) const {
  std::string folder = RegistryRead(keys, "InstallPath");
  if (folder.empty()) return false;
  // The stored folder is in game form, so a backslash joins it to ProgramFile; a null checker
  // always gives false.
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return file_exists && file_exists(folder + ProgramFile);
}

void TVellInstallSet::AddInstalled(const std::string& name) {
  // Names that match an existing one without regard to case are not added twice.
  if (IndexOfInstalled(name) < 0) InstalledFiles.push_back(name);
}

std::string TVellInstallSet::Installed(int32_t i) const {
  // An index out of range gives "".
  return (i >= 0 && i < CountInstalled()) ? InstalledFiles[static_cast<size_t>(i)] : std::string();
}

int32_t TVellInstallSet::IndexOfInstalled(const std::string& name) const {
  for (size_t i = 0; i < InstalledFiles.size(); ++i)
    if (AnsiSameText(InstalledFiles[i], name)) return static_cast<int32_t>(i);
  return -1;
}

bool TVellInstallSet::InInstallList(const std::string& name) const {
  std::string lower = AnsiLowerCase(name);
  for (auto& n : InstallList)
    if (AnsiSameText(n, lower)) return true;
  return false;
}

std::string TVellInstallSet::SetupCaption() const {
  // With no caption text stored, the title plus a fixed suffix is used.
  return SetupCaptionText.empty() ? Title + SJ("のセットアップ") : SetupCaptionText;
}

}  // namespace vell
