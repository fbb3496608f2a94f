// The page's side of in-app updates: when to ask the shell's updater, what to
// remember in local storage, and the state the update notice shows. The shell
// does the fetching, signature check, download and install.
import { useCallback, useEffect, useRef, useState } from "react";
import { Channel, invoke, isInShell, listen } from "../shell";

export const AUTOMATIC_KEY = "morbakuvet:qc:update-check";
export const LAST_CHECK_KEY = "morbakuvet:qc:update-last-check";
export const CHECK_TIMEOUT_MS = 15_000;
export const FIRST_CHECK_DELAY_MS = 10_000;
export const RECHECK_INTERVAL_MS = 3_600_000;
export const CHECK_AGE_MS = 86_400_000;

const CHECK_FAILED = "Couldn’t check for updates. Verify your connection and try again.";
const INSTALL_FAILED = "Couldn’t install the update. Check for updates to try again.";

/** What the shell's updater answers when it finds a newer release. */
export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** A found update: its version and notes, and the operations that install and release it. */
export interface FoundUpdate {
  version: string;
  body: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export type UpdateStatus =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "current"; version: string }
  | { kind: "available"; update: FoundUpdate }
  | { kind: "installing"; version: string; fraction?: number }
  | { kind: "installed"; version: string }
  | { kind: "error"; message: string };

/** The update state handed to the notice as `updates`. */
export interface UpdateState {
  ready: boolean | null;
  open: boolean;
  status: UpdateStatus;
  installing: boolean;
  automatic: boolean;
  setAutomatic(on: boolean): void;
  install(): void;
  dismissUpdate(): void;
}

export interface UpdateChecks {
  updates: UpdateState;
  /** What the Help menu's "Check for Updates…" does: open the notice and check by hand. */
  checkForUpdates(): void;
}

function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A device that cannot store keeps working; the next start simply checks again.
  }
}

function foundUpdate(meta: UpdateMetadata): FoundUpdate {
  return {
    version: meta.version,
    body: meta.body ?? null,
    async downloadAndInstall(onEvent) {
      const channel = new Channel<DownloadEvent>(onEvent);
      try {
        await invoke("plugin:updater|download_and_install", { rid: meta.rid, onEvent: channel });
      } finally {
        channel.close();
      }
    },
    async close() {
      await invoke("plugin:resources|close", { rid: meta.rid });
    },
  };
}

function releaseQuietly(update: FoundUpdate): void {
  update.close().catch(() => {});
}

/**
 * Update checks for the top-level component. `inspectionBusy` is true while a
 * page task runs (an install then waits). The page counts as busy while
 * `updates.installing` is true.
 */
