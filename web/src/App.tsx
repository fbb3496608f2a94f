// The page: lays out the panels with the state and commands of usePage, which holds the
// page's state and is the one place that runs the back end's commands.

import { DeliveryChecks } from "./components/DeliveryChecks";
import { FfmpegHelp } from "./components/FfmpegHelp";
import { FileDetails } from "./components/FileDetails";
import { FramePreview } from "./components/FramePreview";
import LegalDialog from "./components/LegalDialog";
import { ScanDetails } from "./components/ScanDetails";
import { ScanPanel } from "./components/ScanPanel";
import { TechnicalDetails } from "./components/TechnicalDetails";
import UpdateNotice from "./components/UpdateNotice";
import type { BusyTask, Interruption } from "./state/pageState";
import { usePage } from "./state/usePage";

function ScanButton(props: {
  busyTask: BusyTask | null;
  busy: boolean;
  canScan: boolean;
  interruption: Interruption;
  onScan: () => void;
  onStop: () => void;
}) {
  if (props.busyTask === "scanning") {
    // Stays focusable while the stop request is under way, but does nothing.
    const inert = props.interruption === "stopping";
    return (
      <button type="button" className="secondary" aria-disabled={inert || undefined} onClick={inert ? undefined : props.onStop}>
        Cancel scan
      </button>
    );
  }
  if (props.busyTask === "identifying") {
    // The skip control lives in the scan panel during identification.
    return (
      <button type="button" aria-disabled="true">
        Scan movie
      </button>
    );
  }
  return (
    <button type="button" disabled={props.busy || !props.canScan} onClick={props.onScan}>
      Scan movie
    </button>
  );
}

export default function App() {
  const page = usePage();
  const { state, updates, busy, inspection, video, canScan, scanning, deliveryResult, playbackOptions } = page;
  const { movie, task: busyTask, scan, review, error: pageError } = state;

  return (
    <main className="app">
      <header className="app-header">
        <h1>Movie inspector</h1>
        <button
          type="button"
          className={video !== null && canScan ? "secondary" : undefined}
          disabled={busy}
          data-early-open=""
          onClick={page.openMovie}
        >
          Open movie…
        </button>
      </header>
      <LegalDialog />
      {updates.open && <UpdateNotice updates={updates} inspectionBusy={busyTask !== null} />}
      {state.dropNotice && (
        <p className="notice" role="status">
          {busy ? "Finish or cancel the current task before dropping another movie." : "Drop the movie again to open it."}
        </p>
      )}
      {busyTask === "opening" && (
        <p className="notice" role="status">
          Opening movie…
        </p>
      )}
      {pageError !== null && (
        <section className="panel error">
          <p role="alert">{pageError.message}</p>
          {pageError.detail !== "" && <TechnicalDetails text={pageError.detail} />}
          {pageError.tryFfmpeg && <FfmpegHelp action="scanFallback" />}
        </section>
      )}
      {movie !== null && inspection !== null && deliveryResult !== null && playbackOptions !== null && (
        <div className="report" key={movie.playbackKey}>
          <FileDetails inspection={inspection} expanded={state.fileDetailsExpanded} onExpandedChange={page.setFileDetailsExpanded} />
          <DeliveryChecks
            settings={state.deliverySettings}
            result={deliveryResult}
            audio={inspection.audio}
            expanded={state.deliveryExpanded}
            onExpandedChange={page.setDeliveryExpanded}
            onChange={page.setDeliverySettings}
          />
          {video !== null && (
            <ScanPanel
              key={inspection.fileName}
              duration={inspection.durationSeconds}
              audio={inspection.audio}
              progress={scan.progress}
              result={scanning ? null : scan.report}
              isScanning={scanning}
              hashPercent={scan.hashPercent}
              exportStatus={review.exportStatus}
              review={review.choices}
              reviewWarning={review.warning}
              onReview={page.recordReview}
              onExport={page.exportReview}
              onSkipIdentification={page.stopScan}
              exporting={busyTask === "exporting"}
              busy={busy}
              interruption={scan.interruption}
              playbackOptions={playbackOptions}
              actions={
                <ScanButton
                  busyTask={busyTask}
                  busy={busy}
                  canScan={canScan}
                  interruption={scan.interruption}
                  onScan={page.scan}
                  onStop={page.stopScan}
                />
              }
            >
              {!canScan && <FfmpegHelp action="scan" />}
              <ScanDetails
                ffmpegAvailable={page.ffmpegAvailable}
                canScan={canScan}
                canChooseMethod={page.canChooseMethod}
                nextScanLabel={page.nextScanLabel}
                decoderSource={page.decoderSource}
                scanning={scanning}
                lastReport={scan.report}
                scanMethod={scan.method}
                onScanMethodChange={page.setScanMethod}
                busy={busy}
              />
            </ScanPanel>
          )}
          {video !== null && video.nativeAv && (
            <FramePreview
              video={video}
              audio={inspection.audio}
              busy={busy}
              sampling={busyTask === "sampling"}
              onPreview={page.onPreviewFrames}
            />
          )}
        </div>
      )}
      {movie === null && !busy && pageError === null && (
        <section className="panel empty">
          <p>Drop a MOV, MP4, or M4V here, or choose Open movie.</p>
        </section>
      )}
    </main>
  );
}
