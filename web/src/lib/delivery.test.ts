import { describe, expect, it } from "vitest";
import { audioTrack, measured, picture, videoTrack } from "../test/fixtures";
import type { AudioTrack, LoudnessMeasurement, VideoTrack } from "../types";
import {
  defaultDeliverySettings,
  deliveryChecks,
  deliverySummaryDetail,
  deliveryTrackOptionText,
  frameSizeOptionText,
  needsDeliveryTrackChoice,
  presetNote,
  layoutStatus,
  shortestDecimal,
  withPreset,
  type AudioLayoutKey,
  type DeliveryRow,
  type DeliverySettings,
} from "./delivery";

function settings(overrides: Partial<DeliverySettings>): DeliverySettings {
  return { ...defaultDeliverySettings(overrides.preset ?? "custom"), ...overrides };
}

function rows(
  s: Partial<DeliverySettings>,
  video: VideoTrack | null,
  audio: AudioTrack[] = [],
  measurements: LoudnessMeasurement[] | null = null,
): DeliveryRow[] {
  return deliveryChecks(settings(s), video, audio, measurements).rows;
}

function row(found: DeliveryRow[], label: string): DeliveryRow {
  const r = found.find((x) => x.label === label);
  if (r === undefined) {
    throw new Error(`no row ${label} in ${found.map((x) => x.label).join(", ")}`);
  }
  return r;
}

describe("settings", () => {
  it("start from a preset's own codec, size and layout", () => {
    expect(defaultDeliverySettings("dcp")).toEqual({
      preset: "dcp",
      codec: "any",
      size: "flat2k",
      width: "",
      height: "",
      picture: {},
      audioLayout: "surround",
      audioTrack: null,
      loudness: "off",
      targetLufs: "-23",
      toleranceLu: "0.2",
      peakLimitDbtp: "-1",
    });
  });

  it("switching preset resets the picture requirements but keeps loudness and track", () => {
    const before: DeliverySettings = {
      ...defaultDeliverySettings("dcp"),
      codec: "prores4444",
      size: "custom",
      width: "2048",
      height: "1080",
      picture: { bitDepth: "12" },
      audioTrack: 3,
      loudness: "custom",
      targetLufs: "-24",
      toleranceLu: "1",
      peakLimitDbtp: "-2",
    };
    expect(withPreset(before, "custom")).toEqual({
      ...defaultDeliverySettings("custom"),
      audioTrack: 3,
      loudness: "custom",
      targetLufs: "-24",
      toleranceLu: "1",
      peakLimitDbtp: "-2",
    });
  });

  it("no preset and no loudness target give no rows", () => {
    const result = deliveryChecks(defaultDeliverySettings("off"), videoTrack(), [], null);
    expect(result).toEqual({ preset: "off", loudness: "off", rows: [] });
    expect(rows({ preset: "custom" }, videoTrack())).toEqual([]);
  });
});

