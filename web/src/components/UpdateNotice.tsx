// The update notice under the page header: what the update check found, the
// automatic-check preference, and the install and dismiss actions.
import type { UpdateState, UpdateStatus } from "../updates/useUpdateChecks";
import "./UpdateNotice.css";

export function updateMessage(ready: boolean | null, status: UpdateStatus): string {
  if (ready === null) return "Checking this build’s update settings…";
  if (ready === false) return "In-app updates are available in signed releases.";
  switch (status.kind) {
    case "idle":
      return "Use Help → Check for Updates to check again.";
    case "checking":
      return "Checking for updates…";
    case "current":
      return `You’re up to date. Morbakuvet QC ${status.version} is the latest version.`;
    case "available":
      return `Morbakuvet QC ${status.update.version} is ready to install.`;
    case "installing":
      if (status.fraction === 1) return `Installing Morbakuvet QC ${status.version}…`;
      return (
        `Downloading Morbakuvet QC ${status.version}…` +
        (status.fraction === undefined ? "" : ` ${Math.round(status.fraction * 100)}%`)
      );
    case "installed":
      return `Morbakuvet QC ${status.version} is installed. Restart to finish updating.`;
    case "error":
      return status.message;
  }
}

export interface UpdateNoticeProps {
  updates: UpdateState;
  /** A page task is running: restarting waits until it ends. */
  inspectionBusy: boolean;
}

export default function UpdateNotice({ updates, inspectionBusy }: UpdateNoticeProps) {
  const { ready, status } = updates;
  const isError = status.kind === "error";
  const offersRestart = status.kind === "available" || status.kind === "installed";
  const notes = status.kind === "available" ? status.update.body : null;
  return (
    <aside className={isError ? "update-notice update-notice-error" : "update-notice"} aria-label="App updates">
      <p className="update-message" role={isError ? "alert" : "status"}>
        {updateMessage(ready, status)}
      </p>
      {notes ? (
        <details className="update-notes">
          <summary>What’s new</summary>
          <div className="update-notes-body">{notes}</div>
        </details>
      ) : null}
      {offersRestart && inspectionBusy ? (
        <p className="muted">Finish or cancel the current inspection to restart.</p>
      ) : null}
      {ready === true ? (
        <label className="update-automatic">
          <input
            type="checkbox"
            checked={updates.automatic}
            onChange={(event) => updates.setAutomatic(event.currentTarget.checked)}
          />
          Check for updates automatically
        </label>
      ) : null}
      {status.kind === "installing" ? null : (
        <div className="update-actions">
          {offersRestart ? (
            <button type="button" disabled={inspectionBusy} onClick={() => updates.install()}>
              {status.kind === "available" ? "Restart to update" : "Restart now"}
            </button>
          ) : null}
          {status.kind === "available" ? (
            <button type="button" onClick={() => updates.dismissUpdate()}>
              Later
            </button>
          ) : null}
          <button
            type="button"
            className="dismiss-update"
            aria-label="Dismiss update notice"
            onClick={() => updates.dismissUpdate()}
          >
            ×
          </button>
        </div>
      )}
    </aside>
  );
}
