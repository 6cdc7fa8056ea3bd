/*
 * Builds the page side of the IPC bridge: the reload address for a page whose web process ended,
 * the per-window secret, and the scripts injected into the top frame and into child frames.
 * bridge_script embeds the secret, the handler name and the parked-reply path into one script
 * whose invoke switches on the first character of each reply, and the encode_* functions produce
 * exactly those prefixed strings. The frame scripts post to their own handlers; is_shortcut_key
 * and is_link_target mirror what those scripts may send. GtkShell::begin_close awaits the script's
 * beforeClose before a window goes.
 */
#include "bridge.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace brenik::shell {

std::string reload_address(std::string_view uri, std::string_view why) {
  // The fragment keeps its leading '#' and is appended unchanged after the new parameter. For
  // example, "page?a=1&recovered=old#top" with why "crash" becomes "page?a=1&recovered=crash#top".
  const std::size_t hash = uri.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : uri.substr(hash);
  const std::string_view before = uri.substr(0, hash == std::string_view::npos ? uri.size() : hash);
  const std::size_t mark = before.find('?');
  // With no '?', substr(0, npos) keeps the whole address before the fragment, and the loop below
  // is skipped.
  std::string out(before.substr(0, mark));
  // Holds '?' until the first kept parameter is written, then '&'. The final recovered parameter
  // therefore gets '?' when no other parameter survives.
  char joiner = '?';
  if (mark != std::string_view::npos) {
    std::string_view query = before.substr(mark + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view part = query.substr(0, amp);
      // Drops empty parts from "&&" or a trailing '&', and every existing recovered parameter,
      // with or without a value, so the result has exactly one.
      if (!part.empty() && part != "recovered" && !part.starts_with("recovered=")) {
        out += joiner;
        out += part;
        joiner = '&';
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  out += joiner;
  out += "recovered=";
  out += why;
  out += fragment;
  return out;
}

std::string new_secret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop keeps filling from where it stopped
  // until all 16 are set.
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n <= 0) {
      // Without randomness there is no safe bridge.
      std::fputs("brenik: no random source for the IPC secret\n", stderr);
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High nibble first, so each byte gives two lowercase digits (0xA7 gives "a7") and 16 bytes give
  // 32 characters.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string bridge_script(std::string_view secret) {
  // Script text is spliced from raw-string pieces. The secret goes between JS quotes unescaped,
  // which holds up for the hex digits new_secret makes. The early return keeps the first bridge if
  // the script runs twice. In invoke, a reply starting with "1" is parsed inline, "3" is fetched
  // by token, "2" is split at its first line feed into kind and message, and anything else throws
  // the text after its first character.
  std::string s = R"JS((() => {
  if (window.__brenik_bridge) return;
  const secret = ")JS";
  s += secret;
  s += R"JS(";
  const handler = window.webkit.messageHandlers.)JS";
  s += kMessageHandler;
  s += R"JS(;
  const post = handler.postMessage.bind(handler);
  const fetchReply = window.fetch.bind(window);
  const hooks = [];
  // answered, when given, is called once the command has succeeded, before
  // its reply is read: a large one still has to be fetched.
  const invoke = async (cmd, args, answered) => {
    const text = JSON.stringify(args === undefined ? {} : args);
    const reply = await post({ secret, cmd: String(cmd), args: text === undefined ? "null" : text });
    const succeeded = typeof reply === "string" && (reply.startsWith("1") || reply.startsWith("3"));
    if (succeeded && typeof answered === "function") answered();
    if (typeof reply === "string" && reply.startsWith("1")) return JSON.parse(reply.slice(1));
    if (typeof reply === "string" && reply.startsWith("3")) {
      const fetched = await fetchReply(")JS";
  // A parked reply is fetched from the page's own origin at this path followed by the token that
  // follows the "3".
  s += kParkedReplyPath;
  // The bridge object is frozen and defined non-writable and non-configurable, so page scripts
  // cannot replace it. beforeClose wraps each hook in Promise.resolve().then, so a throwing hook
  // becomes a rejection, and allSettled lets the other hooks still finish.
  s += R"JS(" + reply.slice(1));
      if (!fetched.ok) throw "malformed IPC reply";
      return JSON.parse(await fetched.text());
    }
    if (typeof reply === "string" && reply.startsWith("2")) {
      const cut = reply.indexOf("\n");
      const message = reply.slice(cut + 1);
      throw Object.freeze({ kind: reply.slice(1, cut), message, toString: () => message });
    }
    throw typeof reply === "string" ? reply.slice(1) : "malformed IPC reply";
  };
  const shortcutHandlers = [];
  const onShortcut = (fn) => { shortcutHandlers.push(fn); };
  const shortcut = (key) => { for (const fn of shortcutHandlers) fn(String(key)); };
  const linkHandlers = [];
  const onLink = (fn) => { linkHandlers.push(fn); };
  const link = (target, newTab) => { for (const fn of linkHandlers) fn(String(target), newTab === true); };
  const eventHandlers = [];
  const onEvent = (fn) => { eventHandlers.push(fn); };
  const event = (name, payload) => {
    const value = JSON.parse(String(payload));
    for (const fn of eventHandlers) fn(String(name), value);
  };
  const onBeforeClose = (fn) => { hooks.push(fn); };
  const beforeClose = async () => {
    await Promise.allSettled(hooks.map((fn) => Promise.resolve().then(fn)));
  };
  Object.defineProperty(window, "__brenik_bridge", {
    value: Object.freeze({ invoke, onBeforeClose, beforeClose, onShortcut, shortcut, onLink, link, onEvent, event }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";
  return s;
}

std::string frame_shortcut_script() {
  // Runs only in frames below the top one. It listens in the capture phase so it sees the key
  // before the frame's own handlers, and only trusted Control or Command presses of the four
  // letters are reported and have their default stopped.
  std::string s = R"JS((() => {
  if (window.top === window) return;
  const handler = window.webkit.messageHandlers.)JS";
  s += kShortcutHandler;
  s += R"JS(;
  const post = handler.postMessage.bind(handler);
  const keys = new Set(["s", "w", "t", "o"]);
  window.addEventListener("keydown", (event) => {
    if (!event.isTrusted || !(event.ctrlKey || event.metaKey) || !keys.has(event.key)) return;
    event.preventDefault();
    post(event.key);
  }, true);
})();
)JS";
  return s;
}

