// "File details": what the movie holds, as read when it was opened.

import { memo } from "react";
import { groupedNumber, PICTURE_CODE_TABLE, pictureValueText, sizeText, timeText } from "../lib/format";
import type { AudioTrack, MovieInspection, VideoTrack } from "../types";
import { Field, FieldList } from "./Fields";

export interface FileDetailsProps {
  inspection: MovieInspection;
  expanded: boolean;
  onExpandedChange: (expanded: boolean) => void;
}

function containerText(brand: string | null): string | null {
  return brand === "qt" ? "QuickTime (MOV)" : brand;
}

function resolutionText(video: VideoTrack): string | null {
  return video.width && video.height ? `${video.width} × ${video.height}` : null;
}

function VideoFields({ video }: { video: VideoTrack }) {
  return (
    <FieldList>
      <Field label="Codec" value={video.profile ?? video.fourcc} />
      <Field label="Codec ID" value={video.fourcc} />
      <Field label="Resolution" value={resolutionText(video)} />
      <Field label="Frame rate" value={video.averageFps === null ? null : `${video.averageFps.toFixed(3)} fps`} />
      <Field label="Frames" value={groupedNumber(video.frameCount)} />
      {PICTURE_CODE_TABLE.map(({ fact, label }) => {
        const text = pictureValueText(fact, video.picture);
        return text === null ? null : <Field key={fact} label={label} value={text} />;
      })}
      <Field label="Timecode track" value={video.hasTimecode ? "Present" : "Absent"} />
    </FieldList>
  );
}

function AudioFields({ track }: { track: AudioTrack }) {
  return (
    <FieldList className="track-fields">
      <Field label="Codec" value={track.codec === "aac" ? "AAC" : track.codec} />
      <Field label="Sample rate" value={track.sampleRate ? `${groupedNumber(track.sampleRate)} Hz` : null} />
      <Field label="Channels" value={track.channels} />
      <Field label="Layout" value={track.layout} />
    </FieldList>
  );
}

export const FileDetails = memo(function FileDetails({ inspection, expanded, onExpandedChange }: FileDetailsProps) {
  const { video, audio } = inspection;
  return (
    <section className="panel file-info" aria-label="File details">
      <details
        className="report-disclosure"
        open={expanded}
        onToggle={(e) => onExpandedChange(e.currentTarget.open)}
      >
        <summary>
          <span className="panel-title">File details</span>
          {!expanded && <span className="collapsed-detail muted">{inspection.fileName}</span>}
        </summary>
        <div className="report-disclosure-body">
          <FieldList className="file-fields">
            <Field className="file-name" label="Filename" value={<h2>{inspection.fileName}</h2>} />
            <Field label="Size" value={sizeText(inspection.fileBytes)} />
            <Field label="Duration" value={timeText(inspection.durationSeconds)} />
            <Field label="Container" value={containerText(inspection.brand)} />
            <Field label="Info" value={`Opened in ${groupedNumber(inspection.elapsedMs)} ms`} />
          </FieldList>
          <section className="track-info" aria-label="Video">
            <h3>Video</h3>
            {video === null ? <p className="muted">No video track found.</p> : <VideoFields video={video} />}
          </section>
          <section className="track-info" aria-label="Audio">
            <h3>Audio</h3>
            {audio.length === 0 ? (
              <p className="muted">No audio tracks found.</p>
            ) : (
              <div className="audio-tracks">
                {audio.map((track) => (
                  <div className="audio-track" key={track.trackNumber}>
                    {audio.length > 1 && <h4>Track {track.trackNumber}</h4>}
                    <AudioFields track={track} />
                  </div>
                ))}
              </div>
            )}
          </section>
        </div>
      </details>
    </section>
  );
});
