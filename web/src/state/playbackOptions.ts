// What the page shell hands the movie player: which media to play and how a
// compatible playback copy is made.

export interface PlaybackOptions {
  /** The open movie's key ("movie-N"); null when the movie needs a playback copy (several video tracks). */
  originalKey: string | null;
  /** The playback copy's key ("preview-N") once one is made; null before. */
  compatibleKey: string | null;
  /** FFmpeg is available and the page is not busy. */
  canPrepare: boolean;
  ffmpegAvailable: boolean;
  /** The page's running task is the playback preparation. */
  preparing: boolean;
  /** Seconds of the copy written so far; null before the first message. */
  preparedSeconds: number | null;
  onPrepare: () => void;
  onCancelPreparation: () => void;
}