bool is_shortcut_key(std::string_view key) {
  // The same four letters as the set in frame_shortcut_script; a key reported on that channel can
  // be checked against it.
  return key == "s" || key == "w" || key == "t" || key == "o";
}

std::string frame_link_script() {
  // A brenik-link with a target attribute is posted at once and its default prevented. A plain
  // link into brenik-file: is only judged after setTimeout 0, once the frame's own click handlers
  // ran and could call preventDefault. A same-document link without newTab scrolls via show
  // instead of posting. Left click counts as newTab with Control or Command; auxclick counts only
  // for the middle button. showNamed runs on both DOMContentLoaded and load, because images may
  // move the target.
  std::string s = R"JS((() => {
  if (window.top === window) return;
  const handler = window.webkit.messageHandlers.)JS";
  s += kLinkHandler;
  s += R"JS(;
  const post = handler.postMessage.bind(handler);
  const withoutFragment = (address) => address.split("#")[0];
  // The element a fragment names, as a browser finds it: the id, else an
  // anchor of that name; the top for none or "top".
  const show = (hash) => {
    let name = hash.slice(1);
    try { name = decodeURIComponent(name); } catch (e) {}
    const found = document.getElementById(hash.slice(1)) || document.getElementById(name) ||
      [...document.getElementsByName(name)].find((e) => e.localName === "a");
    if (found) found.scrollIntoView();
    else if (name === "" || name.toLowerCase() === "top") window.scrollTo(0, 0);
  };
  // A plain link into the note's folders (the base of the note's preview
  // leads there): the page opens the note it names, or this document scrolls
  // to the part it names. Only once the note's own handlers had their say,
  // as a browser would; the frame itself navigates nowhere.
  const follow = (event, anchor, newTab) => {
    const address = typeof anchor.href === "string" ? anchor.href : "";
    if (!address.startsWith("brenik-file:")) return;
    setTimeout(() => {
      if (event.defaultPrevented) return;
      if (!newTab && withoutFragment(address) === withoutFragment(document.baseURI)) show(new URL(address).hash);
      else post({ target: address, newTab });
    }, 0);
  };
  const report = (event, newTab) => {
    if (!event.isTrusted) return;
    let node = event.target;
    if (node && node.nodeType !== Node.ELEMENT_NODE) node = node.parentElement;
    const link = node ? node.closest("brenik-link, a[href], area[href]") : null;
    if (!link) return;
    if (link.localName !== "brenik-link") return follow(event, link, newTab);
    const target = link.getAttribute("target");
    if (!target) return;
    event.preventDefault();
    post({ target, newTab });
  };
  // The part a followed link named, carried by the base: shown once the
  // note's document is there, and again once its images have taken room.
  const showNamed = () => {
    const hash = new URL(document.baseURI).hash;
    if (hash && document.baseURI.startsWith("brenik-file:")) show(hash);
  };
  window.addEventListener("DOMContentLoaded", showNamed, { once: true });
  window.addEventListener("load", showNamed, { once: true });
  window.addEventListener("click", (event) => {
    if (event.button === 0) report(event, event.ctrlKey || event.metaKey);
  }, true);
  window.addEventListener("auxclick", (event) => {
    if (event.button === 1) report(event, true);
  }, true);
})();
)JS";
  return s;
}

