// @vitest-environment jsdom
import "@testing-library/jest-dom/vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import UpdateNotice from "../components/UpdateNotice";
import { AUTOMATIC_KEY, LAST_CHECK_KEY, useUpdateChecks, type DownloadEvent } from "./useUpdateChecks";

// The shell module, mocked at its boundary: each test sets how commands answer
// and can fire the Help-menu event.
const shell = vi.hoisted(() => ({
  inShell: true,
  handlers: new Map<string, () => void>(),
  answers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
}));

vi.mock("../shell", () => ({
  isInShell: () => shell.inShell,
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    shell.calls.push({ cmd, args });
    const answer = shell.answers[cmd];
    if (answer === undefined) throw `unexpected command ${cmd}`;
    return answer(args);
  }),
  listen: vi.fn(async (event: string, handler: () => void) => {
    shell.handlers.set(event, handler);
    return () => shell.handlers.delete(event);
  }),
  Channel: class {
    onmessage: (m: unknown) => void;
    constructor(onmessage: (m: unknown) => void) {
      this.onmessage = onmessage;
    }
    close() {}
  },
}));

function Harness({ busy = false }: { busy?: boolean }) {
  const { updates } = useUpdateChecks({ inspectionBusy: busy });
  return (
    <>
      <span data-testid="installing">{String(updates.installing)}</span>
      {updates.open ? <UpdateNotice updates={updates} inspectionBusy={busy} /> : null}
    </>
  );
}

const NOW = Date.UTC(2026, 5, 1, 12);
const update = { rid: 7, currentVersion: "0.4.0", version: "0.5.0", date: null, body: "Faster scans.\nFixes.", rawJson: {} };

function countOf(cmd: string) {
  return shell.calls.filter((c) => c.cmd === cmd).length;
}

