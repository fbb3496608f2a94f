// The movies the scenarios open, made by the ffmpeg program at test time and kept in a cache
// folder; a movie is made again when its arguments change. Each fixture names what a scan of
// it must find, so the scenarios check against facts fixed here.

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { extname, join } from "node:path";

export const FFMPEG = "/usr/bin/ffmpeg";

export const lavfi = (graph) => ["-f", "lavfi", "-i", graph];

// What a scan of a movie with PICTURE_EVENTS finds.
const PICTURE_FINDINGS = [
  { name: "Black picture", start: "00:00:01.600", end: "00:00:01.800", firstFrame: 41, frames: 5 },
  { name: "Possible glitch", start: "00:00:02.800", end: "00:00:02.840", firstFrame: 71, frames: 1 },
];

// 25 fps: frames 40-44 (filter count, from 0) painted black, a one-frame white flash at 70.
// The engine counts frames from 1, so the black picture is frames 41-45 (1.6 s to 1.8 s) and
// the glitch is frame 71 (2.8 s to 2.84 s).
const PICTURE_EVENTS =
  "drawbox=c=black:t=fill:enable='between(n,40,44)',drawbox=c=white:t=fill:enable='eq(n,70)'";
const REC709 = ["-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"];
export const PRORES_HQ = ["-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-vendor", "apl0"];

export const MOVIES = {
  // ProRes 422 HQ with 24-bit PCM stereo: the movie scenarios 1 to 5 open.
  prores: {
    file: "Reel 1 final.mov",
    args: [
      ...lavfi("testsrc2=s=640x360:r=25:d=4"),
      // 440.125 Hz: the wave is at its crest at 2 s, where the inspection measures its peaks.
      ...lavfi("sine=frequency=440.125:sample_rate=48000:duration=4"),
      "-vf", PICTURE_EVENTS, ...PRORES_HQ, ...REC709,
      "-c:a", "pcm_s24le", "-ac", "2", "-shortest",
    ],
    findings: PICTURE_FINDINGS,
  },
  // A longer ProRes movie whose scan lasts long enough to act during it (drop, cancel, replace).
  long: {
    file: "Long take.mov",
    args: [
      ...lavfi("testsrc2=s=1280x720:r=25:d=40"),
      ...lavfi("sine=frequency=330:sample_rate=48000:duration=40"),
      ...PRORES_HQ, "-c:a", "pcm_s24le", "-ac", "2", "-shortest",
    ],
  },
  // Two video tracks: the built-in player is not offered until a playback copy exists.
  twoTracks: {
    file: "Two angles.mov",
    args: [
      ...lavfi("testsrc2=s=320x180:r=25:d=3"),
      ...lavfi("smptebars=s=320x180:r=25:d=3"),
      ...lavfi("sine=frequency=550:sample_rate=48000:duration=3"),
      "-map", "0:v", "-map", "1:v", "-map", "2:a",
      "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest",
    ],
  },
  // Two video tracks again, long and large enough that a playback copy takes seconds to make.
  longTwoTracks: {
    file: "Two angles, long.mov",
    args: [
      ...lavfi("testsrc2=s=1280x720:r=25:d=20"),
      ...lavfi("smptebars=s=1280x720:r=25:d=20"),
      "-map", "0:v", "-map", "1:v",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
    ],
  },
  // ProRes with MP3 audio: without FFmpeg the built-in scan checks the picture and skips the sound.
  proresMp3: {
    file: "Rough cut.mov",
    args: [
      ...lavfi("testsrc2=s=640x360:r=25:d=4"),
      ...lavfi("sine=frequency=440:sample_rate=48000:duration=4"),
      "-vf", PICTURE_EVENTS, ...PRORES_HQ, "-c:a", "libmp3lame", "-ac", "2", "-shortest",
    ],
    findings: PICTURE_FINDINGS,
  },
  // MPEG-4 Part 2: no built-in scan, so without FFmpeg the movie cannot be scanned at all.
  mpeg4: {
    file: "Archive.mp4",
    args: [...lavfi("testsrc2=s=320x180:r=25:d=2"), "-c:v", "mpeg4", "-q:v", "5"],
  },
};

/**
 * Makes every movie of `movies` (by default the scenarios' own) that is missing or stale in
 * `dir`; answers {name: absolute path}.
 */
export function makeFixtures(dir, movies = MOVIES) {
  mkdirSync(dir, { recursive: true });
  const paths = {};
  for (const [name, movie] of Object.entries(movies)) {
    const path = join(dir, movie.file);
    const stamp = `${path}.args`;
    const key = JSON.stringify(movie.args);
    if (!existsSync(path) || !existsSync(stamp) || readFileSync(stamp, "utf8") !== key) {
      const partial = join(dir, `partial-${name}${extname(movie.file)}`);
      rmSync(partial, { force: true });
      execFileSync(FFMPEG, ["-y", "-hide_banner", "-loglevel", "error", ...movie.args, partial], {
        stdio: ["ignore", "inherit", "inherit"],
      });
      renameSync(partial, path);
      writeFileSync(stamp, key);
    }
    paths[name] = path;
  }
  return paths;
}

/** The SHA-256 of a file as 64 lower-case hexadecimal digits. */
export function sha256(path) {
  return createHash("sha256").update(readFileSync(path)).digest("hex");
}
