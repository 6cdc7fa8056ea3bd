#include "file_stamps.h"

#include <sys/stat.h>
#include <sys/vfs.h>

#include <utility>

#include "brenik/app/scan.h"

namespace brenik::app {
namespace scanning {

FileState state_of(const struct stat& st) {
  auto ns = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
  return FileState{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

vault::FileStamp stamp_of(const FileState& now, std::string key) {
  vault::FileStamp stamp;
  stamp.path = std::move(key);
  stamp.device = now.device;
  stamp.inode = now.inode;
  stamp.size = now.size;
  stamp.modified_ns = now.modified_ns;
  stamp.changed_ns = now.changed_ns;
  return stamp;
}

bool same_file(const vault::FileStamp& a, const FileState& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modified_ns == b.modified_ns &&
         a.changed_ns == b.changed_ns;
}

Stamps read_stamps(vault::VaultDb& db) {
  Stamps out;
  const Status read = db.for_each_file_stamp([&](vault::FileStamp&& s) -> Status {
    if (s.derivation == kDerivation) {
      std::string key = std::move(s.path);  // the summary keeps a path of its own
      out.emplace(std::move(key), KnownStamp{std::move(s)});
    }
    return {};
  });
  if (!read) out.clear();  // read every file, as without stamps
  return out;
}

}  // namespace scanning

// Whether the file system keeps change times a program cannot set: FAT and
// exFAT report the modification time as change time, and a FUSE file system
// may report anything.
bool keeps_change_times(const std::filesystem::path& root) {
  struct statfs fs {};
  if (::statfs(root.c_str(), &fs) != 0) return false;
  constexpr long kMsdos = 0x4d44, kExfat = 0x2011BAB0, kFuse = 0x65735546;
  const long type = static_cast<long>(fs.f_type);
  return type != kMsdos && type != kExfat && type != kFuse;
}

std::optional<vault::FileStamp> stat_stamp(const std::filesystem::path& file, std::string key) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st, std::move(key));
}

vault::FileStamp stamp_of(const struct stat& st, std::string key) {
  return scanning::stamp_of(scanning::state_of(st), std::move(key));
}

bool same_file(const vault::FileStamp& a, const vault::FileStamp& b) {
  return scanning::same_file(a, scanning::FileState{b.device, b.inode, b.size, b.modified_ns, b.changed_ns});
}

}  // namespace brenik::app
