// Where the update checker and the Legal dialog join the page. Until they
// exist these stand in: nothing installs, no notice and no dialog shows.
// Replace the three exports with the real hook and components.

export interface PageUpdates {
  /** An update is being installed: the page counts as busy. */
  installing: boolean;
  /** The update notice is open. */
  noticeOpen: boolean;
}

export function usePageUpdates(): PageUpdates {
  return { installing: false, noticeOpen: false };
}

export function UpdateNoticeSlot(_props: { updates: PageUpdates; inspectionBusy: boolean }) {
  return null;
}

export function LegalDialogSlot() {
  return null;
}
