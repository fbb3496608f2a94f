import { describe, expect, it } from "vitest";
import {
  audioFinding,
  audioSummary,
  audioTrack,
  measured,
  videoFinding,
  videoTrack,
} from "../test/fixtures";
import { defaultDeliverySettings, deliveryChecks } from "./delivery";
import { escapeMarkdown, reviewMarkdown, type ReviewText } from "./review";

/** The expected file: lines joined by line feeds, ending in one. */
const text = (...lines: string[]) => `${lines.join("\n")}\n`;

const FINDINGS_INTRO = [
  "## Scan findings",
  "",
  "Times are elapsed from the start of the exported movie. End times mark the first instant after the finding.",
  "",
];
const FINDINGS_HEAD = [
  "| Status | Finding | Start (elapsed) | End (elapsed) | First frame | Frames | Audio channel(s) |",
  "| --- | --- | --- | --- | ---: | ---: | --- |",
];

describe("escapeMarkdown", () => {
  it.each([
    ["Reel_1*final*.mov", "Reel\\_1\\*final\\*\\.mov"],
    ["[a](b) {c} #1 +2 !3 |4 <5> ~6 `7`", "\\[a\\]\\(b\\) \\{c\\} \\#1 \\+2 \\!3 \\|4 \\<5\\> \\~6 \\`7\\`"],
    ["C:\\films\\cut.mov", "C:\\\\films\\\\cut\\.mov"],
    ["line\r\nbreak\nand\rreturn", "line  break and return"],
    ["keep-hyphens & ’quotes’ · ≤ −1 ×", "keep-hyphens & ’quotes’ · ≤ −1 ×"],
  ])("%j becomes %j", (raw, escaped) => {
    expect(escapeMarkdown(raw)).toBe(escaped);
  });
});

