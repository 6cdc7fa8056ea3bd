/*
 * Helpers behind the shell's URI schemes. mime_type_for types responses by extension, and
 * content_security_policy builds the fixed page policy. asset_resource_path maps request paths
 * under the assets root. LocalFileScope opens files for the local-file scheme, but only inside one
 * folder, checking the path both before and after opening. ParkedReplies keeps reply bodies under
 * a fresh token until the view that parked them fetches them once.
 */
#include "schemes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "bridge.h"

namespace brenik::shell {
namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeEntry, 22> kMimeTypes = {{
    {"html", "text/html"},      {"htm", "text/html"},         {"js", "text/javascript"},
    {"mjs", "text/javascript"}, {"css", "text/css"},          {"json", "application/json"},
    {"map", "application/json"}, {"svg", "image/svg+xml"},    {"png", "image/png"},
    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
    {"webp", "image/webp"},     {"avif", "image/avif"},       {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},       {"woff", "font/woff"},        {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},        {"otf", "font/otf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns -1 for any character that is not a hex digit, which percent_decode treats as malformed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A prefix match alone would let "/data/notes2" pass for folder "/data/notes", so the next
// character must be a slash. The folder itself is not "within".
bool is_within(const std::filesystem::path& folder, const std::string& candidate) {
  const std::string& base = folder.native();
  // With "/" as the folder, every absolute path other than "/" itself is within it.
  if (base == "/") return candidate.size() > 1 && candidate[0] == '/';
  return candidate.size() > base.size() && candidate.compare(0, base.size(), base) == 0 &&
         candidate[base.size()] == '/';
}

}  // namespace

// Only the name after the last slash is looked at, so "v1.2/README" has no extension and is served
// as application/octet-stream. "logo.PNG" is lowercased to "png" and gives image/png.
std::string_view mime_type_for(std::string_view file_name) {
  auto slash = file_name.rfind('/');
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(file_name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), ascii_lower);
  for (const MimeEntry& e : kMimeTypes) {
    if (e.extension == ext) return e.type;
  }
  return "application/octet-stream";
}

std::string_view content_security_policy() {
  // 'self' is the app scheme's origin. Inline style stays allowed: the editor
  // keeps each element's style attribute, and the page sets styles inline.
  static const std::string policy = [] {
    const std::string vault = std::string(kLocalFileScheme) + ":";
    return "default-src 'self' " + vault + "; " +
           "script-src 'self' 'unsafe-inline' 'unsafe-eval'; " +
           "style-src 'self' 'unsafe-inline' " + vault + "; " +
           "img-src 'self' data: blob: " + vault + "; " +
           "font-src 'self' data: " + vault + "; " +
           "media-src 'self' data: blob: " + vault + "; " +
           "connect-src 'self'; " +
           "object-src 'none'; " +
           "base-uri 'self' " + vault + "; " +
           "form-action 'none'";
  }();
  return policy;
}

// Empty segments are skipped, so "/css//app.css" under root "dist" gives "dist/css/app.css". A
// path with no segments, such as "/", gives "dist/index.html". Any "." or ".." segment refuses the
// request outright.
std::optional<std::string> asset_resource_path(std::string_view assets_root,
                                               std::string_view request_path) {
  std::string out(assets_root);
  std::size_t pos = 0;
  bool any = false;
  while (pos <= request_path.size()) {
    auto next = request_path.find('/', pos);
    if (next == std::string_view::npos) next = request_path.size();
    std::string_view part = request_path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::nullopt;
    out += '/';
    out += part;
    any = true;
  }
  if (!any) out += "/index.html";
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A percent sign needs two more characters, so "%4" or a trailing "%" makes the whole text
      // malformed.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A NUL, whether literal or from "%00", is refused, because the decoded text is later passed
    // to C calls that would cut it short there.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

// The current descriptor is closed before taking over the other's, and self-assignment is a no-op
// so it never closes the descriptor it keeps.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The folder is resolved before the lock is taken, so no filesystem access happens under the lock.
// A folder that cannot be resolved or is not a directory clears the scope, and every later open is
// refused.
void LocalFileScope::set(const std::filesystem::path& folder) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(folder, ec);
  std::lock_guard lock(mutex_);
  if (ec || !std::filesystem::is_directory(resolved, ec)) {
    folder_.reset();
  } else {
    folder_ = std::move(resolved);
  }
}

Expected<OpenedFile> LocalFileScope::open(std::string_view request_path) const {
  std::optional<std::filesystem::path> folder;
  {
    std::lock_guard lock(mutex_);
    // The folder is copied out, so the checks below run unlocked and a concurrent set cannot
    // change it halfway.
    folder = folder_;
  }
  if (!folder) return std::unexpected("no local files are served");

  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->empty()) return std::unexpected("malformed local-file address");
  // One leading slash is stripped before decoding and one is added after, so "/home/u/a.md" and
  // "/%2Fhome/u/a.md" both become "/home/u/a.md".
  if (!decoded->starts_with('/')) decoded->insert(0, 1, '/');

  // Nothing outside the folder is opened, not even to be refused afterwards:
  // an open alone can act (a device, a FIFO's writer let go).
  char* resolved = ::realpath(decoded->c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(std::string("cannot open file: ") + std::strerror(errno));
  const std::string resolved_path(resolved);
  std::free(resolved);
  if (!is_within(*folder, resolved_path)) return std::unexpected("outside the permitted folder");

  // Non-blocking, so a FIFO placed in the folder cannot hang the open; no
  // link followed, in case one was swapped in since. The file opened is
  // checked again below.
  UniqueFd fd(::open(resolved_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (fd.get() < 0) return std::unexpected(std::string("cannot open file: ") + std::strerror(errno));

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected("not a regular file");
  }
  // The kernel's link for the descriptor names the file actually opened, which catches a swap made
  // between realpath and open. A name that fills the whole 4096-byte buffer may be cut short, so
  // it is refused.
  std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  std::string real(4096, '\0');
  ssize_t n = ::readlink(proc.c_str(), real.data(), real.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= real.size()) {
    return std::unexpected("cannot resolve the file's path");
  }
  real.resize(static_cast<std::size_t>(n));
  if (!is_within(*folder, real)) return std::unexpected("outside the permitted folder");

  int flags = ::fcntl(fd.get(), F_GETFL);
  // Blocking is restored once the file is known to be regular, so readers of the descriptor see
  // ordinary reads.
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return OpenedFile{std::move(fd), std::filesystem::path(real), static_cast<std::uint64_t>(st.st_size)};
}

// A repeated token replaces the earlier body rather than keeping both.
std::string ParkedReplies::park(const void* view, std::string body) {
  std::string token = new_secret();
  parked_.insert_or_assign(token, Parked{view, std::move(body)});
  return token;
}

// A body is handed out once, and only to the view that parked it. Another view asking with the
// same token gets nothing, and the entry stays for the right view.
std::optional<std::string> ParkedReplies::take(const void* view, std::string_view request_path) {
  if (!request_path.starts_with(kParkedReplyPath)) return std::nullopt;
  auto it = parked_.find(request_path.substr(kParkedReplyPath.size()));
  if (it == parked_.end() || it->second.view != view) return std::nullopt;
  std::string body = std::move(it->second.body);
  parked_.erase(it);
  return body;
}

}  // namespace brenik::shell