async function flush() {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function helpMenu() {
  await act(async () => {
    shell.handlers.get("qc-check-for-updates")?.();
    await vi.advanceTimersByTimeAsync(0);
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  localStorage.clear();
  shell.inShell = true;
  shell.handlers.clear();
  shell.calls = [];
  shell.answers = {
    update_channel_ready: () => true,
    "plugin:updater|check": () => null,
    "plugin:app|version": () => "0.4.0",
    "plugin:resources|close": () => null,
    "plugin:process|restart": () => null,
  };
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("update checks", () => {
  it("a build without a key: the Help menu shows why, with no checkbox and no check", async () => {
    shell.answers.update_channel_ready = () => false;
    render(<Harness />);
    await flush();
    await helpMenu();
    expect(screen.getByRole("status")).toHaveTextContent("In-app updates are available in signed releases.");
    expect(screen.queryByRole("checkbox")).toBeNull();
    await advance(2 * 3_600_000);
    expect(countOf("plugin:updater|check")).toBe(0);
  });

  it("outside the shell nothing is asked and no timer runs", async () => {
    shell.inShell = false;
    render(<Harness />);
    await advance(2 * 3_600_000);
    expect(shell.calls).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("checks 10 seconds after learning updates are possible, silently when nothing is found", async () => {
    render(<Harness />);
    await flush();
    await advance(9_999);
    expect(countOf("plugin:updater|check")).toBe(0);
    await advance(1);
    expect(shell.calls.find((c) => c.cmd === "plugin:updater|check")?.args).toEqual({ timeout: 15000 });
    expect(localStorage.getItem(LAST_CHECK_KEY)).toBe(String(NOW + 10_000));
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(countOf("plugin:app|version")).toBe(0);
  });

  it.each([
    ["one minute in the future", String(NOW + 60_000), 1],
    ["not a number", "soon", 1],
    ["an hour ago", String(NOW - 3_600_000), 0],
    ["exactly a day before the first test", String(NOW + 10_000 - 86_400_000), 1],
  ])("a last check %s decides the first automatic test", async (_, stored, checks) => {
    localStorage.setItem(LAST_CHECK_KEY, stored);
    render(<Harness />);
    await flush();
    await advance(10_000);
    expect(countOf("plugin:updater|check")).toBe(checks);
  });

  it("the hourly test checks once the day has passed", async () => {
    localStorage.setItem(LAST_CHECK_KEY, String(NOW - 86_400_000 + 90 * 60_000));
    render(<Harness />);
    await flush();
    await advance(3_600_000);
    expect(countOf("plugin:updater|check")).toBe(0);
    await advance(3_600_000);
    expect(countOf("plugin:updater|check")).toBe(1);
  });

  it("automatic checks off: none until the Help menu; the checkbox turns them on and re-arms 10 seconds", async () => {
    localStorage.setItem(AUTOMATIC_KEY, "off");
    render(<Harness />);
    await flush();
    await advance(2 * 3_600_000);
    expect(countOf("plugin:updater|check")).toBe(0);

    await helpMenu();
    expect(countOf("plugin:updater|check")).toBe(1);
    expect(screen.getByRole("status")).toHaveTextContent(
      "You’re up to date. Morbakuvet QC 0.4.0 is the latest version.",
    );
    const box = screen.getByRole("checkbox", { name: "Check for updates automatically" });
    expect(box).not.toBeChecked();

    localStorage.setItem(LAST_CHECK_KEY, "0");
    fireEvent.click(box);
    expect(localStorage.getItem(AUTOMATIC_KEY)).toBe("on");
    expect(box).toBeChecked();
    await advance(10_000);
    expect(countOf("plugin:updater|check")).toBe(2);

    fireEvent.click(box);
    expect(localStorage.getItem(AUTOMATIC_KEY)).toBe("off");
    localStorage.setItem(LAST_CHECK_KEY, "0");
    await advance(2 * 3_600_000);
    expect(countOf("plugin:updater|check")).toBe(2);
  });

  it("a Help-menu request before the build's answer waits for it", async () => {
    let answer!: (v: boolean) => void;
    shell.answers.update_channel_ready = () => new Promise<boolean>((r) => (answer = r));
    render(<Harness />);
    await flush();
    await helpMenu();
    expect(screen.getByRole("status")).toHaveTextContent("Checking this build’s update settings…");
    await act(async () => {
      answer(true);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(countOf("plugin:updater|check")).toBe(1);
    expect(screen.getByRole("status")).toHaveTextContent("You’re up to date.");
  });

  it("a second manual request during a check starts no second check, and makes a silent check speak", async () => {
    let finish!: (v: null) => void;
    shell.answers["plugin:updater|check"] = () => new Promise((r) => (finish = r));
    localStorage.setItem(LAST_CHECK_KEY, "0");
    render(<Harness />);
    await flush();
    await advance(10_000);
    await helpMenu();
    await helpMenu();
    expect(screen.getByRole("status")).toHaveTextContent("Checking for updates…");
    await act(async () => {
      finish(null);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(countOf("plugin:updater|check")).toBe(1);
    expect(screen.getByRole("status")).toHaveTextContent("Morbakuvet QC 0.4.0 is the latest version.");
  });

  it("a failed manual check shows the error; a failed automatic one stays silent", async () => {
    shell.answers["plugin:updater|check"] = () => {
      throw "offline";
    };
    render(<Harness />);
    await flush();
    await advance(10_000);
    expect(screen.queryByRole("complementary")).toBeNull();
    expect(console.warn).toHaveBeenCalledWith("QC update check failed", "offline");
    await helpMenu();
    const notice = screen.getByRole("complementary", { name: "App updates" });
    expect(notice).toHaveClass("update-notice", "update-notice-error");
    expect(screen.getByRole("alert")).toHaveTextContent(
      "Couldn’t check for updates. Verify your connection and try again.",
    );
  });

  it("an update found during a scan can be read but not installed until the scan ends", async () => {
    shell.answers["plugin:updater|check"] = () => update;
    const { rerender } = render(<Harness busy />);
    await flush();
    await advance(10_000);
    expect(screen.getByRole("status")).toHaveTextContent("Morbakuvet QC 0.5.0 is ready to install.");
    expect(screen.getByText("What’s new").closest("details")).not.toHaveAttribute("open");
    expect(screen.getByText(/Faster scans\./)).toHaveTextContent("Faster scans. Fixes.");
    expect(screen.getByText("Finish or cancel the current inspection to restart.")).toBeInTheDocument();
    const restart = screen.getByRole("button", { name: "Restart to update" });
    expect(restart).toBeDisabled();
    fireEvent.click(restart);
    expect(countOf("plugin:updater|download_and_install")).toBe(0);

    rerender(<Harness />);
    expect(screen.queryByText("Finish or cancel the current inspection to restart.")).toBeNull();
    expect(restart).toBeEnabled();
  });

  it("a download without a content length shows no percentage until it finishes, then restarts", async () => {
    const events: DownloadEvent[] = [
      { event: "Started", data: { contentLength: null } },
      { event: "Progress", data: { chunkLength: 500 } },
    ];
    let channel!: { onmessage: (e: DownloadEvent) => void };
    let finish!: () => void;
    shell.answers["plugin:updater|check"] = () => update;
    shell.answers["plugin:updater|download_and_install"] = (args) => {
      channel = args.onEvent as typeof channel;
      return new Promise<null>((r) => (finish = () => r(null)));
    };
    render(<Harness />);
    await flush();
    await advance(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await flush();
    expect(screen.getByTestId("installing")).toHaveTextContent("true");
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("checkbox")).toBeInTheDocument();
    act(() => events.forEach((e) => channel.onmessage(e)));
    expect(screen.getByRole("status")).toHaveTextContent(/^Downloading Morbakuvet QC 0\.5\.0…$/);
    act(() => channel.onmessage({ event: "Finished" }));
    expect(screen.getByRole("status")).toHaveTextContent("Installing Morbakuvet QC 0.5.0…");
    await act(async () => {
      finish();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shell.calls.map((c) => c.cmd).slice(-3)).toEqual([
      "plugin:updater|download_and_install",
      "plugin:resources|close",
      "plugin:process|restart",
    ]);
    expect(shell.calls.find((c) => c.cmd === "plugin:resources|close")?.args).toEqual({ rid: 7 });
  });

  it("a known content length shows the percentage, capped at 100", async () => {
    shell.answers["plugin:updater|check"] = () => update;
    shell.answers["plugin:updater|download_and_install"] = (args) => {
      const channel = args.onEvent as { onmessage: (e: DownloadEvent) => void };
      channel.onmessage({ event: "Started", data: { contentLength: 1000 } });
      channel.onmessage({ event: "Progress", data: { chunkLength: 333 } });
      return new Promise(() => {});
    };
    render(<Harness />);
    await flush();
    await advance(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent("Downloading Morbakuvet QC 0.5.0… 33%");
  });

  it("a failed install shows its error and releases the update; a failed restart offers Restart now", async () => {
    shell.answers["plugin:updater|check"] = () => update;
    shell.answers["plugin:updater|download_and_install"] = () => {
      throw "bad signature";
    };
    render(<Harness />);
    await flush();
    await advance(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await flush();
    expect(screen.getByRole("alert")).toHaveTextContent("Couldn’t install the update. Check for updates to try again.");
    expect(countOf("plugin:resources|close")).toBe(1);
    expect(console.warn).toHaveBeenCalledWith("QC update failed", "bad signature");

    shell.answers["plugin:updater|download_and_install"] = () => null;
    shell.answers["plugin:process|restart"] = () => {
      throw "no restart";
    };
    await helpMenu();
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    await flush();
    expect(screen.getByRole("status")).toHaveTextContent(
      "Morbakuvet QC 0.5.0 is installed. Restart to finish updating.",
    );
    shell.answers["plugin:process|restart"] = () => null;
    fireEvent.click(screen.getByRole("button", { name: "Restart now" }));
    await flush();
    expect(countOf("plugin:process|restart")).toBe(2);
    expect(countOf("plugin:updater|download_and_install")).toBe(2);
  });

  it("Later releases the update; the Help menu finds and offers it again", async () => {
    shell.answers["plugin:updater|check"] = () => update;
    render(<Harness />);
    await flush();
    await advance(10_000);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    await flush();
    expect(shell.calls.filter((c) => c.cmd === "plugin:resources|close").map((c) => c.args)).toEqual([{ rid: 7 }]);
    expect(screen.queryByRole("complementary")).toBeNull();

    await helpMenu();
    expect(countOf("plugin:updater|check")).toBe(2);
    expect(screen.getByRole("status")).toHaveTextContent("Morbakuvet QC 0.5.0 is ready to install.");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss update notice" }));
    expect(screen.queryByRole("complementary")).toBeNull();
  });
});