describe("reviewMarkdown", () => {
  it("writes a full review", () => {
    const audio = [audioTrack(2, "5.1", 6), audioTrack(3, "stereo", 2), audioTrack(4, "stereo", 2)];
    const measurements = [
      measured(2, -23.04, -1.26),
      { trackNumber: 3, integratedLoudness: { status: "belowGate" as const }, truePeakDbtp: null },
    ];
    const glitch = videoFinding({
      kind: "possibleGlitch",
      startSeconds: 3725.5,
      endSeconds: 3725.541666,
      firstFrame: 89413,
      frameCount: 1,
    });
    const input: ReviewText = {
      fileName: "Reel 1_final [v2].mov",
      duration: 3725.5,
      fingerprint: "0123456789abcdef".repeat(4),
      audio: audioSummary({
        checkedTracks: [2, 3],
        nativeAudioTracks: [2],
        skippedTracks: [{ trackNumber: 4, reason: "readFailed", detail: "Bad packet." }],
        measurements,
      }),
      delivery: deliveryChecks(
        { ...defaultDeliverySettings("dcp"), loudness: "ebu", audioTrack: 2 },
        videoTrack({ width: 1998, height: 1080 }),
        audio,
        measurements,
      ),
      findings: [
        videoFinding({ atBoundary: true }),
        audioFinding(),
        glitch,
        audioFinding({ kind: "audioDropout", trackNumber: 3, channels: [2], startSeconds: -0.25, endSeconds: 0.1 }),
      ],
      review: {
        "blackPicture/1/24/0/1000000": "needsFix",
        "possibleGlitch/89413/1/3725500000/3725541666": "intended",
      },
    };
    expect(reviewMarkdown(input)).toBe(
      text(
        "# Morbakuvet QC review",
        "",
        "**Movie** Reel 1\\_final \\[v2\\]\\.mov  ",
        "**Duration** 01:02:05.500  ",
        "**Export ID** `0123456789ab` (SHA-256 prefix)",
        "",
        "**Audio checked** Tracks 2, 3",
        "",
        "**Audio track 4 not checked** Could not decode the track.  ",
        "",
        "## Audio measurements",
        "",
        "| Track | Integrated loudness | True peak |",
        "| --- | --- | --- |",
        "| Audio track 2 | -23.0 LUFS | -1.3 dBTP |",
        "| Audio track 3 | Below the loudness gate | — |",
        "",
        "## Delivery checks",
        "",
        "**Delivery preset** Source for DCP mastering  ",
        "**Loudness target** EBU R 128  ",
        "",
        "Source movie check before DCP mastering. The DCP picture track uses JPEG 2000 in MXF.",
        "",
        "| Check | In this file | Expected | Result |",
        "| --- | --- | --- | --- |",
        "| DCP picture format | ProRes 422 HQ | JPEG 2000 in MXF | Mastering target |",
        "| Source frame size | 1998 × 1080 | 1998 × 1080 | Matches |",
        "| Audio layout · Track 2 | 5\\.1 · 6 channels | 5\\.1 \\(6 channels\\) | Matches |",
        "| Integrated loudness · Track 2 | -23\\.04 LUFS | -23 LUFS ± 0\\.2 LU | Matches |",
        "| True peak · Track 2 | -1\\.26 dBTP | ≤ -1 dBTP | Matches |",
        "",
        ...FINDINGS_INTRO,
        ...FINDINGS_HEAD,
        "| Needs fix | Opening or closing black | 00:00:00.000 | 00:00:01.000 | 1 | 24 | — |",
        "| Unreviewed | Silent channels | 00:00:00.000 | 00:00:05.000 | — | — | Audio track 2, channels 1, 2 |",
        "| Intended | Possible glitch | 01:02:05.500 | 01:02:05.542 | 89413 | 1 | — |",
        "| Unreviewed | Possible audio dropout | −00:00:00.250 | 00:00:00.100 | — | — | Audio track 3, channel 2 |",
      ),
    );
  });

  it("writes a movie without audio, fingerprint, delivery rows or findings", () => {
    const input: ReviewText = {
      fileName: "plain.mov",
      duration: 10,
      fingerprint: null,
      audio: audioSummary(),
      delivery: deliveryChecks(defaultDeliverySettings("off"), videoTrack(), [], null),
      findings: [],
      review: {},
    };
    expect(reviewMarkdown(input)).toBe(
      text(
        "# Morbakuvet QC review",
        "",
        "**Movie** plain\\.mov  ",
        "**Duration** 00:00:10.000",
        "",
        "**Audio** No audio tracks in this movie.",
        "",
        ...FINDINGS_INTRO,
        "No picture or audio findings in the completed scans.",
      ),
    );
  });

  it("writes skipped tracks, a custom preset and an awkward file name", () => {
    const input: ReviewText = {
      fileName: "a*b\r\nc#1+2!~<x>|{y}`z`.mov",
      duration: 2,
      fingerprint: "f".repeat(64),
      audio: audioSummary({
        skippedTracks: [
          { trackNumber: 2, reason: "requiresFfmpeg" },
          { trackNumber: 3, reason: "readFailed", detail: "Unsupported sample size." },
        ],
      }),
      delivery: deliveryChecks(
        { ...defaultDeliverySettings("custom"), codec: "h264" },
        videoTrack(),
        [audioTrack(2, null, 2), audioTrack(3, null, 2)],
        [],
      ),
      findings: [videoFinding({ startSeconds: 0.5, endSeconds: 0.541667, firstFrame: 13, frameCount: 1 })],
      review: { "blackPicture/1/24/0/1000000": "needsFix" },
    };
    expect(reviewMarkdown(input)).toBe(
      text(
        "# Morbakuvet QC review",
        "",
        "**Movie** a\\*b  c\\#1\\+2\\!\\~\\<x\\>\\|\\{y\\}\\`z\\`\\.mov  ",
        "**Duration** 00:00:02.000  ",
        "**Export ID** `ffffffffffff` (SHA-256 prefix)",
        "",
        "**Audio track 2 not checked** Requires FFmpeg.  ",
        "**Audio track 3 not checked** Could not decode the track.  ",
        "",
        "## Delivery checks",
        "",
        "**Delivery preset** Custom requirements  ",
        "",
        "| Check | In this file | Expected | Result |",
        "| --- | --- | --- | --- |",
        "| Picture codec | ProRes 422 HQ | H\\.264 | Differs |",
        "",
        ...FINDINGS_INTRO,
        ...FINDINGS_HEAD,
        "| Unreviewed | Black picture | 00:00:00.500 | 00:00:00.542 | 13 | 1 | — |",
      ),
    );
  });

  it("heads a loudness-only delivery section with the target alone", () => {
    const input: ReviewText = {
      fileName: "m.mov",
      duration: 1,
      fingerprint: null,
      audio: audioSummary({ checkedTracks: [2], measurements: [measured(2, -30, -6)] }),
      delivery: deliveryChecks(
        { ...defaultDeliverySettings("off"), loudness: "ebu" },
        videoTrack(),
        [audioTrack(2, "stereo", 2)],
        [measured(2, -30, -6)],
      ),
      findings: [],
      review: {},
    };
    expect(reviewMarkdown(input)).toContain(
      text(
        "## Delivery checks",
        "",
        "**Loudness target** EBU R 128  ",
        "",
        "| Check | In this file | Expected | Result |",
        "| --- | --- | --- | --- |",
        "| Integrated loudness · Track 2 | -30\\.00 LUFS | -23 LUFS ± 0\\.2 LU | Differs |",
        "| True peak · Track 2 | -6\\.00 dBTP | ≤ -1 dBTP | Matches |",
        "",
        "## Scan findings",
      ),
    );
  });
});
