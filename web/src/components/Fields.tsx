// Label and value pairs of the page's field lists.

import type { ReactNode } from "react";
import { MISSING_VALUE } from "../lib/format";

export function FieldList({ className, children }: { className?: string; children: ReactNode }) {
  return <dl className={className === undefined ? "fields" : `fields ${className}`}>{children}</dl>;
}

/** One pair; a missing value shows "—". */
export function Field({ label, value, className }: { label: string; value: ReactNode; className?: string }) {
  return (
    <div className={className === undefined ? "field" : `field ${className}`}>
      <dt>{label}</dt>
      <dd>{value ?? MISSING_VALUE}</dd>
    </div>
  );
}
