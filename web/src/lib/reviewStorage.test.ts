import { describe, expect, it } from "vitest";
import { loadReviewChoices, REVIEW_STORAGE_PREFIX, type PendingChoices } from "./reviewStorage";

// A Map-backed Storage, with a switch to refuse writes.
function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  let refuse = false;
  const storage = {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => {
      if (refuse) throw new Error("QuotaExceededError");
      items.set(k, v);
    },
    refuseWrites: () => {
      refuse = true;
    },
    items,
  };
  return storage;
}

const KEY = `${REVIEW_STORAGE_PREFIX}${"0".repeat(64)}`;
const load = (s: ReturnType<typeof memoryStorage>, pending: PendingChoices) =>
  loadReviewChoices("0".repeat(64), pending, s as unknown as Storage);

describe("loadReviewChoices", () => {
  it.each([
    ["nothing stored", undefined, {}],
    ["null", "null", {}],
    ["a number", "5", {}],
    ["a text", '"needsFix"', {}],
    ["an object", '{"a":"needsFix","b":"intended","c":"maybe","d":1}', { a: "needsFix", b: "intended" }],
    ["an array", '["intended","x"]', { "0": "intended" }],
  ])("reads %s without writing when nothing is pending", (_, stored, expected) => {
    const s = memoryStorage(stored === undefined ? {} : { [KEY]: stored });
    expect(load(s, new Map())).toEqual(expected);
    expect(s.items.get(KEY)).toBe(stored);
  });

  it("applies pending choices in order, writes compact JSON and empties them", () => {
    const s = memoryStorage({ [KEY]: '{"a":"needsFix","b":"intended","old":"x"}' });
    const pending: PendingChoices = new Map([
      ["a", "intended"],
      ["b", ""],
      ["c", "needsFix"],
    ]);
    expect(load(s, pending)).toEqual({ a: "intended", c: "needsFix" });
    expect(s.items.get(KEY)).toBe('{"a":"intended","c":"needsFix"}');
    expect(pending.size).toBe(0);
  });

  it.each([
    ["stored text that is not JSON", () => memoryStorage({ [KEY]: "{oops" })],
    [
      "a refused write",
      () => {
        const s = memoryStorage();
        s.refuseWrites();
        return s;
      },
    ],
  ])("fails on %s and keeps the pending choices", (_, make) => {
    const pending: PendingChoices = new Map([["a", "needsFix"]]);
    expect(() => load(make(), pending)).toThrow();
    expect([...pending]).toEqual([["a", "needsFix"]]);
  });
});