describe("preset rows", () => {
  it("compare a DCP source of 1998 × 1080 with one 5.1 track", () => {
    const video = videoTrack({ width: 1998, height: 1080 });
    expect(rows({ preset: "dcp" }, video, [audioTrack(2, "5.1", 6)])).toEqual([
      {
        label: "DCP picture format",
        actual: "ProRes 422 HQ",
        expected: "JPEG 2000 in MXF",
        status: "reference",
      },
      {
        label: "Source frame size",
        actual: "1998 × 1080",
        expected: "1998 × 1080",
        status: "matches",
      },
      {
        label: "Audio layout · Track 2",
        actual: "5.1 · 6 channels",
        expected: "5.1 (6 channels)",
        status: "matches",
      },
    ]);
  });

  it.each<[string, Partial<VideoTrack> | null, string, string]>([
    ["apch", { fourcc: "apch", profile: "ProRes 422 HQ" }, "ProRes 422 HQ", "matches"],
    ["ap4h without a profile", { fourcc: "ap4h", profile: null }, "ap4h", "matches"],
    ["apcn", { fourcc: "apcn", profile: "ProRes 422" }, "ProRes 422", "differs"],
    ["no code", { fourcc: null, profile: null }, "Unavailable", "unknown"],
    ["no video track", null, "Unavailable", "unknown"],
  ])("festival codec against %s", (_, video, actual, status) => {
    const found = rows({ preset: "festival" }, video === null ? null : videoTrack(video));
    expect(row(found, "Picture codec")).toEqual({
      label: "Picture codec",
      actual,
      expected: "ProRes 422 HQ or 4444",
      status,
    });
  });

  it.each<[number | null, string, string]>([
    [24000 / 1001, "23.976 fps", "matches"],
    [24.004, "24.004 fps", "matches"],
    [25, "25.000 fps", "matches"],
    [23.97, "23.970 fps", "differs"],
    [30000 / 1001, "29.970 fps", "differs"],
    [0, "Unavailable", "unknown"],
    [null, "Unavailable", "unknown"],
  ])("festival frame rate of %s fps", (fps, actual, status) => {
    const found = rows({ preset: "festival" }, videoTrack({ averageFps: fps }));
    expect(row(found, "Frame rate")).toEqual({
      label: "Frame rate",
      actual,
      expected: "23.976, 24 or 25 fps",
      status,
    });
  });

  it.each<[string, string, Partial<VideoTrack>, string, string, string]>([
    ["1920", "1080", {}, "1920 × 1080", "1920 × 1080", "matches"],
    ["1920.0", " 1080 ", {}, "1920 × 1080", "1920 × 1080", "matches"],
    ["2048", "858", {}, "1920 × 1080", "2048 × 858", "differs"],
    ["1920.5", "1080", {}, "1920 × 1080", "Enter width and height", "unknown"],
    ["", "1080", {}, "1920 × 1080", "Enter width and height", "unknown"],
    ["0", "1080", {}, "1920 × 1080", "Enter width and height", "unknown"],
    ["9007199254740992", "1080", {}, "1920 × 1080", "Enter width and height", "unknown"],
    ["1920", "1080", { height: 0 }, "Unavailable", "1920 × 1080", "unknown"],
  ])("custom size %j × %j", (width, height, video, actual, expected, status) => {
    const found = rows({ size: "custom", width, height }, videoTrack(video));
    expect(row(found, "Frame size")).toEqual({ label: "Frame size", actual, expected, status });
  });

  it("checks only the picture facts with a named requirement", () => {
    const video = videoTrack({
      picture: picture({ bitDepth: 10, colorPrimaries: 22, colorTransfer: null, fullRange: false }),
    });
    const found = rows(
      {
        picture: {
          bitDepth: "10",
          scanType: "",
          colorPrimaries: "9",
          colorTransfer: "16",
          colorMatrix: "7",
          fullRange: "true",
        },
      },
      video,
    );
    expect(found).toEqual([
      { label: "Luma bit depth", actual: "10-bit", expected: "10-bit", status: "matches" },
      { label: "Color primaries", actual: "Code 22", expected: "Rec. 2020", status: "differs" },
      {
        label: "Transfer characteristic",
        actual: "Unavailable",
        expected: "PQ (ST 2084)",
        status: "unknown",
      },
      { label: "Signal range", actual: "Limited", expected: "Full", status: "differs" },
    ]);
    expect(rows({ picture: { bitDepth: "10" } }, null)).toEqual([
      { label: "Luma bit depth", actual: "Unavailable", expected: "10-bit", status: "unknown" },
    ]);
  });
});

describe("audio layout", () => {
  it.each<[string | null, number | null, AudioLayoutKey, string]>([
    ["ltrt", 2, "stereoOrSurround", "matches"],
    ["loro", 2, "stereo", "matches"],
    ["5.1", 6, "stereoOrSurround", "matches"],
    ["7.1", 8, "surround71", "matches"],
    ["discrete", 6, "stereoOrSurround", "unknown"],
    [null, 2, "stereo", "unknown"],
    ["stereo", null, "stereo", "unknown"],
    ["7.1", 8, "stereoOrSurround", "differs"],
    ["stereo", 2, "surround", "differs"],
    ["discrete", 4, "stereoOrSurround", "differs"],
    ["5.1(side)", 6, "surround", "differs"],
    ["mono", 2, "stereo", "differs"],
  ])("%s with %s channels against %s: %s", (layout, channels, required, status) => {
    expect(layoutStatus(audioTrack(1, layout, channels), required)).toBe(status);
  });
});

