// Scrolls a 50,000-row virtual list through the real view, one step per
// frame, and measures the time between frames.
import { mount, tick } from "svelte";
import ListFixture from "./ListFixture.svelte";

export interface ScrollFigures {
  // The frame time of the same view with nothing scrolling: what the
  // machine (or the virtual display) gives at best.
  idleMeanMs: number;
  rows: number;
  frames: number;
  meanMs: number;
  p95Ms: number;
  worstMs: number;
  drawnRows: number;
}

const ROWS = 50_000;
const FRAMES = 600;
const STEP_PX = 400;

export async function runScrollBench(target: HTMLElement): Promise<ScrollFigures> {
  mount(ListFixture, { target, props: { count: ROWS } });
  await tick();
  const scroller = target.querySelector<HTMLElement>("[role=listbox]")!;
  const idle = await frameTimes(120, () => {});
  const times = await frameTimes(FRAMES, () => {
    scroller.scrollTop += STEP_PX;
  });
  const sorted = [...times].sort((a, b) => a - b);
  return {
    idleMeanMs: idle.reduce((a, b) => a + b, 0) / idle.length,
    rows: ROWS,
    frames: times.length,
    meanMs: times.reduce((a, b) => a + b, 0) / times.length,
    p95Ms: sorted[Math.floor(sorted.length * 0.95)] ?? 0,
    worstMs: sorted[sorted.length - 1] ?? 0,
    drawnRows: scroller.querySelectorAll("[role=option]").length,
  };
}

function frameTimes(count: number, step: () => void): Promise<number[]> {
  const times: number[] = [];
  return new Promise((done) => {
    let last = 0;
    const frame = (now: number): void => {
      if (last !== 0) times.push(now - last);
      last = now;
      if (times.length >= count) return done(times);
      step();
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
}
