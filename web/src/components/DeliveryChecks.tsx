// "Delivery checks": the open movie against a delivery preset and a loudness target.

import { memo, useId, type ReactNode } from "react";
import {
  ANY_FRAME_SIZE_LABEL,
  AUDIO_LAYOUTS,
  CODECS,
  CUSTOM_FRAME_SIZE_LABEL,
  DELIVERY_PRESETS,
  DELIVERY_STATUS_TEXT,
  deliverySummaryDetail,
  deliveryTrackOptionText,
  FRAME_SIZES,
  frameSizeOptionText,
  LOUDNESS_TARGETS,
  needsDeliveryTrackChoice,
  presetNote,
  withPreset,
  type AudioLayoutKey,
  type CodecKey,
  type DeliveryPreset,
  type DeliveryResult,
  type DeliverySettings,
  type LoudnessTarget,
  type SizeChoice,
} from "../lib/delivery";
import { PICTURE_CODE_TABLE } from "../lib/format";
import type { AudioTrack } from "../types";

export interface DeliveryChecksProps {
  settings: DeliverySettings;
  result: DeliveryResult;
  audio: readonly AudioTrack[];
  expanded: boolean;
  onExpandedChange: (expanded: boolean) => void;
  onChange: (settings: DeliverySettings) => void;
}

/** A labelled control in the settings grid. */
function Control({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="control">
      <label htmlFor={id}>{label}</label>
      {children(id)}
    </div>
  );
}

interface Option {
  value: string;
  label: string;
}

