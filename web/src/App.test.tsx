// @vitest-environment jsdom
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import App from "./App";
import type { ScanPanelProps } from "./components/ScanPanel";
import { findingKey } from "./lib/findings";
import { REVIEW_STORAGE_PREFIX } from "./lib/reviewStorage";
import * as shellModule from "./shell";
import { deferred, FakeChannel, Rejection, type makeFakeShell } from "./test/fakeShell";
import { audioFinding, audioSummary, audioTrack, measured, videoFinding, videoTrack } from "./test/fixtures";
import type { MovieInspection, OpenMovieResponse, ScanProgress, ScanReport } from "./types";

vi.mock("./shell", async () => (await import("./test/fakeShell")).makeFakeShell());

// The scan panel is its own piece: here it only shows what the page hands it.
const panel = vi.hoisted(() => ({ props: null as ScanPanelProps | null }));
vi.mock("./components/ScanPanel", async () => {
  const { createElement } = await import("react");
  return {
    ScanPanel: (props: ScanPanelProps) => {
      panel.props = props;
      return createElement("section", { "aria-label": "Scan panel" }, props.actions, props.children);
    },
  };
});

const shell = shellModule as unknown as ReturnType<typeof makeFakeShell>;
const FINGERPRINT = "ab".repeat(32);

function inspection(overrides: Partial<MovieInspection> = {}): MovieInspection {
  return {
    fileName: "reel 1.mov",
    fileBytes: 1024 ** 3,
    durationSeconds: 3725.5,
    brand: "qt",
    elapsedMs: 1234,
    video: videoTrack(),
    requiresPlaybackCopy: false,
    audio: [audioTrack(2, "stereo", 2)],
    ...overrides,
  };
}

function opened(overrides: Partial<MovieInspection> = {}, ffmpegAvailable = true, key = 1): OpenMovieResponse {
  return { inspection: inspection(overrides), ffmpegAvailable, playbackKey: `movie-${key}` };
}

function report(overrides: Partial<ScanReport> = {}): ScanReport {
  return {
    decoder: "nativeAv",
    videoToolbox: false,
    frames: 240,
    durationSeconds: 10,
    elapsedMs: 2000,
    findings: [videoFinding({ startSeconds: 2, endSeconds: 3 })],
    audio: audioSummary({ checkedTracks: [2], measurements: [measured(2, -23.04, -1.5)] }),
    ...overrides,
  };
}

const progress: ScanProgress = {
  decoder: "nativeAv",
  videoToolbox: false,
  frames: 12,
  scannedSeconds: 0.5,
  durationSeconds: 10,
  retrying: false,
  optimizing: false,
  audioTrack: null,
  audioTrackIndex: null,
  audioTrackCount: 1,
};

function props(): ScanPanelProps {
  if (panel.props === null) throw new Error("the scan panel is shown");
  return panel.props;
}

async function openMovie(answer: OpenMovieResponse = opened()) {
  shell.answers.set("open_movie", answer);
  await userEvent.click(screen.getByRole("button", { name: "Open movie…" }));
  await screen.findByRole("heading", { level: 2, name: answer.inspection.fileName });
}

async function scanMovie() {
  await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
  await waitFor(() => expect(screen.getByRole("button", { name: "Scan movie" })).not.toHaveAttribute("aria-disabled"));
  await waitFor(() => expect(props().isScanning).toBe(false));
}