bool is_link_target(std::string_view target) {
  // An empty target or one longer than kMaxLinkTarget is rejected before any decoding.
  if (target.empty() || target.size() > kMaxLinkTarget) return false;
  for (std::size_t i = 0; i < target.size();) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence and the smallest value it may encode, so
    // no character has two spellings.
    struct Lead {
      unsigned char mask, bits;
      std::size_t n;
      char32_t least;
    };
    // Lead masks are disjoint, so at most one entry matches. Continuation bytes 0x80 to 0xBF and
    // bytes 0xF8 and above match none and are rejected.
    static constexpr Lead kLeads[] = {{0xE0, 0xC0, 2, 0x80}, {0xF0, 0xE0, 3, 0x800}, {0xF8, 0xF0, 4, 0x10000}};
    const Lead* lead = nullptr;
    for (const Lead& l : kLeads) {
      if ((c & l.mask) == l.bits) lead = &l;
    }
    if (lead == nullptr) return false;
    const std::size_t n = lead->n;
    const char32_t least = lead->least;
    // For "é", bytes C3 A9: the lead gives 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    // That is at least 0x80, so it is accepted.
    char32_t value = c & static_cast<unsigned char>(~lead->mask);
    // A sequence cut off by the end of the string is rejected before any byte past the end is
    // read.
    if (i + n > target.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto next = static_cast<unsigned char>(target[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (C0 AF decodes to 0x2F, below 0x80), values past U+10FFFF and UTF-16
    // surrogate code points.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

std::string encode_resolve(std::string_view json) {
  std::string out = "1";
  out += json;
  return out;
}

std::string encode_parked(std::string_view token) {
  std::string out = "3";
  out += token;
  return out;
}

std::string encode_reject(std::string_view text) {
  std::string out = "0";
  out += text;
  return out;
}

std::string encode_reject_kind(std::string_view kind, std::string_view text) {
  // Line feeds are removed from kind because the page splits the reply at the first line feed.
  // Kind "a\nb" with text "x\ny" becomes "2ab\nx\ny", and the text keeps its own line feeds.
  std::string out = "2";
  for (char c : kind) {
    if (c != '\n') out += c;
  }
  out += '\n';
  out += text;
  return out;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // Only a length mismatch returns early. For equal lengths every byte is visited, and diff stays
  // zero only if all XORs are zero.
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return diff == 0;
}

}  // namespace brenik::shell
