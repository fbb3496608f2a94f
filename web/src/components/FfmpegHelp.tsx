// Where the page asks for FFmpeg: a sentence and a button that opens the
// installation guide in the system browser.

import { useState } from "react";
import { FFMPEG_GUIDE_ADDRESS } from "../maker";
import { invoke } from "../shell";

export type FfmpegHelpAction = "scan" | "speed" | "scanFallback" | "audio" | "playback";

const ACTION_TEXT: Readonly<Record<FfmpegHelpAction, string>> = {
  scan: "Scanning this file requires FFmpeg.",
  speed: "FFmpeg can speed up scans. Automatic mode selects it when available.",
  scanFallback: "Try scanning this file in compatibility mode with FFmpeg.",
  audio: "FFmpeg can check additional audio formats and track layouts.",
  playback: "Making a playback copy requires FFmpeg.",
};

export function ffmpegHelpText(action: FfmpegHelpAction): string {
  return `${ACTION_TEXT[action]} Install it, then reopen Morbakuvet QC.`;
}

export function FfmpegHelp({ action }: { action: FfmpegHelpAction }) {
  const [openFailed, setOpenFailed] = useState(false);

  const openGuide = async () => {
    try {
      await invoke("open_ffmpeg_install_help");
      setOpenFailed(false);
    } catch (error) {
      console.error("Opening the FFmpeg guide failed:", error);
      setOpenFailed(true);
    }
  };

  return (
    <div className="ffmpeg-help" data-action={action}>
      <div className="ffmpeg-help-row">
        <p className="muted">{ffmpegHelpText(action)}</p>
        <button type="button" className="secondary" onClick={() => void openGuide()}>
          Install FFmpeg
        </button>
      </div>
      {openFailed && <p role="alert">Open {FFMPEG_GUIDE_ADDRESS} in your browser.</p>}
    </div>
  );
}