beforeEach(() => {
  shell.reset();
  panel.props = null;
  localStorage.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("opening a movie", () => {
  it("shows the empty state, then the movie's details", async () => {
    render(<App />);
    expect(screen.getByText("Drop a MOV, MP4, or M4V here, or choose Open movie.")).toBeInTheDocument();
    const answer = deferred<OpenMovieResponse>();
    shell.answers.set("open_movie", () => answer.promise);
    await userEvent.click(screen.getByRole("button", { name: "Open movie…" }));
    expect(screen.getByRole("status")).toHaveTextContent("Opening movie…");
    expect(screen.getByRole("button", { name: "Open movie…" })).toBeDisabled();
    expect(shell.calls("open_movie")).toEqual([{}]);
    await act(async () =>
      answer.resolve(
        opened({
          audio: [audioTrack(2, "5.1", 6), { ...audioTrack(3, "stereo", 2), codec: "aac", sampleRate: null }],
          video: videoTrack({ picture: { ...videoTrack().picture, colorPrimaries: 22, bitDepth: 14 } }),
        }),
      ),
    );
    const details = screen.getByRole("region", { name: "File details" });
    const field = (label: string, scope: HTMLElement = details) =>
      within(scope).getByText(label, { selector: "dt" }).nextElementSibling?.textContent;
    expect(field("Size")).toBe("1.00 GiB");
    expect(field("Duration")).toBe("01:02:05.500");
    expect(field("Container")).toBe("QuickTime (MOV)");
    expect(field("Info")).toBe("Opened in 1,234 ms");
    const video = within(details).getByRole("region", { name: "Video" });
    expect(field("Codec", video)).toBe("ProRes 422 HQ");
    expect(field("Resolution", video)).toBe("1920 × 1080");
    expect(field("Frame rate", video)).toBe("24.000 fps");
    expect(field("Color primaries", video)).toBe("Code 22");
    expect(field("Luma bit depth", video)).toBe("14-bit");
    expect(field("Signal range", video)).toBe("Limited");
    expect(field("Timecode track", video)).toBe("Absent");
    const audio = within(details).getByRole("region", { name: "Audio" });
    expect(within(audio).getByRole("heading", { name: "Track 3" })).toBeInTheDocument();
    expect(within(audio).getAllByText("AAC")).toHaveLength(1);
    expect(within(audio).getAllByText("—")).toHaveLength(1);
    // The scan button is the main action now.
    expect(screen.getByRole("button", { name: "Open movie…" })).toHaveClass("secondary");
    expect(screen.queryByText(/Drop a MOV/)).not.toBeInTheDocument();
  });

  it("keeps the open movie, its report and its choices when the dialog is dismissed or the open fails", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    await act(async () => props().onReview(videoFinding({ startSeconds: 2, endSeconds: 3 }), "needsFix"));
    const before = props();

    shell.answers.set("open_movie", null);
    await userEvent.click(screen.getByRole("button", { name: "Open movie…" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Open movie…" })).toBeEnabled());
    expect(props().result).toBe(before.result);
    expect(props().review).toEqual(before.review);
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    shell.answers.set("open_movie", () => {
      throw new Rejection("other.mov — Reading the QuickTime or MP4 container: no movie box");
    });
    await userEvent.click(screen.getByRole("button", { name: "Open movie…" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t open this movie.");
    expect(screen.getByText(/no movie box/)).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 2, name: "reel 1.mov" })).toBeInTheDocument();
    expect(props().result).toBe(before.result);
  });

  it("starts the report afresh on every open, even of the same file", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    await userEvent.selectOptions(screen.getByLabelText("Scan method"), "builtIn");
    await act(async () => props().onReview(videoFinding({ startSeconds: 2, endSeconds: 3 }), "intended"));
    await openMovie(opened({}, true, 2));
    expect(props()).toMatchObject({ result: null, review: {}, reviewWarning: null, interruption: null, exportStatus: null });
    expect(props().playbackOptions.originalKey).toBe("movie-2");
    expect(screen.getByLabelText("Scan method")).toHaveValue("automatic");
    expect(screen.getByRole("region", { name: "File details" }).querySelector("details")).toHaveAttribute("open");
  });

  it("shows no scan panel or frame preview without a video track, and no frame preview for other codecs", async () => {
    render(<App />);
    await openMovie(opened({ video: null, audio: [] }));
    expect(screen.getByText("No video track found.")).toBeInTheDocument();
    expect(screen.getByText("No audio tracks found.")).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Delivery checks" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Scan panel" })).not.toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Frame preview" })).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open movie…" })).not.toHaveClass("secondary");

    await openMovie(opened({ video: videoTrack({ nativeAv: false, fourcc: "avc1", profile: "H.264" }) }, true, 2));
    expect(screen.getByRole("region", { name: "Scan panel" })).toBeInTheDocument();
    expect(screen.queryByRole("region", { name: "Frame preview" })).not.toBeInTheDocument();
  });
});