describe("delivery track", () => {
  const ebu: Partial<DeliverySettings> = { audioLayout: "stereo", loudness: "ebu" };

  it("without audio tracks the layout differs and loudness cannot be verified", () => {
    expect(rows(ebu, videoTrack(), [], [])).toEqual([
      { label: "Audio layout", actual: "No audio tracks", expected: "Stereo (2 channels)", status: "differs" },
      {
        label: "Integrated loudness",
        actual: "No audio tracks",
        expected: "-23 LUFS ± 0.2 LU",
        status: "unknown",
      },
      { label: "True peak", actual: "No audio tracks", expected: "≤ -1 dBTP", status: "unknown" },
    ]);
  });

  it("with two tracks and none chosen asks for the track", () => {
    const audio = [audioTrack(2, "stereo", 2), audioTrack(3, "5.1", 6)];
    const found = rows(ebu, videoTrack(), audio, [measured(2, -23, -1)]);
    expect(found.map((r) => [r.label, r.actual, r.status])).toEqual([
      ["Audio layout", "Select the delivery track", "unknown"],
      ["Integrated loudness", "Select the delivery track", "unknown"],
      ["True peak", "Select the delivery track", "unknown"],
    ]);
  });

  it("uses the chosen track, and the only track whatever was chosen", () => {
    const audio = [audioTrack(2, "stereo", 2), audioTrack(3, "5.1", 6)];
    const chosen = rows({ ...ebu, audioTrack: 3 }, videoTrack(), audio, [measured(3, -23.1, -1.5)]);
    expect(chosen.map((r) => [r.label, r.actual, r.status])).toEqual([
      ["Audio layout · Track 3", "5.1 · 6 channels", "differs"],
      ["Integrated loudness · Track 3", "-23.10 LUFS", "matches"],
      ["True peak · Track 3", "-1.50 dBTP", "matches"],
    ]);
    const only = rows({ ...ebu, audioTrack: 9 }, videoTrack(), [audioTrack(2, "stereo", 2)], null);
    expect(only.map((r) => r.label)).toEqual([
      "Audio layout · Track 2",
      "Integrated loudness · Track 2",
      "True peak · Track 2",
    ]);
  });
});

