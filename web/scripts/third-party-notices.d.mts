/** The note under a Debian package of the software notices, from the sonames the program uses. */
export function programNote(sonames: readonly string[]): string;