describe("a press of “Open movie…” before the page's script ran", () => {
  it("opens the dialog once the page is live, and only once", async () => {
    window.__qcEarlyOpen = true;
    shell.answers.set("open_movie", opened());
    render(<App />);
    await screen.findByRole("heading", { level: 2, name: "reel 1.mov" });
    expect(shell.calls("open_movie")).toEqual([{}]);
    expect(window.__qcEarlyOpen).toBeUndefined();
  });

  it("opens nothing without one", async () => {
    window.__qcEarlyOpen = false;
    render(<App />);
    await act(async () => {});
    expect(shell.calls("open_movie")).toEqual([]);
    expect(window.__qcEarlyOpen).toBeUndefined();
  });
});

describe("dropping files", () => {
  it.each([
    [["/m/a.mov", "/m/b.mov"]],
    [["/m/notes.mov.txt"]],
    [[]],
  ])("refuses %j", async (paths) => {
    render(<App />);
    await waitFor(() => expect(shell.onDragDropEvent).toHaveBeenCalled());
    act(() => shell.drop(paths));
    expect(await screen.findByRole("alert")).toHaveTextContent("Drop one MOV, MP4, or M4V movie.");
    expect(screen.queryByText("Technical details")).not.toBeInTheDocument();
    expect(shell.calls("open_movie")).toEqual([]);
  });

  it("opens one movie whose extension is in any case", async () => {
    render(<App />);
    await waitFor(() => expect(shell.onDragDropEvent).toHaveBeenCalled());
    shell.answers.set("open_movie", opened());
    act(() => shell.drop(["/movies/REEL.MOV"]));
    await screen.findByRole("heading", { level: 2, name: "reel 1.mov" });
    expect(shell.calls("open_movie")).toEqual([{ droppedPath: "/movies/REEL.MOV" }]);
  });

  it("refuses a drop while busy and asks for it again once the task ends", async () => {
    render(<App />);
    await openMovie();
    const scan = deferred<null>();
    shell.answers.set("scan_movie", () => scan.promise);
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    act(() => shell.drop(["/m/next.mov"]));
    expect(await screen.findByText("Finish or cancel the current task before dropping another movie.")).toHaveAttribute(
      "role",
      "status",
    );
    await act(async () => scan.resolve(null));
    expect(await screen.findByText("Drop the movie again to open it.")).toBeInTheDocument();
    expect(shell.calls("open_movie")).toHaveLength(1);
  });

  it("takes a drop that comes as a task starts or ends", async () => {
    render(<App />);
    await openMovie();
    // Any later subscription would take longer than the user: it never completes here.
    const subscribe = shell.onDragDropEvent.getMockImplementation()!;
    shell.onDragDropEvent.mockImplementation(() => new Promise(() => {}));
    try {
      const scan = deferred<null>();
      shell.answers.set("scan_movie", () => scan.promise);
      await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
      act(() => shell.drop(["/m/next.mov"]));
      expect(
        await screen.findByText("Finish or cancel the current task before dropping another movie."),
      ).toBeInTheDocument();
      await act(async () => scan.resolve(null));
      shell.answers.set("open_movie", opened());
      act(() => shell.drop(["/m/next.mov"]));
      await waitFor(() => expect(shell.calls("open_movie")).toHaveLength(2));
    } finally {
      shell.onDragDropEvent.mockImplementation(subscribe);
    }
  });
});

