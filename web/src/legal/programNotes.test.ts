// The note under each Debian package of the software notices: how the program uses it.
import { expect, it } from "vitest";
import { programNote } from "../../scripts/third-party-notices.mjs";

it.each([
  [["libavcodec.so.59"], "Debian package; the program opens its shared library libavcodec.so.59 at run time."],
  [["libcurl.so.4"], "Debian package; the program opens its shared library libcurl.so.4 at run time."],
  [["libavutil.so.57"], "Debian package; the program opens its shared library libavutil.so.57 at run time."],
  [["libm.so.6", "libc.so.6"], "Debian package; the program links its shared libraries libm.so.6, libc.so.6."],
  [["libavcodec-extra.so.59"], "Debian package; the program links its shared library libavcodec-extra.so.59."],
])("%j: %s", (sonames, note) => {
  expect(programNote(sonames)).toBe(note);
});
