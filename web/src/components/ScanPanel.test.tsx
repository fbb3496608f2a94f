// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { audioFinding, audioSummary, audioTrack, measured, videoFinding, playbackOptions as options } from "../test/fixtures";
import { installFakeVideo, type FakeVideo } from "../test/fakeVideo";
import { timeText } from "../lib/format";
import type { ScanProgress, ScanReport } from "../types";
import { ScanPanel, type ScanPanelProps } from "./ScanPanel";

vi.mock("../shell", () => ({
  mediaUrl: (key: string) => `http://media.test/${encodeURIComponent(key)}`,
  invoke: vi.fn(() => Promise.resolve(null)),
}));

let fake: FakeVideo;
beforeEach(() => {
  fake = installFakeVideo();
});
afterEach(() => {
  cleanup();
  fake.restore();
});

const blackStart = videoFinding({ atBoundary: true, startSeconds: 0, endSeconds: 1, firstFrame: 0, frameCount: 24 });
const glitch = videoFinding({ kind: "possibleGlitch", startSeconds: 30, endSeconds: 30.04, firstFrame: 720, frameCount: 1 });
const dropout = audioFinding({ kind: "audioDropout", startSeconds: 62.5, endSeconds: 62.75, trackNumber: 2, channels: [1] });
const silent = audioFinding({ startSeconds: 0, endSeconds: 120, trackNumber: 3, channels: [1, 2] });

function report(overrides: Partial<ScanReport> = {}): ScanReport {
  return {
    decoder: "nativeAv",
    videoToolbox: false,
    frames: 2880,
    durationSeconds: 120,
    elapsedMs: 8449,
    findings: [blackStart, glitch, dropout, silent],
    audio: audioSummary({ checkedTracks: [2, 3], measurements: [measured(2, -23.04, -1.26)] }),
    ...overrides,
  };
}

function props(overrides: Partial<ScanPanelProps> = {}): ScanPanelProps {
  return {
    duration: 120,
    audio: [audioTrack(2, "stereo", 2), audioTrack(3, "5.1", 6)],
    progress: null,
    result: null,
    isScanning: false,
    hashPercent: null,
    exportStatus: null,
    review: {},
    reviewWarning: null,
    onReview: vi.fn(),
    onExport: vi.fn(),
    onSkipIdentification: vi.fn(),
    exporting: false,
    busy: false,
    interruption: null,
    playbackOptions: options(),
    actions: <button type="button">Scan movie</button>,
    ...overrides,
  };
}

const video = () => screen.getByLabelText<HTMLVideoElement>("Movie playback");
/** The element comes once the panel around it has been painted. */
const playerShown = () => screen.findByLabelText<HTMLVideoElement>("Movie playback");
const scrubber = () => screen.getByRole("slider", { name: "Scrub movie" });
const timeLabels = () => document.querySelector(".time-labels")!.textContent;
const marker = (name: string) => screen.getByRole("button", { name });
const frameStatus = () => document.querySelector("[data-frame-status]");

/** jsdom doesn't open a disclosure when its summary is clicked; do what the browser does. */
function openGroup(title: string) {
  const details = screen.getByText(title).closest("details")!;
  act(() => {
    details.open = true;
    fireEvent(details, new Event("toggle"));
  });
}

