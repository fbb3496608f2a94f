// The built-in player: the video element on the playback key's address and,
// when the web view can't play the movie, the way to a compatible copy.

import { useEffect, useState } from "react";
import { mediaUrl } from "../shell";
import { FfmpegHelp } from "./FfmpegHelp";
import type { PlaybackController } from "../state/PlaybackController";
import type { PlaybackOptions } from "../state/playbackOptions";

export interface MoviePlayerProps {
  player: PlaybackController;
  options: PlaybackOptions;
}

/**
 * False until the frame after the first render has been painted. A new video
 * element sets up the web view's media pipeline on the page's own thread; done
 * in the same frame as a newly opened movie's details, it holds them back.
 */
function usePaintedOnce(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A task queued from an animation frame runs once that frame is painted.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return painted;
}

export function MoviePlayer({ player, options }: MoviePlayerProps) {
  const painted = usePaintedOnce();
  return (
    <div className="movie-player">
      {player.mediaKey !== null && !painted && <div className="movie-video" aria-hidden="true" />}
      {player.mediaKey !== null && painted && (
        // A new element for every key, so a copy starts clean of the original's error.
        <video
          key={player.mediaKey}
          className="movie-video"
          aria-label="Movie playback"
          controls
          playsInline
          preload="metadata"
          src={mediaUrl(player.mediaKey)}
          {...player.video}
        />
      )}
      {player.playError && !player.failed && (
        <p className="muted" role="status">
          Playback couldn’t start. Try the player’s Play button.
        </p>
      )}
      {player.failed && <PlaybackHelp player={player} options={options} />}
    </div>
  );
}

function PlaybackHelp({ player, options }: MoviePlayerProps) {
  if (options.preparing) {
    const { preparedSeconds } = options;
    const { duration } = player;
    const value =
      preparedSeconds !== null && duration !== null && duration !== 0
        ? Math.min(100, (preparedSeconds / duration) * 100)
        : undefined;
    return (
      <div className="playback-help">
        <progress aria-label="Playback preparation progress" max={100} value={value} />
        <p className="muted" role="status">
          Preparing compatible playback…
        </p>
        <button type="button" className="secondary" onClick={options.onCancelPreparation}>
          Cancel preparation
        </button>
      </div>
    );
  }
  const noCopy = options.compatibleKey === null;
  return (
    <div className="playback-help">
      <p className="muted" role="status">
        {player.mediaKey === null
          ? "This movie has multiple video tracks. A playback copy uses the same track as the scan."
          : "This movie couldn’t play in the built-in player."}
      </p>
      <p className="muted">You can still scan the movie and review the timestamps.</p>
      {options.canPrepare && noCopy && (
        <button type="button" className="secondary" onClick={player.prepare}>
          Prepare compatible playback
        </button>
      )}
      {!options.ffmpegAvailable && noCopy && (
        <div className="playback-help-ffmpeg">
          <FfmpegHelp action="playback" />
        </div>
      )}
    </div>
  );
}
