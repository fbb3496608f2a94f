// The note under each Debian package of the software notices: how the program uses it.
import { expect, it } from "vitest";
import { loadedWithOpened, programNote } from "../../scripts/third-party-notices.mjs";

const withAvcodec = new Map([["libdav1d.so.6", "libavcodec.so.59"]]);

it.each([
  [["libavcodec.so.59"], "Debian package; the program opens its shared library libavcodec.so.59 at run time."],
  [["libcurl.so.4"], "Debian package; the program opens its shared library libcurl.so.4 at run time."],
  [["libavutil.so.57"], "Debian package; the program opens its shared library libavutil.so.57 at run time."],
  [["libm.so.6", "libc.so.6"], "Debian package; the program links its shared libraries libm.so.6, libc.so.6."],
  [["libavcodec-extra.so.59"], "Debian package; the program links its shared library libavcodec-extra.so.59."],
  [
    ["libdav1d.so.6"],
    "Debian package; the program loads its shared library libdav1d.so.6 at run time, with libavcodec.so.59.",
  ],
])("%j: %s", (sonames, note) => {
  expect(programNote(sonames, withAvcodec)).toBe(note);
});

it("counts a library as loaded with an opened one only when nothing linked needs it", () => {
  // program → libc, libglib, (opened) libavcodec; libavcodec → libdav1d, libglib, libc.
  const needed: Record<string, string[]> = {
    program: ["libc.so.6", "libglib.so.0", "libavcodec.so.59"],
    "/l/libavcodec.so.59": ["libdav1d.so.6", "libglib.so.0", "libc.so.6"],
    "/l/libglib.so.0": ["libc.so.6"],
    "/l/libdav1d.so.6": ["libc.so.6"],
    "/l/libc.so.6": [],
  };
  const libraries = ["libc.so.6", "libglib.so.0", "libavcodec.so.59", "libdav1d.so.6"].map((soname) => ({
    soname,
    path: `/l/${soname}`,
  }));
  expect(loadedWithOpened("program", libraries, (file) => needed[file] ?? [])).toEqual(
    new Map([["libdav1d.so.6", "libavcodec.so.59"]]),
  );
});
