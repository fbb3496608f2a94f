// What the page shell hands the player, through the scan panel.

export interface PlaybackOptions {
  /** The open movie's playback key ("movie-N"); null when it holds several video tracks and needs a copy. */
  originalKey: string | null;
  /** The playback copy's key ("preview-N") once prepared; null before. */
  compatibleKey: string | null;
  /** FFmpeg was found when the movie was opened and no task runs. */
  canPrepare: boolean;
  ffmpegAvailable: boolean;
  /** A playback copy is being made. */
  preparing: boolean;
  /** Seconds of the copy written so far; null before the first message. */
  preparedSeconds: number | null;
  /** Starts making the copy; the shell then hands its key back as `compatibleKey`. */
  onPrepare: () => void;
  onCancelPreparation: () => void;
}
