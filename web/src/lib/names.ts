// Names and paths as the page shows and compares them. Vault-relative paths
// use "/" and, for notes, end in ".html".

const HTML = ".html";

/** The path (or file name) without a trailing ".html", every "-" read as a space. */
export function shownName(path: string): string {
  return withoutHtml(path).replaceAll("-", " ");
}

/** The path without a trailing ".html": the form links and backlinks use. */
export function withoutHtml(path: string): string {
  return path.endsWith(HTML) ? path.slice(0, -HTML.length) : path;
}

/** The path followed by "/" unless it already ends with one. */
export function folderPrefix(path: string): string {
  return path.endsWith("/") ? path : path + "/";
}

/** Whether path is the folder itself or lies anywhere under it. */
export function isInFolder(path: string, folder: string): boolean {
  return path === folder || path.startsWith(folderPrefix(folder));
}

/** The vault-relative form of an absolute path picked inside the vault, or null when it lies outside. */
export function relativeToVault(picked: string, vaultPath: string): string | null {
  const prefix = folderPrefix(vaultPath);
  return picked.startsWith(prefix) ? picked.slice(prefix.length) : null;
}

/** The one path of a picker's answer: the answer itself, or the first of a list; null when cancelled. */
export function pickedPath(answer: string | string[] | null | undefined): string | null {
  if (answer === null || answer === undefined) return null;
  if (Array.isArray(answer)) return answer.length > 0 ? answer[0] : null;
  return answer;
}

/** "Untitled", or "Untitled 2", "Untitled 3" … : the first that no note has as its title. */
export function untitledTitle(titles: Iterable<string>): string {
  const taken = new Set(titles);
  if (!taken.has("Untitled")) return "Untitled";
  for (let n = 2; ; n++) {
    const candidate = `Untitled ${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}
