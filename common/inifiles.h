// INI files as the old platform's: sections, "key=value" lines, case-insensitive names.
#pragma once

#include <string>
#include <vector>

namespace vell {

class TIniFile {
 public:
  // Loads host_path when it exists; a missing file reads as empty.
  explicit TIniFile(std::string host_path);
  std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
  // A value that is not an integer (decimal or "$"/"0x" hexadecimal) gives def.
  int ReadInteger(const std::string& section, const std::string& key, int def) const;
  // Integer value <> 0; a non-integer value gives def.
  bool ReadBool(const std::string& section, const std::string& key, bool def) const;
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);
  bool SectionExists(const std::string& section) const;
  // Writes the file back (CRLF line ends, as the old platform wrote them); false when it could
  // not be written.
  bool UpdateFile() const;

 private:
  struct Line {
    std::string key, value;  // key empty: a line kept as is (comment, blank)
    std::string raw;
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
  };
  const Line* Find(const std::string& section, const std::string& key) const;
  std::string path_;
  std::vector<Section> sections_;
};

}  // namespace vell
