/** The note under a Debian package of the software notices, from the sonames the program uses. */
export function programNote(sonames: readonly string[], withOpened?: ReadonlyMap<string, string>): string;
/** The libraries loaded only because a library opened at run time needs them, with that library. */
export function loadedWithOpened(
  executable: string,
  libraries: readonly { soname: string; path: string }[],
  needed?: (file: string) => string[],
): Map<string, string>;
