// The row that explains what FFmpeg would add and opens its installation guide.

import { useState } from "react";
import { invoke } from "../shell";

export type FfmpegHelpAction = "scan" | "speed" | "scanFallback" | "audio" | "playback";

const ACTION_TEXT: Record<FfmpegHelpAction, string> = {
  scan: "Scanning this file requires FFmpeg.",
  speed: "FFmpeg can speed up scans. Automatic mode selects it when available.",
  scanFallback: "Try scanning this file in compatibility mode with FFmpeg.",
  audio: "FFmpeg can check additional audio formats and track layouts.",
  playback: "Making a playback copy requires FFmpeg.",
};

/** The guide's address as the user would type it, for when the program can't open it. */
const INSTALL_GUIDE = "qc.morbakuvet.example/tools/qc/download#install-ffmpeg";

export function FfmpegHelp({ action }: { action: FfmpegHelpAction }) {
  const [openFailed, setOpenFailed] = useState(false);
  const openGuide = () => {
    invoke("open_ffmpeg_install_help").then(
      () => setOpenFailed(false),
      () => setOpenFailed(true),
    );
  };
  return (
    <div className="ffmpeg-help">
      <p className="muted">{ACTION_TEXT[action]} Install it, then reopen Morbakuvet QC.</p>
      <button type="button" className="secondary" onClick={openGuide}>
        Install FFmpeg
      </button>
      {openFailed && <p role="alert">Open {INSTALL_GUIDE} in your browser.</p>}
    </div>
  );
}
