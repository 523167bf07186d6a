// Mounted file systems: CD-ROM roots and drive types come from the mount table.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/platform.h"

namespace vell::platform {
namespace {

// Guards only g_test_mounts. The mount file itself is read after this lock is released.
std::mutex g_mounts_mutex;
// While this holds a value, Mounts returns that list and reads no file. SetMountsForTest sets or
// clears it.
std::optional<std::vector<MountInfo>> g_test_mounts;

// The mount table escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* p = field.c_str() + i + 1;
      // Only a backslash and three octal digits whose first digit is 0 to 3 are decoded, which
      // keeps the value within a byte: "\040" gives 4*8 = 32, a blank, and "\377" gives 255. Any
      // other backslash is copied unchanged.
      if (p[0] >= '0' && p[0] <= '3' && p[1] >= '0' && p[1] <= '7' && p[2] >= '0' && p[2] <= '7') {
        out.push_back(static_cast<char>((p[0] - '0') * 64 + (p[1] - '0') * 8 + (p[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// Each line must give device, root and type as its first three fields, and later fields are
// ignored. Lines with fewer fields, lines whose device starts with '#' and roots that do not start
// with '/' are skipped.
std::vector<MountInfo> ParseMountTable(std::istream& in) {
  std::vector<MountInfo> mounts;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, dir, type;
    if (!(fields >> device >> dir >> type)) continue;
    if (device[0] == '#') continue;
    MountInfo m;
    m.root = Unescape(dir);
    if (m.root.empty() || m.root[0] != '/') continue;
    // Every root ends in '/', so prefix tests match whole components. "/mnt/cd" becomes
    // "/mnt/cd/", which is no longer a prefix of "/mnt/cdrom/a/", while "/" stays "/".
    if (m.root.back() != '/') m.root.push_back('/');
    m.fstype = type;
    mounts.push_back(std::move(m));
  }
  return mounts;
}

std::vector<MountInfo> ReadMountFile(const char* path) {
  std::ifstream in(path);
  // A file that cannot be opened gives an empty table rather than an error.
  if (!in) return {};
  return ParseMountTable(in);
}

bool IsCdType(const std::string& t) { return t == "iso9660" || t == "udf"; }

// The first rule that lists the type wins: CD types, RAM types, network types, stick types under a
// media folder, then kernel pseudo file systems as Unknown. Anything else is Fixed.
DriveType TypeOfMount(const MountInfo& m) {
  const std::string& t = m.fstype;
  if (IsCdType(t)) return DriveType::CdRom;
  if (t == "tmpfs" || t == "ramfs") return DriveType::RamDisk;
  static const char* const remote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p",
                                       "ceph", "glusterfs", "fuse.sshfs", "sshfs", "davfs", "fuse.davfs2"};
  for (const char* r : remote)
    if (t == r) return DriveType::Remote;
  // File systems of sticks and cards count as removable where desktops mount media.
  static const char* const stick[] = {"vfat", "msdos", "exfat", "fuseblk"};
  // These are prefix tests on the root, which carries its trailing slash. "vfat" at
  // "/media/u/STICK/" is Removable, while the same type at "/boot/efi/" falls through to Fixed.
  bool media = m.root.rfind("/media/", 0) == 0 || m.root.rfind("/run/media/", 0) == 0;
  for (const char* s : stick)
    if (t == s && media) return DriveType::Removable;
  static const char* const virt[] = {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs",
                                     "debugfs", "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs",
                                     "fusectl", "binfmt_misc", "autofs", "rpc_pipefs", "nsfs"};
  for (const char* v : virt)
    if (t == v) return DriveType::Unknown;
  return DriveType::Fixed;
}

}  // namespace

// The test list is copied under the lock, and the copy's roots get a trailing '/', so an empty
// root becomes "/". Without a test list, a non-empty VELL_MOUNTS names the file to read; otherwise
// the process's mount table is read.
std::vector<MountInfo> Mounts() {
  {
    std::lock_guard<std::mutex> lock(g_mounts_mutex);
    if (g_test_mounts) {
      std::vector<MountInfo> list = *g_test_mounts;
      for (auto& m : list)
        if (m.root.empty() || m.root.back() != '/') m.root.push_back('/');
      return list;
    }
  }
  const char* env = std::getenv("VELL_MOUNTS");
  if (env && *env) return ReadMountFile(env);
  return ReadMountFile("/proc/self/mounts");
}

// Passing std::nullopt makes Mounts read the mount file again.
void SetMountsForTest(std::optional<std::vector<MountInfo>> mounts) {
  std::lock_guard<std::mutex> lock(g_mounts_mutex);
  g_test_mounts = std::move(mounts);
}

// Returns the CD roots in table order, each root once even when it is mounted several times.
std::vector<std::string> CdRomRoots() {
  std::vector<std::string> roots;
  for (const auto& m : Mounts()) {
    if (!IsCdType(m.fstype)) continue;
    bool seen = false;
    for (const auto& r : roots) seen = seen || r == m.root;
    if (!seen) roots.push_back(m.root);
  }
  return roots;
}

DriveType DriveTypeOf(const std::string& host_path) {
  // An empty path, or a relative one when the current folder cannot be read, has no root.
  if (host_path.empty()) return DriveType::NoRootDir;
  std::string path = host_path;
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return DriveType::NoRootDir;
    path = std::string(cwd) + "/" + path;
  }
  // The trailing '/' lets a mount root itself match: "/mnt/cd" becomes "/mnt/cd/", equal to that
  // root.
  if (path.back() != '/') path.push_back('/');
  // The last matching entry wins among equal roots: later mounts cover earlier ones.
  const MountInfo* best = nullptr;
  // The list is kept in a named variable because best points into it until the return.
  std::vector<MountInfo> mounts = Mounts();
  for (const auto& m : mounts) {
    if (path.compare(0, m.root.size(), m.root) != 0) continue;
    // The longest matching root wins. For "/home/a/" both "/" and "/home/" match, and "/home/" is
    // chosen.
    if (!best || m.root.size() >= best->root.size()) best = &m;
  }
  return best ? TypeOfMount(*best) : DriveType::NoRootDir;
}

}  // namespace vell::platform