describe("frame previews", () => {
  it("shows the stills and audio peaks and keeps the time of the open", async () => {
    render(<App />);
    await openMovie();
    const sampled = deferred<MovieInspection>();
    shell.answers.set("inspect_samples", () => sampled.promise);
    const previewPanel = screen.getByRole("region", { name: "Frame preview" });
    await userEvent.click(within(previewPanel).getByRole("button", { name: "Preview frames" }));
    expect(within(previewPanel).getByRole("status")).toHaveTextContent("Preparing previews…");
    expect(within(previewPanel).getByRole("button", { name: "Preview frames" })).toBeDisabled();
    const frame = {
      frameNumber: 1440,
      mediaSeconds: 60,
      width: 1920,
      height: 1080,
      chroma: "4:2:2",
      outputBits: 10,
      colorCodes: [1, 1, 1] as [number, number, number],
      lumaMin: 64,
      lumaMax: 940,
      decodeMs: 7,
      preview: "data:image/png;base64,AAAA",
    };
    await act(async () =>
      sampled.resolve(
        inspection({
          elapsedMs: 99999,
          video: videoTrack({
            samples: [
              { targetSeconds: 60, outcome: { Ok: frame } },
              { targetSeconds: 120, outcome: { Err: "Decoding the ProRes frame: bad slice" } },
            ],
          }),
          audio: [{ ...audioTrack(2, "stereo", 2), sample: { Ok: { mediaSeconds: 60, frames: 4800, peaks: [0.5, 0.25] } } }],
        }),
      ),
    );
    expect(within(previewPanel).getByText("1 of 2 previews ready")).toBeInTheDocument();
    const image = within(previewPanel).getByRole("img", { name: "Decoded frame at 00:01:00.000" });
    expect(image).toHaveAttribute("src", frame.preview);
    expect(within(previewPanel).getByText("Frame 1,440")).toBeInTheDocument();
    expect(within(previewPanel).getByText("64–940")).toBeInTheDocument();
    expect(within(previewPanel).getByText("The frame preview is unavailable.")).toBeInTheDocument();
    expect(within(previewPanel).getByText("Decoding the ProRes frame: bad slice")).toBeInTheDocument();
    expect(
      within(previewPanel).getByText("Audio sample at 00:01:00.000 · Channel peaks 0.5000 / 0.2500"),
    ).toBeInTheDocument();
    expect(screen.getByText("Opened in 1,234 ms")).toBeInTheDocument();
  });

  it("reports a failure", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("inspect_samples", () => {
      throw new Rejection("The movie changed on disk. Reopen it before continuing.");
    });
    await userEvent.click(screen.getByRole("button", { name: "Preview frames" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t prepare the frame previews.");
    expect(screen.getByText("The movie changed on disk. Reopen it before continuing.")).toBeInTheDocument();
  });
});

describe("scanning", () => {
  it("runs a scan with progress, identifies the movie and remembers its choices", async () => {
    render(<App />);
    await openMovie();
    const finding = videoFinding({ startSeconds: 2, endSeconds: 3 });
    localStorage.setItem(REVIEW_STORAGE_PREFIX + FINGERPRINT, JSON.stringify({ [findingKey(finding)]: "intended" }));
    const scan = deferred<unknown>();
    const identify = deferred<string>();
    shell.answers.set("scan_movie", () => scan.promise);
    shell.answers.set("identify_movie", () => identify.promise);
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));

    expect(shell.calls("scan_movie")).toEqual([{ method: "automatic", progress: expect.any(FakeChannel) }]);
    expect(props()).toMatchObject({ isScanning: true, result: null, busy: true });
    expect(screen.getByRole("region", { name: "File details" }).querySelector("details")).not.toHaveAttribute("open");
    expect(screen.getByRole("region", { name: "Delivery checks" }).querySelector("details")).not.toHaveAttribute("open");
    const scanChannel = FakeChannel.all.at(-1)!;
    act(() => scanChannel.onmessage(progress));
    expect(props().progress).toEqual(progress);
    expect(screen.getByText("Current picture decoder").nextElementSibling).toHaveTextContent("NativeAV · Software");

    await act(async () => scan.resolve({ report: report(), fingerprint: null }));
    expect(props()).toMatchObject({ isScanning: false, hashPercent: 0, result: report() });
    expect(screen.getByRole("button", { name: "Scan movie" })).toHaveAttribute("aria-disabled", "true");
    expect(scanChannel.closed).toBe(true);
    const idChannel = FakeChannel.all.at(-1)!;
    act(() => idChannel.onmessage(42));
    expect(props().hashPercent).toBe(42);
    // A choice made while the fingerprint is unknown waits for it.
    const other = videoFinding({ startSeconds: 5, endSeconds: 6, firstFrame: 121 });
    await act(async () => props().onReview(other, "needsFix"));

    await act(async () => identify.resolve(FINGERPRINT));
    expect(props()).toMatchObject({ hashPercent: null, reviewWarning: null, interruption: null, busy: false });
    expect(props().review).toEqual({ [findingKey(finding)]: "intended", [findingKey(other)]: "needsFix" });
    expect(JSON.parse(localStorage.getItem(REVIEW_STORAGE_PREFIX + FINGERPRINT)!)).toEqual(props().review);
    // Late messages of ended calls change nothing.
    act(() => scanChannel.onmessage({ ...progress, frames: 99 }));
    expect(props().progress).toEqual(progress);
    expect(screen.getByText("Last picture decoder").nextElementSibling).toHaveTextContent("NativeAV · Software");
    expect(screen.getByText("Overall scan speed").nextElementSibling).toHaveTextContent("120 frames/s");
    expect(screen.getByText("Audio readers").nextElementSibling).toHaveTextContent("1 NativeAV · 0 NativeAudio · 0 FFmpeg");
  });

  it.each([
    ["no findings", report({ findings: [] }), null],
    ["a fingerprint in the answer", report(), FINGERPRINT],
  ])("runs no identification with %s", async (_, scanReport, fingerprint) => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: scanReport, fingerprint });
    await scanMovie();
    expect(shell.calls("identify_movie")).toEqual([]);
    expect(props().reviewWarning).toBeNull();
  });

  it.each([
    ["skipped", () => null, "Review choices apply to this session only."],
    [
      "failed",
      () => {
        throw new Rejection("Reading the movie for identification: I/O error");
      },
      "Review choices couldn’t be saved for this export. Reading the movie for identification: I/O error",
    ],
  ])("warns when the identification is %s", async (_, answer, warning) => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: null });
    shell.answers.set("identify_movie", answer);
    await scanMovie();
    expect(props()).toMatchObject({ reviewWarning: warning, result: report() });
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
  });

  it("warns when the stored choices can't be read", async () => {
    render(<App />);
    await openMovie();
    localStorage.setItem(REVIEW_STORAGE_PREFIX + FINGERPRINT, "{not json");
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    expect(props().reviewWarning).toBe("Review choices could not be read or saved on this device.");
  });

  it("skips remembering choices through the stop request", async () => {
    render(<App />);
    await openMovie();
    const identify = deferred<string | null>();
    shell.answers.set("scan_movie", { report: report(), fingerprint: null });
    shell.answers.set("identify_movie", () => identify.promise);
    shell.answers.set("cancel_scan", () => {
      identify.resolve(null);
      return true;
    });
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    await waitFor(() => expect(props().hashPercent).toBe(0));
    await act(async () => props().onSkipIdentification());
    await waitFor(() => expect(props().busy).toBe(false));
    expect(shell.calls("cancel_scan")).toHaveLength(1);
    expect(props()).toMatchObject({ reviewWarning: "Review choices apply to this session only.", interruption: null });
  });

  it("cancels: the button stops, turns inert while stopping, and the previous report comes back", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    const previous = props().result;

    const scan = deferred<null>();
    const cancel = deferred<boolean>();
    shell.answers.set("scan_movie", () => scan.promise);
    shell.answers.set("cancel_scan", () => cancel.promise);
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    const stop = screen.getByRole("button", { name: "Cancel scan" });
    expect(stop).toHaveClass("secondary");
    expect(stop).toBeEnabled();
    await userEvent.click(stop);
    expect(props().interruption).toBe("stopping");
    expect(stop).toHaveAttribute("aria-disabled", "true");
    await userEvent.click(stop);
    expect(shell.calls("cancel_scan")).toHaveLength(1);

    await act(async () => {
      cancel.resolve(true);
      scan.resolve(null);
    });
    expect(props()).toMatchObject({ interruption: "cancelled", result: previous, isScanning: false });
  });

  it("clears the stop request when nothing was running, and reports a failed stop", async () => {
    render(<App />);
    await openMovie();
    const scan = deferred<null>();
    shell.answers.set("scan_movie", () => scan.promise);
    shell.answers.set("cancel_scan", false);
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    await userEvent.click(screen.getByRole("button", { name: "Cancel scan" }));
    await waitFor(() => expect(props().interruption).toBeNull());

    shell.answers.set("cancel_scan", () => {
      throw new Rejection("QC session lock stopped unexpectedly");
    });
    await userEvent.click(screen.getByRole("button", { name: "Cancel scan" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t stop the scan.");
    expect(props().interruption).toBeNull();
    expect(props().isScanning).toBe(true);
  });

  it.each([
    {
      name: "a built-in scan when FFmpeg could be chosen",
      ffmpeg: true,
      method: "builtIn",
      earlier: false,
      message: "Couldn’t finish the scan. Choose FFmpeg under Scan details and speed tips.",
    },
    { name: "a scan after an earlier report", ffmpeg: true, method: "automatic", earlier: true, message: "Couldn’t finish the movie scan. Showing the previous findings." },
    { name: "a first scan without FFmpeg", ffmpeg: false, method: null, earlier: false, message: "Couldn’t finish the movie scan." },
  ])("reports the failure of $name", async ({ ffmpeg, method, earlier, message }) => {
    render(<App />);
    await openMovie(opened({}, ffmpeg));
    if (earlier) {
      shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
      await scanMovie();
    }
    if (method !== null) await userEvent.selectOptions(screen.getByLabelText("Scan method"), method);
    shell.answers.set("scan_movie", () => {
      throw new Rejection("FFmpeg stopped (exit status 1).\ninvalid data");
    });
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent(message);
    const errorPanel = alert.closest("section")!;
    expect(within(errorPanel).getByText(/invalid data/)).toBeInTheDocument();
    const tryFfmpeg = within(errorPanel).queryByText(/Try scanning this file in compatibility mode with FFmpeg\./);
    expect(tryFfmpeg !== null).toBe(!ffmpeg);
    expect(props().result).toEqual(earlier ? report() : null);
  });

  it("offers no scan and asks for FFmpeg when neither the built-in scan nor FFmpeg can read the picture", async () => {
    render(<App />);
    await openMovie(opened({ video: videoTrack({ builtInScan: false, nativeAv: false, fourcc: "mp4v", profile: null }) }, false));
    expect(screen.getByRole("button", { name: "Scan movie" })).toBeDisabled();
    expect(screen.getByText("Scanning this file requires FFmpeg. Install it, then reopen Morbakuvet QC.")).toBeInTheDocument();
    expect(screen.getByText("Next scan").nextElementSibling).toHaveTextContent("Unavailable");
    expect(screen.getByText("FFmpeg").nextElementSibling).toHaveTextContent("Not detected");
    expect(screen.queryByLabelText("Scan method")).not.toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Open movie…" })).not.toHaveClass("secondary");
  });
});

describe("review choices", () => {
  it("stores each choice once the fingerprint is known; unreviewed removes it", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    const finding = report().findings[0]!;
    const stored = () => JSON.parse(localStorage.getItem(REVIEW_STORAGE_PREFIX + FINGERPRINT) ?? "null");
    await act(async () => props().onReview(finding, "needsFix"));
    expect(stored()).toEqual({ [findingKey(finding)]: "needsFix" });
    await act(async () => props().onReview(finding, ""));
    expect(stored()).toEqual({});
    expect(props().review).toEqual({});
  });

  it("keeps the choice on screen and warns when storage refuses it", async () => {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    const finding = audioFinding();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("QuotaExceededError");
    });
    await act(async () => props().onReview(finding, "intended"));
    setItem.mockRestore();
    expect(props().review).toEqual({ [findingKey(finding)]: "intended" });
    expect(props().reviewWarning).toBe("Review choices could not be saved on this device.");
    // The choice is still pending and lands with the next one.
    const other = videoFinding({ firstFrame: 9 });
    await act(async () => props().onReview(other, "needsFix"));
    expect(props().reviewWarning).toBeNull();
    expect(JSON.parse(localStorage.getItem(REVIEW_STORAGE_PREFIX + FINGERPRINT)!)).toEqual({
      [findingKey(finding)]: "intended",
      [findingKey(other)]: "needsFix",
    });
  });
});