export function useUpdateChecks({ inspectionBusy }: { inspectionBusy: boolean }): UpdateChecks {
  const [ready, setReady] = useState<boolean | null>(() => (isInShell() ? null : false));
  const [open, setOpen] = useState(false);
  const [status, setStatusState] = useState<UpdateStatus>({ kind: "idle" });
  const [automatic, setAutomaticState] = useState(() => readStorage(AUTOMATIC_KEY) !== "off");

  // Handlers run from timers, events and awaited calls: they read the latest
  // values through these references rather than from a stale render.
  const readyRef = useRef(ready);
  const statusRef = useRef(status);
  const checkingRef = useRef(false);
  const manualRef = useRef(false);
  const pendingManualRef = useRef(false);
  const inspectionBusyRef = useRef(inspectionBusy);
  readyRef.current = ready;
  inspectionBusyRef.current = inspectionBusy;

  const setStatus = useCallback((next: UpdateStatus) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  const check = useCallback(
    async (manual: boolean) => {
      if (readyRef.current !== true) return;
      const previous = statusRef.current;
      if (previous.kind === "available" || previous.kind === "installed") return;
      if (checkingRef.current) {
        if (manual) manualRef.current = true;
        return;
      }
      checkingRef.current = true;
      manualRef.current = manual;
      setStatus({ kind: "checking" });
      writeStorage(LAST_CHECK_KEY, String(Date.now()));
      try {
        const meta = await invoke<UpdateMetadata | null>("plugin:updater|check", { timeout: CHECK_TIMEOUT_MS });
        if (meta !== null && meta !== undefined) {
          setStatus({ kind: "available", update: foundUpdate(meta) });
          setOpen(true);
        } else if (manualRef.current) {
          setStatus({ kind: "current", version: await invoke<string>("plugin:app|version") });
        } else {
          setStatus(previous);
        }
      } catch (error) {
        console.warn("QC update check failed", error);
        setStatus(manualRef.current ? { kind: "error", message: CHECK_FAILED } : previous);
      } finally {
        checkingRef.current = false;
      }
    },
    [setStatus],
  );

  const checkForUpdates = useCallback(() => {
    setOpen(true);
    if (readyRef.current === null) {
      pendingManualRef.current = true;
    } else {
      void check(true);
    }
  }, [check]);

  // Whether in-app updates are possible is asked once, inside the shell only.
  useEffect(() => {
    if (!isInShell()) return;
    let current = true;
    invoke<boolean>("update_channel_ready").then(
      (answer) => current && setReady(answer === true),
      () => current && setReady(false),
    );
    return () => {
      current = false;
    };
  }, []);

  // A Help-menu request that arrived before the answer runs once it is known.
  useEffect(() => {
    if (ready !== null && pendingManualRef.current) {
      pendingManualRef.current = false;
      void check(true);
    }
  }, [ready, check]);

  useEffect(() => {
    if (!isInShell()) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    listen("qc-check-for-updates", () => checkForUpdates()).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      (error: unknown) => console.error("Could not listen for QC’s update menu", error),
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [checkForUpdates]);

  useEffect(() => {
    if (ready !== true || !automatic) return;
    const test = () => {
      const kind = statusRef.current.kind;
      if (kind !== "idle" && kind !== "current" && kind !== "error") return;
      const last = Number(readStorage(LAST_CHECK_KEY) ?? 0);
      const now = Date.now();
      if (!Number.isFinite(last) || last > now || now - last >= CHECK_AGE_MS) void check(false);
    };
    const first = window.setTimeout(test, FIRST_CHECK_DELAY_MS);
    const hourly = window.setInterval(test, RECHECK_INTERVAL_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(hourly);
    };
  }, [ready, automatic, check]);

  const setAutomatic = useCallback((on: boolean) => {
    writeStorage(AUTOMATIC_KEY, on ? "on" : "off");
    setAutomaticState(on);
  }, []);

  const install = useCallback(async () => {
    const from = statusRef.current;
    if (inspectionBusyRef.current || checkingRef.current) return;
    if (from.kind !== "available" && from.kind !== "installed") return;
    checkingRef.current = true;
    const version = from.kind === "available" ? from.update.version : from.version;
    let installed = from.kind === "installed";
    setStatus({ kind: "installing", version });
    try {
      if (from.kind === "available") {
        let total: number | null = null;
        let received = 0;
        await from.update.downloadAndInstall((event) => {
          if (event.event === "Started") total = event.data.contentLength ?? null;
          else if (event.event === "Progress") received += event.data.chunkLength;
          if (event.event === "Finished") setStatus({ kind: "installing", version, fraction: 1 });
          else if (total !== null && total !== 0)
            setStatus({ kind: "installing", version, fraction: Math.min(1, received / total) });
          else setStatus({ kind: "installing", version });
        });
        installed = true;
        await from.update.close().catch(() => {});
      }
      await invoke("plugin:process|restart");
    } catch (error) {
      console.warn("QC update failed", error);
      if (installed) {
        setStatus({ kind: "installed", version });
      } else {
        setStatus({ kind: "error", message: INSTALL_FAILED });
        if (from.kind === "available") releaseQuietly(from.update);
      }
    } finally {
      checkingRef.current = false;
    }
  }, [setStatus]);

  const dismissUpdate = useCallback(() => {
    const current = statusRef.current;
    if (current.kind === "available" && !checkingRef.current) {
      releaseQuietly(current.update);
      setStatus({ kind: "idle" });
    }
    setOpen(false);
  }, [setStatus]);

  return {
    updates: {
      ready,
      open,
      status,
      installing: status.kind === "installing",
      automatic,
      setAutomatic,
      install: () => void install(),
      dismissUpdate,
    },
    checkForUpdates,
  };
}