describe("before and during a scan", () => {
  it("idle: the phases with their details, no current one, empty meters", () => {
    render(<ScanPanel {...props()} />);
    expect(screen.getByRole("heading", { name: "Picture and sound" })).toBeInTheDocument();
    const phases = within(screen.getByRole("list", { name: "Scan phases" })).getAllByRole("listitem");
    expect(phases.map((p) => p.textContent)).toEqual([
      "Picture Black frames and glitches",
      "Audio Dropouts, silence, and levels",
    ]);
    expect(document.querySelector('[aria-current="step"]')).toBeNull();
    expect(screen.queryByRole("progressbar")).toBeNull();
  });

  it("scanning audio: the picture phase complete, the audio one current, the line and a full fill", () => {
    const progress: ScanProgress = {
      decoder: "ffmpeg",
      videoToolbox: false,
      frames: 2880,
      scannedSeconds: 49.2,
      durationSeconds: 120,
      retrying: false,
      optimizing: false,
      audioTrack: 3,
      audioTrackIndex: 2,
      audioTrackCount: 2,
    };
    render(<ScanPanel {...props({ isScanning: true, progress })} />);
    const [picture, audio] = within(screen.getByRole("list", { name: "Scan phases" })).getAllByRole("listitem");
    expect(picture).toHaveTextContent("Picture Complete");
    expect(audio).toHaveAttribute("aria-current", "step");
    expect(within(audio!).getByRole("progressbar")).toHaveAttribute("value", "41");
    expect(screen.getByText("Track 2 of 2 · 5.1 · 6 channels · 41% of timeline · 00:00:49.200")).toBeInTheDocument();
    expect(screen.getByText("Checking audio. Phase 2 of 2.")).toHaveClass("visually-hidden");
    expect(document.querySelector<HTMLElement>(".timeline-progress")!.style.width).toBe("100%");
  });

  it("without a known duration the meter is indeterminate and the line has no percent", () => {
    const progress = {
      decoder: "nativeAv", videoToolbox: false, frames: 100, scannedSeconds: 4, durationSeconds: null,
      retrying: false, optimizing: false, audioTrack: null, audioTrackIndex: null, audioTrackCount: 0,
    } as const;
    render(<ScanPanel {...props({ isScanning: true, progress, duration: null, audio: [] })} />);
    expect(screen.getByRole("progressbar")).not.toHaveAttribute("value");
    expect(screen.getByText("00:00:04.000 · 100 frames")).toBeInTheDocument();
    expect(screen.getByText("Checking picture. Phase 1 of 1.")).toBeInTheDocument();
  });

  it.each([
    ["a cancelled first scan", null, "Scan cancelled.", "Picture and sound"],
    ["a cancelled rescan", report(), "Scan cancelled. Showing the previous findings.", "Scan results"],
  ])("%s keeps the fill and says so", (_, result, line, heading) => {
    const progress = {
      decoder: "nativeAv", videoToolbox: false, frames: 100, scannedSeconds: 30, durationSeconds: 120,
      retrying: false, optimizing: false, audioTrack: null, audioTrackIndex: null, audioTrackCount: 2,
    } as const;
    render(<ScanPanel {...props({ interruption: "cancelled", progress, result })} />);
    expect(screen.getByText(line)).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: heading })).toBeInTheDocument();
    expect(document.querySelector<HTMLElement>(".timeline-progress")!.style.width).toBe("25%");
  });
});