describe("export", () => {
  async function scanned() {
    render(<App />);
    await openMovie();
    shell.answers.set("scan_movie", { report: report(), fingerprint: FINGERPRINT });
    await scanMovie();
    await act(async () => props().onReview(report().findings[0]!, "needsFix"));
  }

  it("saves the review text and says so", async () => {
    await scanned();
    await userEvent.selectOptions(screen.getByLabelText("Loudness target"), "ebu");
    const save = deferred<boolean>();
    shell.answers.set("save_review", () => save.promise);
    await act(async () => props().onExport());
    expect(props()).toMatchObject({ exporting: true, busy: true });
    await act(async () => save.resolve(true));
    expect(props()).toMatchObject({ exporting: false, exportStatus: "Markdown review saved." });
    const [{ markdown }] = shell.calls("save_review") as [{ markdown: string }];
    expect(markdown).toContain("**Movie** reel 1\\.mov  \n**Duration** 00:00:10.000  \n**Export ID** `abababababab` (SHA-256 prefix)\n");
    expect(markdown).toContain("**Loudness target** EBU R 128  \n");
    expect(markdown).toContain("| Integrated loudness · Track 2 | -23\\.04 LUFS | -23 LUFS ± 0\\.2 LU | Matches |");
    expect(markdown).toContain("| Needs fix | Black picture | 00:00:02.000 | 00:00:03.000 | 1 | 24 | — |");
  });

  it("does nothing when the save dialog is dismissed and reports a failed save", async () => {
    await scanned();
    shell.answers.set("save_review", false);
    await act(async () => props().onExport());
    expect(props().exportStatus).toBeNull();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();

    shell.answers.set("save_review", () => {
      throw new Rejection("Writing the review: disk full");
    });
    await act(async () => props().onExport());
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t save the review.");
    expect(props()).toMatchObject({ exportStatus: null, busy: false });
  });
});

