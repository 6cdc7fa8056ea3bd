// What the two schemes serve: the embedded assets (app scheme) and files
// inside one folder (local-file scheme). The GTK-free part, so it is tested
// without a display.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brenik/shell/shell.h"

namespace brenik::shell {

// MIME type by the file name's extension (ASCII case ignored);
// "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view file_name);

// The content security policy sent with every page of the embedded assets:
// the page loads its own assets and the files of the vault (the local-file
// scheme), images and fonts also from data: and blob:, and nothing from the
// network, so a note shown in the editor cannot fetch a remote image or
// `url()`. The note's preview frame is an inline document and inherits it:
// its scripts, inline or not, run there as before (sandboxed), and its
// stylesheets, images, fonts and media come from the vault, never the web.
std::string_view content_security_policy();

// The resource path of an app-scheme request path under assets_root: "/" and
// "" give index.html; nullopt for a path with "." or ".." components.
std::optional<std::string> asset_resource_path(std::string_view assets_root,
                                               std::string_view request_path);

// Percent-decodes text; nullopt for a malformed escape or a NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// An open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }

 private:
  int fd_ = -1;
};

struct OpenedFile {
  UniqueFd fd;
  std::filesystem::path real_path;  // symlinks resolved
  std::uint64_t size = 0;
};

// The folder whose files the local-file scheme serves. Thread-safe: the
// backend sets it from worker threads, the scheme reads it on the main thread.
class LocalFileScope {
 public:
  // Resolves the folder now (symlinks, "..", relative parts); a folder that
  // cannot be resolved makes the scope empty.
  void set(const std::filesystem::path& folder);

  // Opens the regular file named by a local-file request path (the URL's
  // path: "/" + the percent-encoded absolute path). Nothing is opened unless
  // its resolved path lies in the folder, and the check is made again on the
  // file actually opened, so a symlink swapped in meanwhile cannot lead out.
  Expected<OpenedFile> open(std::string_view request_path) const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;
};

// Replies too large to pass well as one script value wait here until the
// page fetches them from the app scheme (kParkedReplyPath + token, see
// bridge.h): a fetch streams the bytes to the page, where a string reply is
// converted and copied several times on the way. Each is handed out once,
// only to the view that made the call; one the page never fetches is
// dropped after a while. Used on the main thread only.
class ParkedReplies {
 public:
  // Keeps the body for the view; returns the token that fetches it.
  std::string park(const void* view, std::string body);
  // The body parked under the token of the request path, for this view
  // only, taken out of the store; nullopt otherwise.
  std::optional<std::string> take(const void* view, std::string_view request_path);
  // Drops a body that was never fetched.
  void drop(const std::string& token) { parked_.erase(token); }

 private:
  struct Parked {
    const void* view;
    std::string body;
  };
  std::map<std::string, Parked, std::less<>> parked_;
};

}  // namespace brenik::shell