describe("results", () => {
  it("summarises, names the markers and groups the findings", () => {
    render(<ScanPanel {...props({ result: report() })} />);
    expect(screen.getByRole("heading", { name: "Scan results" })).toBeInTheDocument();
    expect(screen.queryByRole("list", { name: "Scan phases" })).toBeNull();
    expect(screen.getByText("3 to review · 1 opening or closing black · 2,880 frames · 8.4 s")).toBeInTheDocument();
    expect(screen.getByText("Scan complete. Findings are ready.")).toBeInTheDocument();

    const glitchMarker = marker("Possible glitch at 00:00:30.000");
    expect(glitchMarker).toHaveClass("timeline-marker", "possibleGlitch");
    expect(glitchMarker).toHaveAttribute("title", "Possible glitch at 00:00:30.000");
    expect(glitchMarker.style.left).toBe("25%");
    expect(marker("Opening or closing black at 00:00:00.000")).toHaveClass("boundary");

    // Video findings start open; audio ones only when there are no video findings.
    const rows = within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Opening or closing black00:00:00.00024 frames",
      "Possible glitch00:00:30.0001 frame",
    ]);
    expect(screen.queryByRole("list", { name: "Audio findings" })).toBeNull();
    openGroup("Audio findings");
    // Rows in report order.
    const audioRows = within(screen.getByRole("list", { name: "Audio findings" })).getAllByRole("button");
    expect(audioRows[1]).toHaveTextContent("Silent channelsAudio track 3, channels 1, 200:00:00.000120.00 s");
    expect(audioRows[0]).toHaveTextContent("Possible audio dropoutAudio track 2, channel 100:01:02.5000.25 s");
    // Two lanes: the silent channels span everything, the dropout gets a lane of its own.
    const lanes = document.querySelectorAll(".audio .findings-timeline .timeline-track");
    expect(lanes).toHaveLength(2);
  });

  it.each([
    ["no audio findings, all tracks checked", audioSummary({ checkedTracks: [2] }), "No findings"],
    ["some tracks skipped", audioSummary({ checkedTracks: [2], skippedTracks: [{ trackNumber: 3, reason: "requiresFfmpeg" }] }), "No findings on checked tracks"],
    ["all tracks skipped", audioSummary({ skippedTracks: [{ trackNumber: 2, reason: "requiresFfmpeg" }] }), "Audio not checked"],
  ])("audio group with %s", (_, audio, text) => {
    render(<ScanPanel {...props({ result: report({ findings: [glitch], audio }) })} />);
    expect(screen.getByText("Audio findings").closest("summary")).toHaveTextContent(`Audio findings ${text}`);
  });

  it("a movie without audio tracks has no audio group; the audio group opens when only audio was found", () => {
    const { unmount } = render(<ScanPanel {...props({ audio: [], result: report({ findings: [glitch] }) })} />);
    expect(screen.queryByText("Audio findings")).toBeNull();
    unmount();
    render(<ScanPanel {...props({ result: report({ findings: [dropout] }) })} />);
    expect(screen.getByText("Video findings").closest("summary")).toHaveTextContent("Video findings No findings");
    expect(screen.getByRole("list", { name: "Audio findings" })).toBeInTheDocument();
  });

  it("the audio details: coverage, loudness, skipped tracks and the FFmpeg help", () => {
    const audio = audioSummary({
      checkedTracks: [2],
      measurements: [measured(2, -23.04, -1.26)],
      skippedTracks: [
        { trackNumber: 3, reason: "readFailed", detail: "bad packet" },
        { trackNumber: 4, reason: "requiresFfmpeg" },
      ],
    });
    render(
      <ScanPanel
        {...props({ result: report({ findings: [dropout], audio }), playbackOptions: options({ ffmpegAvailable: false, canPrepare: false }) })}
      />,
    );
    const details = screen.getByText("Audio measurements").closest("details")!;
    expect(details).not.toHaveAttribute("open");
    expect(within(details).getByText("Checked 1 of 3 audio tracks.")).toBeInTheDocument();
    expect(within(details).getByRole("row", { name: "Audio track 2 -23.0 LUFS -1.3 dBTP" })).toBeInTheDocument();
    expect(within(details).getByText("Audio track 3 skipped · could not decode")).toBeInTheDocument();
    expect(within(details).getByText("Audio track 4 skipped · requires FFmpeg")).toBeInTheDocument();
    expect(within(details).getByText("bad packet").closest("details")).toHaveTextContent("Audio diagnostic details");
    expect(
      within(details).getByText("FFmpeg can check additional audio formats and track layouts. Install it, then reopen Morbakuvet QC."),
    ).toBeInTheDocument();
  });

  it.each([
    [[2], [], "Checked one audio track.", "Audio measurements"],
    [[2, 3], [], "Checked all 2 audio tracks.", "Audio measurements"],
    [[], [2], "Audio could not be checked.", "Audio coverage"],
  ])("coverage of checked %j and skipped %j", (checked, skipped, sentence, title) => {
    const audio = audioSummary({
      checkedTracks: checked,
      measurements: checked.map((t) => measured(t, -20, null)),
      skippedTracks: skipped.map((trackNumber) => ({ trackNumber, reason: "requiresFfmpeg" as const })),
    });
    render(<ScanPanel {...props({ result: report({ findings: [dropout], audio }) })} />);
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(screen.getByText(sentence)).toBeInTheDocument();
  });
});

