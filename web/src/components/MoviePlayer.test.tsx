// @vitest-environment jsdom
// The player as the scan panel drives it: seeks from the timelines, jumps to
// findings, failures and the compatible playback copy.
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { audioSummary, videoFinding, playbackOptions as options } from "../test/fixtures";
import { installFakeVideo, type FakeVideo } from "../test/fakeVideo";
import type { Finding, ScanReport } from "../types";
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
  vi.unstubAllGlobals();
});

const glitchAt = (start: number) =>
  videoFinding({ kind: "possibleGlitch", startSeconds: start, endSeconds: start + 0.04, firstFrame: start * 24, frameCount: 1 });

function report(findings: Finding[], durationSeconds: number | null = 60): ScanReport {
  return { decoder: "nativeAv", videoToolbox: false, frames: 1440, durationSeconds, elapsedMs: 1000, findings, audio: audioSummary() };
}

// One report object for every render of a test: a new one would clear the selection.
const threeGlitches = report([glitchAt(1.2), glitchAt(30), glitchAt(100)]);

function props(overrides: Partial<ScanPanelProps> = {}): ScanPanelProps {
  return {
    duration: 60,
    audio: [],
    progress: null,
    result: threeGlitches,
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
    ...overrides,
  };
}

const video = () => screen.getByLabelText<HTMLVideoElement>("Movie playback");
const queryVideo = () => screen.queryByLabelText("Movie playback");
/** The element comes once the panel around it has been painted. */
const playerShown = () => screen.findByLabelText<HTMLVideoElement>("Movie playback");
const positionLabel = () => document.querySelector(".time-labels span")!.textContent;
const playFromBefore = () => screen.getByRole("button", { name: "Play from before finding" });
const scrubber = () => screen.getByRole("slider", { name: "Scrub movie" });

async function select(user: ReturnType<typeof userEvent.setup>, start: string) {
  await user.click(screen.getByRole("button", { name: `Possible glitch at ${start}` }));
}

describe("seeking", () => {
  it("plays the key's media address, preloading metadata only, never on its own", async () => {
    render(<ScanPanel {...props()} />);
    expect(queryVideo()).toBeNull();
    await playerShown();
    expect(video()).toHaveAttribute("src", "http://media.test/movie-1");
    expect(video()).toHaveAttribute("preload", "metadata");
    expect(video()).not.toHaveAttribute("autoplay");
    expect(video()).toHaveAttribute("controls");
  });

  it("a seek before the metadata moves the playhead at once; the element follows when it loads", async () => {
    const user = userEvent.setup();
    render(<ScanPanel {...props()} />);
    await select(user, "00:00:30.000");
    expect(positionLabel()).toBe("00:00:30.000");
    expect(fake.currentTime(video())).toBe(0);
    fake.loadMetadata(video(), 60);
    expect(fake.currentTime(video())).toBeCloseTo(30.000001, 9);
    expect(positionLabel()).toBe("00:00:30.000");
  });

  it("a seek beyond the known duration stops at it; without a known duration it is not capped", async () => {
    const user = userEvent.setup();
    const { unmount } = render(<ScanPanel {...props()} />);
    fake.loadMetadata(await playerShown(), 60);
    await select(user, "00:01:40.000");
    expect(fake.currentTime(video())).toBe(60);
    expect(positionLabel()).toBe("00:01:00.000");
    unmount();

    render(<ScanPanel {...props({ duration: null, result: report([glitchAt(100)], null) })} />);
    await select(user, "00:01:40.000");
    expect(positionLabel()).toBe("00:01:40.000");
  });

  it("the metadata's duration caps a seek kept from before it loaded", async () => {
    const user = userEvent.setup();
    render(<ScanPanel {...props({ duration: null, result: report([glitchAt(100)], null) })} />);
    await select(user, "00:01:40.000");
    fake.loadMetadata(await playerShown(), 80);
    expect(fake.currentTime(video())).toBe(80);
    expect(positionLabel()).toBe("00:01:20.000");
  });
});

describe("play from before finding", () => {
  it.each([
    ["a finding under 2 s plays from 0", "00:00:01.200", 0],
    ["a later one from 2 s before", "00:00:30.000", 28],
  ])("%s", async (_, start, from) => {
    const user = userEvent.setup();
    render(<ScanPanel {...props()} />);
    fake.loadMetadata(await playerShown(), 60);
    await select(user, start);
    expect(fake.paused(video())).toBe(true);
    await user.click(playFromBefore());
    expect(fake.currentTime(video())).toBe(from);
    expect(fake.paused(video())).toBe(false);
  });

  it("a refused start says so until the element plays; an interrupted start says nothing", async () => {
    const user = userEvent.setup();
    render(<ScanPanel {...props()} />);
    fake.loadMetadata(await playerShown(), 60);
    await select(user, "00:00:30.000");
    const line = "Playback couldn’t start. Try the player’s Play button.";

    fake.playOutcome = "AbortError";
    await user.click(playFromBefore());
    expect(screen.queryByText(line)).toBeNull();

    fake.playOutcome = "NotAllowedError";
    await user.click(playFromBefore());
    expect(await screen.findByText(line)).toBeInTheDocument();
    expect(video()).toBeInTheDocument();

    fireEvent(video(), new Event("playing"));
    expect(screen.queryByText(line)).toBeNull();
  });
});

