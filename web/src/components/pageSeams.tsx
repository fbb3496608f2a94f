// Where the update checker and the Legal dialog join the page.
import LegalDialog from "./LegalDialog";
import UpdateNotice from "./UpdateNotice";
import { useUpdateChecks, type UpdateState } from "../updates/useUpdateChecks";

export type PageUpdates = UpdateState;

/** The update state; `inspectionBusy` (a page task runs) holds installs back. */
export function usePageUpdates({ inspectionBusy }: { inspectionBusy: boolean }): PageUpdates {
  return useUpdateChecks({ inspectionBusy }).updates;
}

export const UpdateNoticeSlot = UpdateNotice;
export const LegalDialogSlot = LegalDialog;