describe("selection and review choices", () => {
  it("selecting a marker selects the row, shows the finding and seeks there, paused", async () => {
    const user = userEvent.setup();
    render(<ScanPanel {...props({ result: report() })} />);
    fake.loadMetadata(await playerShown(), 120);
    await user.click(marker("Possible glitch at 00:00:30.000"));
    expect(marker("Possible glitch at 00:00:30.000")).toHaveAttribute("aria-pressed", "true");
    const row = within(screen.getByRole("list", { name: "Video findings" })).getByRole("button", { name: /Possible glitch/ });
    expect(row).toHaveAttribute("aria-pressed", "true");
    expect(document.querySelector(".selected-finding p")).toHaveTextContent(
      "Possible glitch · 00:00:30.000 – 00:00:30.040 · Frame 720",
    );
    expect(fake.currentTime(video())).toBeCloseTo(30.000001, 9);
    expect(timeLabels()).toBe("00:00:30.00000:02:00.000");
    expect(screen.getByRole("radio", { name: "Unreviewed" })).toBeChecked();
  });

  it("the choices call onReview with the finding; the checked one follows the review", async () => {
    const user = userEvent.setup();
    const onReview = vi.fn();
    const { rerender } = render(<ScanPanel {...props({ result: report(), onReview, busy: true })} />);
    await user.click(within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button")[1]!);
    await user.click(screen.getByRole("radio", { name: "Needs fix" }));
    expect(onReview).toHaveBeenLastCalledWith(glitch, "needsFix");

    const review = { "possibleGlitch/720/1/30000000/30040000": "needsFix" as const };
    const result = report();
    rerender(<ScanPanel {...props({ result, onReview, review })} />);
    // A new report object resets the selection; select again.
    await user.click(within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button")[1]!);
    expect(screen.getByRole("radio", { name: "Needs fix" })).toBeChecked();
    expect(screen.getByRole("radio", { name: "Needs fix" }).closest("label")).toHaveClass("checked");
    expect(screen.getByRole("radio", { name: "Needs fix" })).toHaveAttribute("name", "video-finding-status");
    expect(screen.getByText("2 to review · 1 need fixing · 1 opening or closing black · 2,880 frames · 8.4 s")).toBeInTheDocument();
    const row = within(screen.getByRole("list", { name: "Video findings" })).getAllByRole("button")[1]!;
    expect(within(row).getByText("Needs fix")).toHaveAttribute("data-decision", "needsFix");

    await user.click(screen.getByRole("radio", { name: "Unreviewed" }));
    expect(onReview).toHaveBeenLastCalledWith(glitch, "");
  });

  it("a long list: every finding has its row, as an item of the one list, and rows past the first hundred select", async () => {
    const user = userEvent.setup();
    const blacks = Array.from({ length: 250 }, (_, i) =>
      videoFinding({ startSeconds: i * 0.4, endSeconds: i * 0.4 + 0.04, firstFrame: i * 10, frameCount: 1 }),
    );
    render(<ScanPanel {...props({ result: report({ findings: blacks }) })} />);
    fake.loadMetadata(await playerShown(), 120);
    const list = () => screen.getByRole("list", { name: "Video findings" });
    // Drawn over a few frames; in the end every finding has its button, in report order.
    await vi.waitFor(() => expect(within(list()).getAllByRole("button")).toHaveLength(250), { timeout: 5000 });
    expect(within(list()).getAllByRole("listitem")).toHaveLength(250);
    expect(screen.getAllByRole("list").filter((l) => list().contains(l) && l !== list())).toHaveLength(0);
    const rows = within(list()).getAllByRole("button");
    expect(rows.map((row) => row.querySelector(".finding-row-time")!.textContent)).toEqual(
      blacks.map((finding) => timeText(finding.startSeconds)),
    );
    await user.click(rows[180]!);
    expect(rows[180]).toHaveAttribute("aria-pressed", "true");
    expect(rows.filter((row) => row.getAttribute("aria-pressed") === "true")).toHaveLength(1);
    expect(fake.currentTime(video())).toBeCloseTo(72.000001, 9);
  });

  it("the selection is cleared by a new report and by a scan hiding the report", async () => {
    const user = userEvent.setup();
    const result = report();
    const { rerender } = render(<ScanPanel {...props({ result })} />);
    await user.click(marker("Possible glitch at 00:00:30.000"));
    expect(screen.getByRole("group", { name: "Review status" })).toBeInTheDocument();

    rerender(<ScanPanel {...props({ result: null, isScanning: true })} />);
    rerender(<ScanPanel {...props({ result })} />);
    expect(screen.queryByRole("group", { name: "Review status" })).toBeNull();

    await user.click(marker("Possible glitch at 00:00:30.000"));
    rerender(<ScanPanel {...props({ result: report() })} />);
    expect(screen.queryByRole("group", { name: "Review status" })).toBeNull();
    expect(marker("Possible glitch at 00:00:30.000")).toHaveAttribute("aria-pressed", "false");
  });

  it("the frame status names the finding at the playhead once the player has picture", async () => {
    const user = userEvent.setup();
    render(<ScanPanel {...props({ result: report() })} />);
    expect(frameStatus()).toBeNull();
    fake.loadMetadata(await playerShown(), 120);
    fireEvent(video(), new Event("loadeddata"));
    expect(frameStatus()).toHaveAttribute("data-frame-status", "finding");
    expect(frameStatus()).toHaveTextContent("Opening or closing black");
    openGroup("Audio findings");
    await user.click(marker("Possible audio dropout · Audio track 2, channel 1 at 00:01:02.500"));
    expect(frameStatus()).toHaveTextContent("Possible audio dropout · Audio track 2, channel 1");
    expect(screen.getByRole("button", { name: "Play from before finding" })).toHaveAttribute("title", "Plays the movie’s audio mix");
    fireEvent.change(scrubber(), { target: { value: "100" } });
    // Only the silent channels cover 100 s.
    expect(frameStatus()).toHaveTextContent("Silent channels · Audio track 3, channels 1, 2");
  });

  it("a zero-length finding gets a marker at its start; a duration of 0 puts every marker at the left", () => {
    const point = videoFinding({ kind: "possibleGlitch", startSeconds: 60, endSeconds: 60, firstFrame: 1440, frameCount: 1 });
    const { unmount } = render(<ScanPanel {...props({ result: report({ findings: [point] }) })} />);
    expect(marker("Possible glitch at 00:01:00.000").style.left).toBe("50%");
    expect(marker("Possible glitch at 00:01:00.000").style.width).toBe("0%");
    unmount();
    render(<ScanPanel {...props({ duration: null, result: report({ findings: [point], durationSeconds: 0 }) })} />);
    expect(marker("Possible glitch at 00:01:00.000").style.left).toBe("0%");
    expect(scrubber()).toBeDisabled();
    expect(timeLabels()).toBe("00:00:00.000—");
  });
});

describe("identification and export", () => {
  it("shows the identification percent and skips it; while stopping the skip is unavailable", async () => {
    const user = userEvent.setup();
    const onSkipIdentification = vi.fn();
    const { rerender } = render(<ScanPanel {...props({ result: report(), hashPercent: 42.9, onSkipIdentification })} />);
    expect(screen.getByText("Remembering review choices · 42%")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Skip remembering choices" }));
    expect(onSkipIdentification).toHaveBeenCalledTimes(1);

    rerender(<ScanPanel {...props({ result: report(), hashPercent: 50, interruption: "stopping", onSkipIdentification })} />);
    expect(screen.getByText("Remembering review choices · Skipping…")).toBeInTheDocument();
    const skip = screen.getByRole("button", { name: "Skip remembering choices" });
    expect(skip).toHaveAttribute("aria-disabled", "true");
    await user.click(skip);
    expect(onSkipIdentification).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Stopping")).toBeInTheDocument();
  });

  it("exports, shows the saving state, the status and the review warning", async () => {
    const user = userEvent.setup();
    const onExport = vi.fn();
    const { rerender } = render(<ScanPanel {...props({ result: report(), onExport, reviewWarning: "Review choices apply to this session only." })} />);
    expect(screen.getByText("Review choices apply to this session only.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Export review…" }));
    expect(onExport).toHaveBeenCalled();
    expect(screen.getByText("Markdown (.md)")).toBeInTheDocument();
    rerender(<ScanPanel {...props({ result: report(), onExport, exporting: true, busy: true })} />);
    expect(screen.getByRole("button", { name: "Saving review…" })).toBeDisabled();
    rerender(<ScanPanel {...props({ result: report(), onExport, exportStatus: "Markdown review saved." })} />);
    expect(screen.getByText("Markdown review saved.")).toHaveAttribute("role", "status");
  });

  it("places the actions in the header and the children last", () => {
    render(<ScanPanel {...props({ children: <p>Scan details and speed tips</p> })} />);
    expect(within(screen.getByRole("banner")).getByRole("button", { name: "Scan movie" })).toBeInTheDocument();
    expect(screen.getByText("Scan details and speed tips")).toBeInTheDocument();
  });
});

describe("timeline follows the player", () => {
  it("scrubbing seeks without pausing", async () => {
    render(<ScanPanel {...props({ result: report() })} />);
    fake.loadMetadata(await playerShown(), 120);
    act(() => {
      void video().play();
    });
    fireEvent.change(scrubber(), { target: { value: "45.5" } });
    expect(fake.currentTime(video())).toBe(45.5);
    expect(fake.paused(video())).toBe(false);
    expect(scrubber()).toHaveAttribute("aria-valuetext", "00:00:45.500");
  });
});
