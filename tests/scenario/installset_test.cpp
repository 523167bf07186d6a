// The install settings record: version gates, round trip, bad input, key store and lists.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "common/header.h"
#include "common/installset.h"
#include "scenario_test_util.h"

namespace vell::test {
namespace {

// A record of a given version as older writers laid it out.
std::string OldRecord(int version, bool tag) {
  // Builds the record field by field in the order the reader expects, each field gated on the
  // version that added it. A `Case` with tag false, used only for version 0, omits the leading tag
  // entirely.
  TMemoryStream m;
  // `Format` gives e.g. "is108" for version 108. Exactly five bytes are written, so the tag is
  // "is" plus three digits.
  if (tag) m.WriteBuffer(Format("is%03d", version).data(), 5);
  WriteInt(m, 1);
  for (const char* s : {"Title", "Right", "<ProgramFiles>\\Game", "readme.txt"}) WriteString(m, s);
  WriteByte(m, 1);
  WriteString(m, "back.qil");
  WriteByte(m, 2);
  // The bad-input test finds this count at 8 bytes before the "VellPlayer.exe" text, so the string
  // written next must begin 4 bytes after it.
  WriteInt(m, 2);
  WriteString(m, "VellPlayer.exe");
  WriteInt(m, 77);
  WriteByte(m, 1);
  WriteByte(m, 9);
  WriteString(m, "CD");
  WriteString(m, "\\Maker\\Game");
  // Twelve disc-size values. The test expects the eighth (i = 7) to land in DiscSizes[1].Movie:
  // 5000000007 from version 100 on, 107 in the 32-bit form before it.
  for (int i = 0; i < 12; ++i) {
    if (version > 99) WriteInt64(m, int64_t{5000000000} + i);
    else WriteInt(m, 100 + i);
  }
  WriteByte(m, 1);
  // From here on, each version from 101 to 108 appends fields. A reader of an older record must
  // stop early and leave the rest at their defaults.
  if (version > 100) WriteByte(m, 1);
  if (version > 101) {
    WriteInt(m, 3);
    WriteString(m, "a.dat");
    // The empty name is written on purpose. The test expects two installed files after reading, so
    // it is dropped.
    WriteString(m, "");
    WriteString(m, "b.dat");
  }
  if (version > 102) WriteByte(m, 1);
  if (version > 103) WriteByte(m, 2);
  if (version > 104) WriteByte(m, 1);
  if (version > 105) {
    WriteInt(m, 1);
    WriteString(m, "readme.txt");
  }
  if (version > 106) WriteString(m, "Caption");
  if (version > 107) {
    WriteString(m, "Welcome");
    WriteString(m, "Licence");
  }
  return Str(m);
}

TEST(InstallSet, EveryVersionReadsItsFieldsAndKeepsDefaultsForTheRest) {
  for (int version : {0, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108}) {
    std::string bytes = OldRecord(version, version != 0);
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TVellInstallSet set;
    set.Read(s);
    // Position equal to size shows the reader consumed exactly this version's fields, no more and
    // no fewer.
    EXPECT_EQ(s.Position(), s.Size()) << version;
    EXPECT_EQ(set.LoadedVersion, version);
    EXPECT_EQ(set.Title, "Title");
    EXPECT_EQ(set.DiscCount(), 2);
    EXPECT_EQ(set.DiscSizes[1].Movie, version > 99 ? int64_t{5000000007} : 107);
    EXPECT_EQ(set.Uninstall, 1);
    EXPECT_EQ(set.Update, version > 100 ? 1 : 0) << version;
    EXPECT_EQ(set.InstalledFiles.size(), version > 101 ? 2u : 0u) << version;  // the empty entry dropped
    EXPECT_EQ(set.FullInstall, version > 102 ? 1 : 0) << version;
    EXPECT_EQ(set.InstallType, version > 103 ? 2 : 0) << version;
    EXPECT_EQ(set.LooseFiles, version > 104 ? 1 : 0) << version;
    EXPECT_EQ(set.InstallList.size(), version > 105 ? 1u : 0u) << version;
    // Without a stored caption, the setup caption is derived from the title plus a fixed suffix.
    EXPECT_EQ(set.SetupCaption(), version > 106 ? std::string("Caption") : "Title" + SJ("のセットアップ"));
    EXPECT_EQ(set.LicenceText, version > 107 ? "Licence" : "") << version;
    // Written again: version 108, the same values.
    TMemoryStream out;
    set.Write(out);
    // Writing always uses the newest tag, whatever version was loaded.
    EXPECT_EQ(Str(out).substr(0, 5), "is108");
    out.SetPosition(0);
    TVellInstallSet again;
    again.Read(out);
    EXPECT_EQ(again.DiscSizes, set.DiscSizes);
    EXPECT_EQ(again.InstalledFiles, set.InstalledFiles);
    EXPECT_EQ(again.RegistryKey, set.RegistryKey);
  }
}

TEST(InstallSet, EmptyNameAddedInMemoryIsWrittenAndDroppedOnRead) {
  TVellInstallSet set;
  set.InstalledFiles = {"x", ""};
  TMemoryStream m;
  set.Write(m);
  m.SetPosition(0);
  TVellInstallSet back;
  back.Read(m);
  EXPECT_EQ(back.InstalledFiles, std::vector<std::string>{"x"});
}

TEST(InstallSet, BadInputGivesErrorsWithoutHugeAllocations) {
  std::string good = OldRecord(108, true);
  std::string newer = good;
  // "is108" becomes "is109", a version the reader does not know.
  newer[4] = '9';
  std::string huge = good;
  // The disc count sits after the strings; a huge count must not allocate.
  size_t at = good.find("VellPlayer.exe") - 8;
  huge.replace(at, 4, std::string("\xFF\xFF\xFF\x7F", 4));
  // Four inputs: cut to 40 bytes, missing only its last byte, a newer version, and an enormous
  // disc count. Each must throw.
  for (const std::string& bytes : {good.substr(0, 40), good.substr(0, good.size() - 1), newer, huge}) {
    TReadOnlyMemoryStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
    TVellInstallSet set;
    EXPECT_THROW(set.Read(s), Exception);
  }
  TReadOnlyMemoryStream s(newer.data(), static_cast<int64_t>(newer.size()));
  TVellInstallSet set;
  // The loop above already requires a throw; here only the message of the newer-version error is
  // checked.
  try {
    set.Read(s);
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SJ("このバージョンには対応していません"));
  }
}

// Key store held in memory, keyed by lower-cased path and then lower-cased value name, so lookups
// ignore letter case like the interface's users expect.
class MemKeys : public IInstallKeyStore {
 public:
  std::map<std::string, std::map<std::string, std::string>> keys;  // lower-cased path -> values
  static std::string L(const std::string& s) { return AnsiLowerCase(s); }
  bool ReadString(const std::string& key, const std::string& name, std::string& out) override {
    auto k = keys.find(L(key));
    if (k == keys.end()) return false;
    auto v = k->second.find(L(name));
    if (v == k->second.end()) return false;
    out = v->second;
    return true;
  }
  void WriteString(const std::string& key, const std::string& name, const std::string& value) override {
    keys[L(key)][L(name)] = value;
  }
  bool DeleteKey(const std::string& key) override {
    std::string k = L(key);
    bool any = false;
    for (auto it = keys.begin(); it != keys.end();) {
      // Matching the path plus a backslash removes subkeys without taking siblings whose names
      // merely begin the same way (e.g. "a\\bc" for "a\\b").
      if (it->first == k || it->first.rfind(k + "\\", 0) == 0) {
        it = keys.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    return any;
  }
  // A key counts as empty when it has no values and no subkeys. A key that is not stored at all is
  // also empty.
  bool KeyIsEmpty(const std::string& key) override {
    std::string k = L(key);
    for (auto& [path, values] : keys) {
      if (path == k && !values.empty()) return false;
      if (path.rfind(k + "\\", 0) == 0) return false;
    }
    return true;
  }
};

TEST(InstallSet, RegistryDeleteWalksUpEmptyParentsOnly) {
  TVellInstallSet set;
  set.RegistryKey = "\\A\\B";
  MemKeys keys;
  set.RegistryWrite(keys, "InstallPath", "C:\\Game");
  EXPECT_EQ(set.RegistryRead(keys, "installpath"), "C:\\Game");
  keys.WriteString("Software\\Other", "x", "1");
  // `operator[]` creates the parent with no values, so only an empty parent exists.
  keys.keys[MemKeys::L("Software\\A")];  // the parent exists, empty
  // The delete removes the set's key under "Software", then walks up and removes the parent
  // because it is empty. "Software\\Other" stays.
  set.RegistryDelete(keys);
  EXPECT_EQ(keys.keys.count("software\\a\\b"), 0u);
  EXPECT_EQ(keys.keys.count("software\\a"), 0u);
  EXPECT_EQ(keys.keys.count("software\\other"), 1u);

  set.RegistryWrite(keys, "InstallPath", "C:\\Game");
  keys.WriteString("Software\\A", "keep", "1");
  set.RegistryDelete(keys);
  // Once the parent holds a value, the walk up stops there.
  EXPECT_EQ(keys.keys.count("software\\a"), 1u);  // it has a value
  TVellInstallSet none;
  // A fresh set reads the given default even though "keep" exists under Software\A.
  EXPECT_EQ(none.RegistryRead(keys, "keep", "dflt"), "dflt");
}

TEST(InstallSet, ListsIgnoreLetterCase) {
  TVellInstallSet set;
  set.AddInstalled("Data\\Game.DAT");
  // A name differing only in case is not added a second time.
  set.AddInstalled("data\\game.dat");
  EXPECT_EQ(set.CountInstalled(), 1);
  EXPECT_EQ(set.IndexOfInstalled("DATA\\GAME.dat"), 0);
  EXPECT_EQ(set.IndexOfInstalled("other"), -1);
  set.InstallList = {"ReadMe.TXT"};
  EXPECT_TRUE(set.InInstallList("README.txt"));
  EXPECT_FALSE(set.InInstallList("x.txt"));
}

}  // namespace
}  // namespace vell::test
