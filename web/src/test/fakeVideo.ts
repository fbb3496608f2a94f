// A video element that jsdom can drive: jsdom has the element but no media
// pipeline, so readiness, time, duration, play and pause are faked here, and
// the test fires the media events itself.

import { fireEvent } from "@testing-library/react";

interface MediaState {
  readyState: number;
  duration: number;
  currentTime: number;
  paused: boolean;
}

export interface FakeVideo {
  /** What the next play() does: resolve, or reject with an error of this name. */
  playOutcome: "start" | "NotAllowedError" | "AbortError";
  /** Metadata arrives: readiness, duration, then the event. */
  loadMetadata(video: HTMLVideoElement, duration: number): void;
  /** The element's current time as the player set it. */
  currentTime(video: HTMLVideoElement): number;
  paused(video: HTMLVideoElement): boolean;
  restore(): void;
}

const props = ["readyState", "duration", "currentTime", "paused"] as const;

export function installFakeVideo(): FakeVideo {
  const proto = HTMLMediaElement.prototype;
  const saved = new Map<PropertyKey, PropertyDescriptor | undefined>();
  for (const key of [...props, "play", "pause"] as const) {
    saved.set(key, Object.getOwnPropertyDescriptor(proto, key));
  }
  const states = new WeakMap<HTMLMediaElement, MediaState>();
  const state = (el: HTMLMediaElement): MediaState => {
    let s = states.get(el);
    if (s === undefined) {
      s = { readyState: 0, duration: Number.NaN, currentTime: 0, paused: true };
      states.set(el, s);
    }
    return s;
  };
  const fake: FakeVideo = {
    playOutcome: "start",
    loadMetadata(video, duration) {
      const s = state(video);
      s.readyState = 1;
      s.duration = duration;
      fireEvent(video, new Event("loadedmetadata"));
    },
    currentTime: (video) => state(video).currentTime,
    paused: (video) => state(video).paused,
    restore() {
      for (const [key, descriptor] of saved) {
        if (descriptor === undefined) delete (proto as unknown as Record<PropertyKey, unknown>)[key];
        else Object.defineProperty(proto, key, descriptor);
      }
    },
  };
  for (const key of props) {
    Object.defineProperty(proto, key, {
      configurable: true,
      get(this: HTMLMediaElement) {
        return state(this)[key];
      },
      set(this: HTMLMediaElement, value: never) {
        state(this)[key] = value;
      },
    });
  }
  Object.defineProperty(proto, "play", {
    configurable: true,
    value(this: HTMLMediaElement) {
      if (fake.playOutcome !== "start") {
        return Promise.reject(new DOMException("refused", fake.playOutcome));
      }
      state(this).paused = false;
      fireEvent(this, new Event("play"));
      fireEvent(this, new Event("playing"));
      return Promise.resolve();
    },
  });
  Object.defineProperty(proto, "pause", {
    configurable: true,
    value(this: HTMLMediaElement) {
      if (state(this).paused) return;
      state(this).paused = true;
      fireEvent(this, new Event("pause"));
    },
  });
  return fake;
}
