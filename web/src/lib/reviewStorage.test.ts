import { describe, expect, it } from "vitest";
import { loadReviewChoices, REVIEW_STORAGE_PREFIX, type PendingChoice, type PendingChoices, type ReviewStorage } from "./reviewStorage";

const FINGERPRINT = "ab".repeat(32);
const KEY = REVIEW_STORAGE_PREFIX + FINGERPRINT;

function memoryStorage(initial: Record<string, string> = {}): ReviewStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      data.set(key, value);
    },
  };
}

describe("loadReviewChoices", () => {
  it("stores choices as compact JSON under the fingerprint and reads them back", () => {
    const storage = memoryStorage();
    const pending = new Map<string, PendingChoice>([["blackPicture/1/24/0/1000000", "needsFix"]]);
    expect(loadReviewChoices(FINGERPRINT, pending, storage)).toEqual({ "blackPicture/1/24/0/1000000": "needsFix" });
    expect(storage.data.get(KEY)).toBe('{"blackPicture/1/24/0/1000000":"needsFix"}');
    expect(pending.size).toBe(0);
    expect(loadReviewChoices(FINGERPRINT, new Map(), storage)).toEqual({ "blackPicture/1/24/0/1000000": "needsFix" });
    expect(loadReviewChoices("cd".repeat(32), new Map(), storage)).toEqual({});
  });

  it("merges pending choices in order over the stored ones; unreviewed removes a member", () => {
    const storage = memoryStorage({ [KEY]: JSON.stringify({ a: "needsFix", b: "intended", c: "needsFix" }) });
    const pending = new Map<string, PendingChoice>([
      ["a", "intended"],
      ["b", ""],
      ["d", "needsFix"],
    ]);
    expect(loadReviewChoices(FINGERPRINT, pending, storage)).toEqual({ a: "intended", c: "needsFix", d: "needsFix" });
    expect(storage.data.get(KEY)).toBe('{"a":"intended","c":"needsFix","d":"needsFix"}');
  });

  it("reads without writing when nothing is pending", () => {
    const stored = '{ "a" : "intended" }';
    const storage = memoryStorage({ [KEY]: stored });
    loadReviewChoices(FINGERPRINT, new Map(), storage);
    expect(storage.data.get(KEY)).toBe(stored);
  });

  it.each([
    ["members that are no decision", '{"a":"needsFix","b":"maybe","c":1,"d":null}', { a: "needsFix" }],
    ["an array counts as an object", '["intended","x"]', { "0": "intended" }],
    ["null", "null", {}],
    ["a number", "42", {}],
    ["a text", '"needsFix"', {}],
  ])("ignores %s", (_, stored, expected) => {
    const storage = memoryStorage({ [KEY]: stored });
    expect(loadReviewChoices(FINGERPRINT, new Map(), storage)).toEqual(expected);
    // The next write drops what was ignored.
    loadReviewChoices(FINGERPRINT, new Map<string, PendingChoice>([["z", "intended"]]), storage);
    expect(JSON.parse(storage.data.get(KEY)!)).toEqual({ ...expected, z: "intended" });
  });

  it("keeps a stored member named __proto__ as data", () => {
    const storage = memoryStorage({ [KEY]: '{"__proto__":"intended"}' });
    const choices = loadReviewChoices(FINGERPRINT, new Map<string, PendingChoice>([["a", "needsFix"]]), storage);
    expect(Object.getPrototypeOf(choices)).toBe(Object.prototype);
    expect(Object.keys(choices)).toEqual(["__proto__", "a"]);
    expect(storage.data.get(KEY)).toBe('{"__proto__":"intended","a":"needsFix"}');
  });

  it.each<[string, ReviewStorage]>([
    ["a stored text that is not JSON", memoryStorage({ [KEY]: "{not json" })],
    [
      "a failing read",
      {
        getItem: () => {
          throw new DOMException("denied", "SecurityError");
        },
        setItem: () => {},
      },
    ],
    [
      "a refused write",
      {
        getItem: () => null,
        setItem: () => {
          throw new DOMException("full", "QuotaExceededError");
        },
      },
    ],
  ])("fails on %s and keeps the pending choices", (_, storage) => {
    const pending = new Map<string, PendingChoice>([["a", "needsFix"]]);
    expect(() => loadReviewChoices(FINGERPRINT, pending, storage)).toThrow();
    expect([...pending]).toEqual([["a", "needsFix"]]);
  });
});


// A Map-backed Storage, with a switch to refuse writes.
function refusableStorage(initial: Record<string, string> = {}) {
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

const ZERO_KEY = `${REVIEW_STORAGE_PREFIX}${"0".repeat(64)}`;
const load = (s: ReturnType<typeof refusableStorage>, pending: PendingChoices) =>
  loadReviewChoices("0".repeat(64), pending, s as unknown as Storage);

describe("loadReviewChoices on stored values of every kind", () => {
  it.each([
    ["nothing stored", undefined, {}],
    ["null", "null", {}],
    ["a number", "5", {}],
    ["a text", '"needsFix"', {}],
    ["an object", '{"a":"needsFix","b":"intended","c":"maybe","d":1}', { a: "needsFix", b: "intended" }],
    ["an array", '["intended","x"]', { "0": "intended" }],
  ])("reads %s without writing when nothing is pending", (_, stored, expected) => {
    const s = refusableStorage(stored === undefined ? {} : { [ZERO_KEY]: stored });
    expect(load(s, new Map())).toEqual(expected);
    expect(s.items.get(ZERO_KEY)).toBe(stored);
  });

  it("applies pending choices in order, writes compact JSON and empties them", () => {
    const s = refusableStorage({ [ZERO_KEY]: '{"a":"needsFix","b":"intended","old":"x"}' });
    const pending: PendingChoices = new Map([
      ["a", "intended"],
      ["b", ""],
      ["c", "needsFix"],
    ]);
    expect(load(s, pending)).toEqual({ a: "intended", c: "needsFix" });
    expect(s.items.get(ZERO_KEY)).toBe('{"a":"intended","c":"needsFix"}');
    expect(pending.size).toBe(0);
  });

  it.each([
    ["stored text that is not JSON", () => refusableStorage({ [ZERO_KEY]: "{oops" })],
    [
      "a refused write",
      () => {
        const s = refusableStorage();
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