describe("following the picture while playing", () => {
  it("takes the media time of every presented frame where the web view offers frame callbacks", async () => {
    const frames: ((now: number, meta: { mediaTime: number }) => void)[] = [];
    const cancel = vi.fn();
    Object.assign(HTMLVideoElement.prototype, {
      requestVideoFrameCallback(cb: (typeof frames)[number]) {
        frames.push(cb);
        return frames.length;
      },
      cancelVideoFrameCallback: cancel,
    });
    try {
      render(<ScanPanel {...props()} />);
      fake.loadMetadata(await playerShown(), 60);
      act(() => void video().play());
      act(() => frames.at(-1)!(0, { mediaTime: 12.345 }));
      expect(positionLabel()).toBe("00:00:12.345");
      // Time updates while playing are too coarse: ignored.
      fireEvent(video(), new Event("timeupdate"));
      expect(positionLabel()).toBe("00:00:12.345");
      act(() => video().pause());
      expect(cancel).toHaveBeenCalled();
    } finally {
      delete (HTMLVideoElement.prototype as Partial<HTMLVideoElement>).requestVideoFrameCallback;
      delete (HTMLVideoElement.prototype as Partial<HTMLVideoElement>).cancelVideoFrameCallback;
    }
  });

  it("reads the element's time on every animation frame otherwise, and stops when paused", async () => {
    const callbacks: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => callbacks.push(cb));
    vi.stubGlobal("cancelAnimationFrame", vi.fn());
    render(<ScanPanel {...props()} />);
    // The frame that paints the panel; the element follows it.
    act(() => callbacks.splice(0).forEach((cb) => cb(0)));
    fake.loadMetadata(await playerShown(), 60);
    act(() => void video().play());
    video().currentTime = 3.5;
    act(() => callbacks.at(-1)!(0));
    expect(positionLabel()).toBe("00:00:03.500");
    const pending = callbacks.length;
    act(() => video().pause());
    expect(cancelAnimationFrame).toHaveBeenCalled();
    expect(callbacks.length).toBe(pending);
  });
});

describe("playback that needs a copy", () => {
  it("a movie with several video tracks has no element; scrubber and play are disabled", async () => {
    const user = userEvent.setup();
    const onPrepare = vi.fn();
    render(<ScanPanel {...props({ playbackOptions: options({ originalKey: null, onPrepare }) })} />);
    expect(queryVideo()).toBeNull();
    expect(scrubber()).toBeDisabled();
    await select(user, "00:00:30.000");
    expect(playFromBefore()).toBeDisabled();
    expect(
      screen.getByText("This movie has multiple video tracks. A playback copy uses the same track as the scan."),
    ).toBeInTheDocument();
    expect(screen.getByText("You can still scan the movie and review the timestamps.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Prepare compatible playback" }));
    expect(onPrepare).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["without FFmpeg: only the FFmpeg help", options({ ffmpegAvailable: false, canPrepare: false }), false, true],
    ["while another task runs: no prepare button", options({ canPrepare: false }), false, false],
  ])("%s", async (_, playbackOptions, prepare, help) => {
    render(<ScanPanel {...props({ playbackOptions })} />);
    fireEvent(await playerShown(), new Event("error"));
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Prepare compatible playback" }) !== null).toBe(prepare);
    expect(screen.queryByText(/Making a playback copy requires FFmpeg\./) !== null).toBe(help);
  });

  it("prepares a copy and opens it, paused, where the player was; a copy that fails offers nothing more", async () => {
    const user = userEvent.setup();
    const base = options({ ffmpegAvailable: true });
    const { rerender } = render(<ScanPanel {...props({ playbackOptions: base })} />);
    fake.loadMetadata(await playerShown(), 60);
    await select(user, "00:00:30.000");
    fireEvent(video(), new Event("error"));
    expect(playFromBefore()).toBeDisabled();
    expect(scrubber()).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Prepare compatible playback" }));
    expect(base.onPrepare).toHaveBeenCalledTimes(1);

    rerender(<ScanPanel {...props({ playbackOptions: { ...base, preparing: true, canPrepare: false, preparedSeconds: 15 } })} />);
    expect(screen.getByRole("progressbar", { name: "Playback preparation progress" })).toHaveAttribute("value", "25");
    expect(screen.getByText("Preparing compatible playback…")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Cancel preparation" }));
    expect(base.onCancelPreparation).toHaveBeenCalledTimes(1);

    rerender(<ScanPanel {...props({ playbackOptions: { ...base, compatibleKey: "preview-1" } })} />);
    expect(video()).toHaveAttribute("src", "http://media.test/preview-1");
    expect(screen.queryByText("This movie couldn’t play in the built-in player.")).toBeNull();
    fake.loadMetadata(video(), 60);
    expect(fake.currentTime(video())).toBeCloseTo(30.000001, 9);
    expect(fake.paused(video())).toBe(true);
    expect(playFromBefore()).toBeEnabled();

    fireEvent(video(), new Event("error"));
    expect(screen.getByText("This movie couldn’t play in the built-in player.")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Prepare compatible playback" })).toBeNull();
    expect(screen.queryByText(/Install it, then reopen/)).toBeNull();
  });

  it("a cancelled preparation brings the prepare button back; without a duration the bar is indeterminate", async () => {
    const base = options();
    const { rerender } = render(<ScanPanel {...props({ duration: null, result: null, playbackOptions: base })} />);
    fireEvent(await playerShown(), new Event("error"));
    rerender(<ScanPanel {...props({ duration: null, result: null, playbackOptions: { ...base, preparing: true, canPrepare: false, preparedSeconds: 15 } })} />);
    expect(screen.getByRole("progressbar", { name: "Playback preparation progress" })).not.toHaveAttribute("value");
    rerender(<ScanPanel {...props({ duration: null, result: null, playbackOptions: base })} />);
    expect(screen.getByRole("button", { name: "Prepare compatible playback" })).toBeInTheDocument();
  });
});