describe("delivery checks", () => {
  it("follows the settings, the chosen track and the last scan's measurements", async () => {
    render(<App />);
    await openMovie(opened({ audio: [audioTrack(2, "5.1", 6), audioTrack(3, "stereo", 2)], video: videoTrack({ width: 1998 }) }));
    const panelRegion = screen.getByRole("region", { name: "Delivery checks" });
    expect(within(panelRegion).queryByRole("table")).not.toBeInTheDocument();
    await userEvent.selectOptions(within(panelRegion).getByLabelText("Preset"), "dcp");
    expect(within(panelRegion).getByText(/Compare this source movie with your mastering target\./)).toBeInTheDocument();
    expect(within(panelRegion).getByLabelText("Target frame size")).toHaveValue("flat2k");
    const rows = () =>
      within(within(panelRegion).getByRole("table", { name: "Delivery check results" }))
        .getAllByRole("row")
        .slice(1)
        .map((r) => [...r.children].map((c) => c.textContent));
    expect(rows()).toEqual([
      ["DCP picture format", "ProRes 422 HQ", "JPEG 2000 in MXF", "Mastering target"],
      ["Source frame size", "1998 × 1080", "1998 × 1080", "Matches"],
      ["Audio layout", "Select the delivery track", "5.1 (6 channels)", "Couldn’t verify"],
    ]);
    await userEvent.selectOptions(within(panelRegion).getByLabelText("Delivery audio track"), "2");
    await userEvent.selectOptions(within(panelRegion).getByLabelText("Loudness target"), "ebu");
    expect(rows().slice(2)).toEqual([
      ["Audio layout · Track 2", "5.1 · 6 channels", "5.1 (6 channels)", "Matches"],
      ["Integrated loudness · Track 2", "Scan movie to measure", "-23 LUFS ± 0.2 LU", "Couldn’t verify"],
      ["True peak · Track 2", "Scan movie to measure", "≤ -1 dBTP", "Couldn’t verify"],
    ]);
    const scan = deferred<unknown>();
    shell.answers.set("scan_movie", () => scan.promise);
    await userEvent.click(screen.getByRole("button", { name: "Scan movie" }));
    await act(async () => scan.resolve({ report: report(), fingerprint: FINGERPRINT }));
    await waitFor(() => expect(props().busy).toBe(false));
    expect(rows().slice(3)).toEqual([
      ["Integrated loudness · Track 2", "-23.04 LUFS", "-23 LUFS ± 0.2 LU", "Matches"],
      ["True peak · Track 2", "-1.50 dBTP", "≤ -1 dBTP", "Matches"],
    ]);
    // Closed by the scan; its summary names the preset and the target.
    expect(within(panelRegion).getByText("Source for DCP mastering · EBU R 128")).toBeInTheDocument();

    // Another movie keeps the settings but forgets the track.
    await openMovie(opened({ audio: [audioTrack(2, "5.1", 6), audioTrack(3, "stereo", 2)] }, true, 2));
    const again = screen.getByRole("region", { name: "Delivery checks" });
    expect(within(again).getByLabelText("Preset")).toHaveValue("dcp");
    expect(within(again).getByLabelText("Delivery audio track")).toHaveValue("");
  });

  it("offers custom sizes and loudness figures and picture requirements", async () => {
    render(<App />);
    await openMovie();
    const region = screen.getByRole("region", { name: "Delivery checks" });
    await userEvent.selectOptions(within(region).getByLabelText("Preset"), "custom");
    await userEvent.selectOptions(within(region).getByLabelText("Expected frame size"), "custom");
    await userEvent.type(within(region).getByLabelText("Width (pixels)"), "1920");
    await userEvent.type(within(region).getByLabelText("Height (pixels)"), "1080");
    await userEvent.selectOptions(within(region).getByLabelText("Expected color primaries"), "9");
    await userEvent.selectOptions(within(region).getByLabelText("Loudness target"), "custom");
    await userEvent.clear(within(region).getByLabelText("Tolerance (LU)"));
    const table = within(region).getByRole("table", { name: "Delivery check results" });
    expect(within(table).getByRole("row", { name: /^Frame size/ })).toHaveTextContent("1920 × 10801920 × 1080Matches");
    expect(within(table).getByRole("row", { name: /^Color primaries/ })).toHaveTextContent("Rec. 709Rec. 2020Differs");
    expect(within(table).getByRole("row", { name: /^Integrated loudness/ })).toHaveTextContent(
      "Enter a target and a nonnegative tolerance",
    );
    expect(within(region).queryByLabelText("Expected source codec")).toBeInTheDocument();
    await userEvent.selectOptions(within(region).getByLabelText("Preset"), "festival");
    expect(within(region).queryByLabelText("Expected source codec")).not.toBeInTheDocument();
    expect(within(region).getByLabelText("Loudness target")).toHaveValue("custom");
  });
});

