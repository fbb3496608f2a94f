// The contract between the page and the desktop shell. The shell injects
// `window.__QC_SHELL__` at document start (main frame only); nothing else in the
// page touches it. Components use the functions of ./index.ts.
export interface ShellTransport {
  /** Posts one call; resolves with the JSON answer, rejects with the error text. */
  invoke(cmd: string, argsJson: string): Promise<unknown>;
  /** Registers a page-side channel; the shell delivers each posted JSON text to it, in order. */
  registerChannel(onMessage: (jsonText: string) => void): number;
  unregisterChannel(id: number): void;
  /** Base address of the loopback media server, ending in "/". */
  mediaBase: string;
}

declare global {
  interface Window {
    __QC_SHELL__?: ShellTransport;
  }
}

export function transport(): ShellTransport | undefined {
  return typeof window === "undefined" ? undefined : window.__QC_SHELL__;
}