describe("loudness rows", () => {
  const one = [audioTrack(2, "stereo", 2)];
  const loudness = (s: Partial<DeliverySettings>, m: LoudnessMeasurement[] | null) => {
    const found = rows({ preset: "off", ...s }, videoTrack(), one, m);
    return [row(found, "Integrated loudness · Track 2"), row(found, "True peak · Track 2")];
  };

  it("say what is missing before and after a scan", () => {
    const [before, peakBefore] = loudness({ loudness: "ebu" }, null);
    expect([before?.actual, peakBefore?.actual]).toEqual(["Scan movie to measure", "Scan movie to measure"]);
    const [after, peakAfter] = loudness({ loudness: "ebu" }, [measured(5, -23, -1)]);
    expect([after?.actual, peakAfter?.actual]).toEqual(["Measurement unavailable", "Measurement unavailable"]);
    const [gated, noPeak] = loudness({ loudness: "ebu" }, [
      { trackNumber: 2, integratedLoudness: { status: "belowGate" }, truePeakDbtp: null },
    ]);
    expect(gated).toMatchObject({ actual: "Below the loudness gate", status: "unknown" });
    expect(noPeak).toMatchObject({ actual: "Measurement unavailable", status: "unknown" });
  });

  it.each<[number, number, string, string]>([
    [-23.2, -1, "matches", "matches"],
    [-22.8, -1.0001, "matches", "matches"],
    [-23.21, -0.99, "differs", "differs"],
    [-22.79, 0, "differs", "differs"],
  ])("EBU R 128 with %s LUFS and %s dBTP", (lufs, peak, loudnessStatus, peakStatus) => {
    const [l, p] = loudness({ loudness: "ebu" }, [measured(2, lufs, peak)]);
    expect([l?.status, p?.status]).toEqual([loudnessStatus, peakStatus]);
  });

  it.each<[string, string, string, number, string, string, string, string]>([
    ["-23.0", "0.50", "-2.0", -23.5, "-23 LUFS ± 0.5 LU", "matches", "≤ -2 dBTP", "differs"],
    ["-23", "0", "-1", -23, "-23 LUFS ± 0 LU", "matches", "≤ -1 dBTP", "matches"],
    ["-23", "0", "-1", -23.01, "-23 LUFS ± 0 LU", "differs", "≤ -1 dBTP", "matches"],
    ["-16", "", "-1", -16, "Enter a target and a nonnegative tolerance", "unknown", "≤ -1 dBTP", "matches"],
    ["-16", "-1", "", -16, "Enter a target and a nonnegative tolerance", "unknown", "Enter a true peak limit", "unknown"],
    ["loud", "1", "1e-7", -16, "Enter a target and a nonnegative tolerance", "unknown", "≤ 0.0000001 dBTP", "matches"],
  ])(
    "custom target %j ± %j, limit %j",
    (targetLufs, toleranceLu, peakLimitDbtp, lufs, expected, status, peakExpected, peakStatus) => {
      const [l, p] = loudness(
        { loudness: "custom", targetLufs, toleranceLu, peakLimitDbtp },
        [measured(2, lufs, -1.5)],
      );
      expect(l).toMatchObject({ expected, status });
      expect(p).toMatchObject({ expected: peakExpected, status: peakStatus });
    },
  );
});

describe("shortestDecimal", () => {
  it.each([
    [-23, "-23"],
    [0.2, "0.2"],
    [-0.5, "-0.5"],
    [1e-7, "0.0000001"],
    [-1.25e-8, "-0.0000000125"],
    [1e21, "1000000000000000000000"],
    [1.5e22, "15000000000000000000000"],
  ])("%s reads %s", (value, text) => {
    expect(shortestDecimal(value)).toBe(text);
  });
});

describe("panel texts", () => {
  it.each<[Partial<DeliverySettings>, string]>([
    [{ preset: "off" }, ""],
    [{ preset: "dcp" }, "Source for DCP mastering"],
    [{ preset: "off", loudness: "ebu" }, "EBU R 128"],
    [{ preset: "festival", loudness: "custom" }, "Festival ProRes · Custom loudness target"],
  ])("summary of %o reads %j", (s, detail) => {
    expect(deliverySummaryDetail(settings(s))).toBe(detail);
  });

  it.each<[Partial<DeliverySettings>, number, boolean]>([
    [{ preset: "dcp" }, 2, true],
    [{ preset: "dcp" }, 1, false],
    [{ preset: "custom" }, 2, false],
    [{ preset: "off", audioLayout: "stereo" }, 2, false],
    [{ preset: "off", loudness: "ebu" }, 3, true],
  ])("%o with %i audio tracks asks for the track: %s", (s, count, asks) => {
    expect(needsDeliveryTrackChoice(settings(s), count)).toBe(asks);
  });

  it("names options and notes", () => {
    expect(frameSizeOptionText({ key: "flat2k", label: "2K Flat", width: 1998, height: 1080 })).toBe(
      "2K Flat · 1998 × 1080",
    );
    expect(deliveryTrackOptionText(audioTrack(2, "5.1", 6))).toBe("Track 2 · 5.1 · 6 channels");
    expect(presetNote("festival")).toBe("Use the festival’s delivery instructions to confirm its requirements.");
    expect(presetNote("custom")).toBeNull();
  });
});
