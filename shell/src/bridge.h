// The page side of the IPC bridge: the script injected into the top frame of
// every app page, and the secret that ties messages to it.
//
// Message handlers are visible to every frame, the sandboxed preview frames
// included. Only the top frame gets the script, and with it the window's
// secret; every message must carry it, so a frame without it reaches nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brenik::shell {

// Name of the script message handler.
inline constexpr const char* kMessageHandler = "brenik";

// The channel through which frames inside the page report shortcut keys, and
// the script world it lives in: the frames' own scripts do not see it.
inline constexpr const char* kShortcutHandler = "brenikShortcut";
inline constexpr const char* kShortcutWorld = "brenik-shortcuts";
// The channel of the same world through which frames report a click on a
// wiki link.
inline constexpr const char* kLinkHandler = "brenikLink";
// The longest link target a frame may report, in bytes.
inline constexpr std::size_t kMaxLinkTarget = 4096;

// Where the page fetches a parked reply (the app scheme's path before the
// token), and the smallest reply that is parked rather than sent.
inline constexpr std::string_view kParkedReplyPath = "/.reply/";
inline constexpr std::size_t kParkedReplyMin = std::size_t{256} << 10;

// The address that reloads a page whose web process ended: uri with its
// query parameter "recovered" set to why (replacing one already there).
std::string reload_address(std::string_view uri, std::string_view why);

// 32 hexadecimal digits from the kernel's random source.
std::string new_secret();

// The script defining window.__brenik_bridge = {invoke, onBeforeClose,
// beforeClose, onShortcut, shortcut, onLink, link, onEvent, event}; the shell
// calls shortcut(key) for the page's shortcut keys, wherever in the page the
// focus is, link(target, newTab) for a wiki link clicked in a frame, and
// event(name, payload JSON text) for what the program pushes to its pages.
std::string bridge_script(std::string_view secret);

// The script of the shortcut world, run in every frame: in a frame below the
// top one it reports Control or Command with s, w, t or o, as the page's own
// handler takes them, and only key presses a person made (trusted events).
std::string frame_shortcut_script();

// The letters of the page's shortcuts.
bool is_shortcut_key(std::string_view key);

// The script of the shortcut world, run in every frame, that reports a click
// a person made (a trusted event) on a `brenik-link` with a target in a frame
// below the top one: {target, newTab}, newTab when Control or Command was
// held or the middle button clicked. A plain link whose address leads into
// the local-file scheme is reported alike, its resolved address as the
// target, unless the frame's own script took the click or it names a part of
// the frame's own document (by its base), which is scrolled to instead; the
// part named by the base's fragment is shown when the document loads.
// Nothing else of the frame reaches it.
std::string frame_link_script();

// A target a frame may report: not empty, at most kMaxLinkTarget bytes of
// valid UTF-8 without NUL.
bool is_link_target(std::string_view target);

// Replies travel as one string: "1" + JSON value, "0" + error text,
// "2" + kind + line feed + error text, or "3" + the token of a JSON value
// parked for the page to fetch (ParkedReplies).
std::string encode_resolve(std::string_view json);
std::string encode_parked(std::string_view token);
std::string encode_reject(std::string_view text);
std::string encode_reject_kind(std::string_view kind, std::string_view text);

// Compares without an early exit, so timing tells nothing of the secret.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace brenik::shell