describe("playback preparation", () => {
  it("hands the copy's key to the player and its progress while it is made", async () => {
    render(<App />);
    await openMovie(opened({ requiresPlaybackCopy: true }));
    expect(props().playbackOptions).toMatchObject({ originalKey: null, compatibleKey: null, canPrepare: true, ffmpegAvailable: true });
    const prepare = deferred<string | null>();
    shell.answers.set("prepare_playback", () => prepare.promise);
    shell.answers.set("cancel_playback_preparation", null);
    await act(async () => props().playbackOptions.onPrepare());
    expect(props().playbackOptions).toMatchObject({ preparing: true, canPrepare: false });
    expect(props().busy).toBe(true);
    act(() => FakeChannel.all.at(-1)!.onmessage(4.5));
    expect(props().playbackOptions.preparedSeconds).toBe(4.5);
    await act(async () => props().playbackOptions.onCancelPreparation());
    expect(shell.calls("cancel_playback_preparation")).toHaveLength(1);
    await act(async () => prepare.resolve("preview-1"));
    expect(props().playbackOptions).toMatchObject({ compatibleKey: "preview-1", preparing: false, canPrepare: true });
  });

  it.each([
    ["prepare_playback", (o: ScanPanelProps["playbackOptions"]) => o.onPrepare(), "Couldn’t prepare compatible playback."],
    ["cancel_playback_preparation", (o: ScanPanelProps["playbackOptions"]) => o.onCancelPreparation(), "Couldn’t stop playback preparation."],
  ])("reports a failure of %s", async (cmd, act_, message) => {
    render(<App />);
    await openMovie();
    shell.answers.set(cmd, () => {
      throw new Rejection("Creating a temporary playback file: no space");
    });
    await act(async () => act_(props().playbackOptions));
    expect(await screen.findByRole("alert")).toHaveTextContent(message);
    expect(props().playbackOptions.compatibleKey).toBeNull();
  });
});

describe("FFmpeg help", () => {
  it("shows the guide's address when it can't be opened, and hides it after a success", async () => {
    render(<App />);
    await openMovie(opened({}, false));
    await userEvent.click(screen.getByText("Scan details and speed tips"));
    const help = screen.getByText(/FFmpeg can speed up scans\./).closest(".ffmpeg-help") as HTMLElement;
    shell.answers.set("open_ffmpeg_install_help", () => {
      throw new Rejection("no browser");
    });
    await userEvent.click(within(help).getByRole("button", { name: "Install FFmpeg" }));
    expect(await within(help).findByRole("alert")).toHaveTextContent(
      "Open qc.morbakuvet.example/tools/qc/download#install-ffmpeg in your browser.",
    );
    shell.answers.set("open_ffmpeg_install_help", null);
    await userEvent.click(within(help).getByRole("button", { name: "Install FFmpeg" }));
    await waitFor(() => expect(within(help).queryByRole("alert")).not.toBeInTheDocument());
  });
});