function SelectControl({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
}) {
  return (
    <Control label={label}>
      {(id) => (
        <select id={id} value={value} onChange={(e) => onChange(e.target.value)}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </Control>
  );
}

function NumberControl({
  label,
  value,
  min,
  step,
  onChange,
}: {
  label: string;
  value: string;
  min?: number;
  step: string;
  onChange: (value: string) => void;
}) {
  return (
    <Control label={label}>
      {(id) => (
        <input id={id} type="number" value={value} min={min} step={step} onChange={(e) => onChange(e.target.value)} />
      )}
    </Control>
  );
}

const SIZE_OPTIONS: readonly Option[] = [
  { value: "any", label: ANY_FRAME_SIZE_LABEL },
  ...FRAME_SIZES.map((s) => ({ value: s.key, label: frameSizeOptionText(s) })),
  { value: "custom", label: CUSTOM_FRAME_SIZE_LABEL },
];

const tableOptions = (table: readonly { key: string; label: string }[]): Option[] =>
  table.map((e) => ({ value: e.key, label: e.label }));

function RequirementControls({ settings, set }: { settings: DeliverySettings; set: (patch: Partial<DeliverySettings>) => void }) {
  const preset = settings.preset;
  return (
    <>
      {preset !== "festival" && (
        <SelectControl
          label="Expected source codec"
          value={settings.codec}
          options={tableOptions(CODECS)}
          onChange={(v) => set({ codec: v as CodecKey })}
        />
      )}
      <SelectControl
        label={preset === "dcp" ? "Target frame size" : "Expected frame size"}
        value={settings.size}
        options={SIZE_OPTIONS}
        onChange={(v) => set({ size: v as SizeChoice })}
      />
      {settings.size === "custom" && (
        <>
          <NumberControl label="Width (pixels)" value={settings.width} min={1} step="1" onChange={(v) => set({ width: v })} />
          <NumberControl label="Height (pixels)" value={settings.height} min={1} step="1" onChange={(v) => set({ height: v })} />
        </>
      )}
      <SelectControl
        label="Expected audio layout"
        value={settings.audioLayout}
        options={tableOptions(AUDIO_LAYOUTS)}
        onChange={(v) => set({ audioLayout: v as AudioLayoutKey })}
      />
    </>
  );
}

function PictureRequirements({ settings, set }: { settings: DeliverySettings; set: (patch: Partial<DeliverySettings>) => void }) {
  return (
    <details className="picture-requirements">
      <summary>Picture requirements</summary>
      <p className="muted">These checks use the file’s metadata. Missing or conflicting values appear as couldn’t verify.</p>
      <div className="delivery-controls">
        {PICTURE_CODE_TABLE.map(({ fact, label, values }) => (
          <SelectControl
            key={fact}
            label={`Expected ${label.toLowerCase()}`}
            value={settings.picture[fact] ?? ""}
            options={[{ value: "", label: "Any" }, ...values.map(([value, name]) => ({ value, label: name }))]}
            onChange={(v) => set({ picture: { ...settings.picture, [fact]: v } })}
          />
        ))}
      </div>
    </details>
  );
}

function ResultTable({ result }: { result: DeliveryResult }) {
  return (
    <table className="delivery-results" aria-label="Delivery check results">
      <thead>
        <tr>
          <th scope="col">Check</th>
          <th scope="col">In this file</th>
          <th scope="col">Expected</th>
          <th scope="col">Result</th>
        </tr>
      </thead>
      <tbody>
        {result.rows.map((row) => (
          <tr key={row.label}>
            <th scope="row">{row.label}</th>
            <td>{row.actual}</td>
            <td>{row.expected}</td>
            <td className="delivery-status" data-status={row.status}>
              {DELIVERY_STATUS_TEXT[row.status]}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export const DeliveryChecks = memo(function DeliveryChecks({ settings, result, audio, expanded, onExpandedChange, onChange }: DeliveryChecksProps) {
  const set = (patch: Partial<DeliverySettings>) => onChange({ ...settings, ...patch });
  const underPreset = settings.preset !== "off";
  const note = presetNote(settings.preset);
  const detail = deliverySummaryDetail(settings);
  const presetId = useId();
  return (
    <section className="panel delivery-checks" aria-label="Delivery checks">
      <details className="report-disclosure" open={expanded} onToggle={(e) => onExpandedChange(e.currentTarget.open)}>
        <summary>
          <span className="panel-title">Delivery checks</span>
          {!expanded && detail !== "" && <span className="collapsed-detail muted">{detail}</span>}
        </summary>
        <div className="report-disclosure-body">
          <div className="delivery-preset">
            <label htmlFor={presetId}>Preset</label>
            <select
              id={presetId}
              value={settings.preset}
              onChange={(e) => onChange(withPreset(settings, e.target.value as DeliveryPreset))}
            >
              {DELIVERY_PRESETS.map((p) => (
                <option key={p.key} value={p.key}>
                  {p.label}
                </option>
              ))}
            </select>
          </div>
          {note !== null && <p className="muted">{note}</p>}
          <div className="delivery-controls">
            {underPreset && <RequirementControls settings={settings} set={set} />}
            <SelectControl
              label="Loudness target"
              value={settings.loudness}
              options={tableOptions(LOUDNESS_TARGETS)}
              onChange={(v) => set({ loudness: v as LoudnessTarget })}
            />
            {settings.loudness === "custom" && (
              <>
                <NumberControl label="Integrated target (LUFS)" value={settings.targetLufs} step="any" onChange={(v) => set({ targetLufs: v })} />
                <NumberControl label="Tolerance (LU)" value={settings.toleranceLu} min={0} step="any" onChange={(v) => set({ toleranceLu: v })} />
                <NumberControl label="True peak limit (dBTP)" value={settings.peakLimitDbtp} step="any" onChange={(v) => set({ peakLimitDbtp: v })} />
              </>
            )}
            {needsDeliveryTrackChoice(settings, audio.length) && (
              <SelectControl
                label="Delivery audio track"
                value={settings.audioTrack === null ? "" : String(settings.audioTrack)}
                options={[
                  { value: "", label: "Select a track" },
                  ...audio.map((t) => ({ value: String(t.trackNumber), label: deliveryTrackOptionText(t) })),
                ]}
                onChange={(v) => set({ audioTrack: v === "" ? null : Number(v) })}
              />
            )}
          </div>
          {underPreset && <PictureRequirements settings={settings} set={set} />}
          {result.rows.length > 0 && <ResultTable result={result} />}
        </div>
      </details>
    </section>
  );
});
