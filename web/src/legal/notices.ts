// The software notices list that the build writes as "/third-party-notices.json",
// and the search over it that the Legal dialog offers.

export interface PackageNotice {
  name: string;
  version: string;
  license: string;
  repository: string | null;
  authors?: string[];
  /** Ids into `texts`, in the order they apply. */
  notices: string[];
  fromRepository?: true;
  standardText?: true;
  note?: string;
}

export interface NoticesFile {
  web: PackageNotice[];
  appPackages: PackageNotice[];
  /** From text id (first 12 hex digits of the text's SHA-256) to the full text. */
  texts: Record<string, string>;
}

export const NOTICES_PATH = "/third-party-notices.json";

export async function fetchNotices(): Promise<NoticesFile> {
  const response = await fetch(NOTICES_PATH);
  if (!response.ok) throw new Error(`notices: HTTP ${response.status}`);
  return (await response.json()) as NoticesFile;
}

// Separators of a licence expression: an operator word between whitespace, or
// a run of "/", parentheses and whitespace. The operator form is tried first.
const operator = /\s+(?:or|and|with)\s+/y;
const punctuation = /[/()\s]+/y;

/** The lower-cased pieces of a licence expression that a query may begin. */
export function licenseTokens(license: string): string[] {
  const text = license.toLowerCase();
  const tokens: string[] = [];
  let token = "";
  let at = 0;
  while (at < text.length) {
    let length = 0;
    for (const separator of [operator, punctuation]) {
      separator.lastIndex = at;
      const match = separator.exec(text);
      if (match !== null) {
        length = match[0].length;
        break;
      }
    }
    if (length > 0) {
      if (token !== "") tokens.push(token);
      token = "";
      at += length;
    } else {
      token += text[at];
      at += 1;
    }
  }
  if (token !== "") tokens.push(token);
  return tokens;
}

export function nameParts(name: string): string[] {
  return name.toLowerCase().split(/[/@_-]/);
}

export interface FilteredNotices {
  web: PackageNotice[];
  appPackages: PackageNotice[];
}

/**
 * Filters both lists with one query. A query that begins a licence token of
 * some package, and no name part of any, searches licences only, so "mit"
 * does not also show every name that merely contains those letters.
 */
export function filterNotices(file: Pick<NoticesFile, "web" | "appPackages">, query: string): FilteredNotices {
  const q = query.trim().toLowerCase();
  if (q === "") return { web: file.web, appPackages: file.appPackages };
  const all = [...file.web, ...file.appPackages];
  const byLicense = new Set(all.filter((p) => licenseTokens(p.license).some((t) => t.startsWith(q))));
  const anyNamePart = all.some((p) => nameParts(p.name).some((part) => part.startsWith(q)));
  const licenseSearch = byLicense.size > 0 && !anyNamePart;
  const shown = (p: PackageNotice) =>
    byLicense.has(p) || (!licenseSearch && p.name.toLowerCase().includes(q));
  return { web: file.web.filter(shown), appPackages: file.appPackages.filter(shown) };
}
